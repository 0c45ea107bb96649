#pragma once

#include "camera-library/Environment.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace camlib {

// The user's text for `key` ("cancel", "done", the alert texts), in the first of the user's
// languages that has it, else in English; a key the library does not know gives the key itself.
// Reads the locale variables on every call. Any thread.
[[nodiscard]] std::string localized(std::string_view key);

// The same for an explicit list of languages, most wanted first ("de_DE", "fr", ...).
[[nodiscard]] std::string localized(std::string_view key,
                                    const std::vector<std::string>& languages);

// The user's languages, most wanted first, as gettext orders them: the locale is the first set
// of LC_ALL, LC_MESSAGES and LANG; LANGUAGE, a colon-separated list, comes before it unless the
// locale is "C" or "POSIX" (or unset), which means English. Each entry is reduced to the
// language and territory ("de_DE.UTF-8@euro" gives "de_DE"); callers fall back from "de_DE" to
// "de" themselves.
[[nodiscard]] std::vector<std::string> preferredLanguages(const EnvironmentLookup& environment);

// `text` with every "{name}" replaced by its value; other braces stay as they are.
[[nodiscard]] std::string
substitute(std::string text, const std::vector<std::pair<std::string, std::string>>& values);

} // namespace camlib
