#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

// Sets (or, with no value, unsets) one environment variable for the life of the object, then
// puts back what was there before.
class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(const char* name) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
    }
    ScopedEnvironment(const char* name, std::optional<std::string> value)
        : ScopedEnvironment(name) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    const char* m_name;
    std::optional<std::string> m_old;
};

} // namespace testsupport
