#pragma once

#include "kit/io/Translation.h"
#include "tests/support/ScopedApplicationIdentity.h"
#include "tests/support/ScopedEnvironment.h"

#include <clocale>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

// The catalogues the build compiles from po/ (<build>/share/locale).
inline std::filesystem::path builtLocaleFolder() {
    return PRISEL_LOCALE_DIR;
}

// The app's translations set up as at launch, with the language variables (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG) exactly as given and the others unset, for the life of the object; then
// the source texts again and the variables as they were.
class ScopedLanguage {
  public:
    explicit ScopedLanguage(const std::map<std::string, std::string>& variables)
        : m_identity({"Prisel", "prisel", "prisel", "PRISEL", PRISEL_DESKTOP_ID}) {
        for (const char* name : names) {
            const auto value = variables.find(name);
            if (value != variables.end())
                ::setenv(name, value->second.c_str(), 1);
            else
                ::unsetenv(name);
        }
        kit::setUpTranslations(builtLocaleFolder());
    }
    // One variable set, the others unset.
    ScopedLanguage(const std::string& name, const std::string& value)
        : ScopedLanguage(std::map<std::string, std::string>{{name, value}}) {}
    ~ScopedLanguage() { std::setlocale(LC_MESSAGES, "C"); }
    ScopedLanguage(const ScopedLanguage&) = delete;
    ScopedLanguage& operator=(const ScopedLanguage&) = delete;

  private:
    static constexpr const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    ScopedApplicationIdentity m_identity;
    ScopedEnvironment m_variables[4] = {ScopedEnvironment(names[0]), ScopedEnvironment(names[1]),
                                        ScopedEnvironment(names[2]), ScopedEnvironment(names[3])};
};

} // namespace testsupport
