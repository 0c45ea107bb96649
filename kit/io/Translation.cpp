#include "kit/io/Translation.h"

#include "kit/core/ApplicationIdentity.h"

#include <clocale>
#include <cstdlib>
#include <libintl.h>

namespace kit {

const char* tr(const char* text) {
    // The empty message id is the catalogue's header, never a text of ours.
    if (!text || !*text)
        return text;
    return ::dgettext(applicationIdentity().id.c_str(), text);
}

std::string substitute(std::string text,
                       const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
        const std::string placeholder = "{" + name + "}";
        for (auto at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size()))
            text.replace(at, placeholder.size(), value);
    }
    return text;
}

std::optional<std::string> languageForMissingLocale(const EnvironmentLookup& environment) {
    const auto language = environment("LANGUAGE");
    if (language && !language->empty())
        return std::nullopt;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto value = environment(name);
        if (!value || value->empty())
            continue;
        if (*value == "C" || *value == "POSIX")
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

void setUpTranslations(const std::filesystem::path& localeFolder) {
    if (!std::setlocale(LC_MESSAGES, "")) {
        // The locale is named but not generated here. C.UTF-8 is built into the C library;
        // unlike "C" it lets gettext follow LANGUAGE.
        std::setlocale(LC_MESSAGES, "C.UTF-8");
        if (const auto language = languageForMissingLocale(processEnvironmentLookup()))
            ::setenv("LANGUAGE", language->c_str(), 1);
    }
    const std::string domain = applicationIdentity().id;
    // Without a folder of its own the domain stays with the system's (/usr/share/locale).
    if (!localeFolder.empty())
        ::bindtextdomain(domain.c_str(), localeFolder.c_str());
    ::bind_textdomain_codeset(domain.c_str(), "UTF-8");
    ::textdomain(domain.c_str());
}

std::filesystem::path localeFolderBeside(const std::filesystem::path& resourceFolder) {
    if (resourceFolder.empty())
        return {};
    // "share/app/" names the same folder as "share/app".
    const std::filesystem::path folder =
        resourceFolder.has_filename() ? resourceFolder : resourceFolder.parent_path();
    return folder.parent_path() / "locale";
}

} // namespace kit
