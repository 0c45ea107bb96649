#pragma once

#include "kit/core/ApplicationIdentity.h"

namespace testsupport {

// Sets the application's identity for the life of the object, then puts back the one before.
class ScopedApplicationIdentity {
  public:
    explicit ScopedApplicationIdentity(kit::ApplicationIdentity identity)
        : m_saved(kit::applicationIdentity()) {
        kit::setApplicationIdentity(std::move(identity));
    }
    ~ScopedApplicationIdentity() { kit::setApplicationIdentity(m_saved); }
    ScopedApplicationIdentity(const ScopedApplicationIdentity&) = delete;
    ScopedApplicationIdentity& operator=(const ScopedApplicationIdentity&) = delete;

  private:
    kit::ApplicationIdentity m_saved;
};

// An identity that is no real application's.
inline kit::ApplicationIdentity exampleIdentity() {
    return {"Example", "example", "example", "EXAMPLE", "org.example.Example"};
}

} // namespace testsupport
