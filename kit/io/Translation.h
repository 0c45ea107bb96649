#pragma once

#include "kit/io/UserDirectories.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Translated texts through GNU gettext. The message catalogues are those of the application's
// text domain, its id (see ApplicationIdentity): <locale folder>/<language>/LC_MESSAGES/<id>.mo.
//
// Every text a person reads is an English source string written out at the call, so that
// xgettext (keywords `tr` and `trNoop`) finds it for the template in po/:
//
//     label->setText(kit::tr("No camera"));
//     alert->setMessage(kit::substitute(kit::tr("{device} was not found."), {{"device", path}}));
//
// Variable parts are named placeholders in braces, filled in after translation, so that a
// translation may put them where its language wants them. Never build a sentence from pieces.
namespace kit {

// The translation of `text` into the user's language, else `text` itself. Any thread. The
// result lives as long as the process.
[[nodiscard]] const char* tr(const char* text);

// Marks `text` for the template where it is stored for later (a table of names); the place
// that shows it passes it through tr().
[[nodiscard]] constexpr const char* trNoop(const char* text) {
    return text;
}

// `text` with every "{name}" replaced by its value; other braces stay as they are.
[[nodiscard]] std::string
substitute(std::string text, const std::vector<std::pair<std::string, std::string>>& values);

// Reads the user's language from the environment as the C library does (LANGUAGE, then the
// first set of LC_ALL, LC_MESSAGES and LANG; "C" and "POSIX" mean the source texts) and binds
// the application's text domain to `localeFolder`, in UTF-8. Call once at launch, before other
// threads start: where the locale the variables name is not installed on this machine (a fresh
// system without generated locales), it takes the always present C.UTF-8 for messages and puts
// the name into LANGUAGE, through which gettext then finds the same catalogue. An empty
// `localeFolder` leaves the domain in the system's folder.
void setUpTranslations(const std::filesystem::path& localeFolder);

// What setUpTranslations puts into LANGUAGE when the user's locale is not installed: nothing
// when LANGUAGE is set already or the locale means the source texts, else the locale's name
// ("de_DE.UTF-8").
[[nodiscard]] std::optional<std::string>
languageForMissingLocale(const EnvironmentLookup& environment);

// The locale folder beside a resource folder: <share>/locale for <share>/<resource folder>;
// empty for an empty folder.
[[nodiscard]] std::filesystem::path localeFolderBeside(const std::filesystem::path& resourceFolder);

} // namespace kit
