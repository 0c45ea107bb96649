#include "camera-library/Localization.h"

#include <algorithm>
#include <array>

namespace camlib {

namespace {

struct Entry {
    std::string_view key;
    std::string_view english;
    std::string_view german;
    std::string_view french;
};

// Placeholders in braces are filled in by the caller with `substitute`.
constexpr std::array<Entry, 17> table{{
    {"cancel", "Cancel", "Abbrechen", "Annuler"},
    {"done", "Done", "Fertig", "Terminé"},
    {"ok", "OK", "OK", "OK"},
    {"camera.unavailable", "No camera", "Keine Kamera", "Aucune caméra"},
    {"camera.detail.none", "No camera was found.", "Es wurde keine Kamera gefunden.",
     "Aucune caméra n’a été trouvée."},
    {"camera.detail.missing", "{device} was not found.", "{device} wurde nicht gefunden.",
     "{device} est introuvable."},
    {"camera.detail.notCapture", "{device} is not a video capture device.",
     "{device} ist kein Gerät zur Videoaufnahme.",
     "{device} n’est pas un périphérique de capture vidéo."},
    {"camera.detail.refused",
     "{device}: access refused. Membership of the “video” group usually grants it.",
     "{device}: Zugriff verweigert. Meist hilft die Mitgliedschaft in der Gruppe „video“.",
     "{device} : accès refusé. L’appartenance au groupe « video » le donne en général."},
    {"camera.detail.gone",
     "{device} was disconnected. Plug it in again: Prisel opens it when the camera screen "
     "comes back.",
     "{device} wurde getrennt. Schließen Sie sie wieder an: Prisel öffnet sie, sobald der "
     "Kamerabildschirm zurückkehrt.",
     "{device} a été déconnectée. Rebranchez-la : Prisel la rouvre au retour de l’écran de "
     "prise de vue."},
    {"camera.detail.failed", "{device}: {reason}", "{device}: {reason}", "{device} : {reason}"},
    {"camera.alert.title", "No access to the camera", "Kein Zugriff auf die Kamera",
     "Pas d’accès à la caméra"},
    {"camera.alert.refused",
     "Prisel may not open {device}. Add your user to the “video” group (sudo usermod -aG video "
     "$USER), then log out and back in.",
     "Prisel darf {device} nicht öffnen. Fügen Sie Ihren Benutzer der Gruppe „video“ hinzu "
     "(sudo usermod -aG video $USER) und melden Sie sich danach neu an.",
     "Prisel n’a pas le droit d’ouvrir {device}. Ajoutez votre utilisateur au groupe « video » "
     "(sudo usermod -aG video $USER), puis reconnectez-vous."},
    {"camera.alert.unknown",
     "Prisel may not open the camera. Add your user to the “video” group (sudo usermod -aG "
     "video $USER), then log out and back in.",
     "Prisel darf die Kamera nicht öffnen. Fügen Sie Ihren Benutzer der Gruppe „video“ hinzu "
     "(sudo usermod -aG video $USER) und melden Sie sich danach neu an.",
     "Prisel n’a pas le droit d’ouvrir la caméra. Ajoutez votre utilisateur au groupe « video » "
     "(sudo usermod -aG video $USER), puis reconnectez-vous."},
    {"library.alert.title", "No access to your pictures", "Kein Zugriff auf Ihre Bilder",
     "Pas d’accès à vos images"},
    {"library.alert.refused",
     "Prisel cannot read the folder {folder}. Give your user read access to it (chmod u+rx "
     "\"{folder}\"), or choose another pictures folder in ~/.config/user-dirs.dirs.",
     "Prisel kann den Ordner {folder} nicht lesen. Geben Sie Ihrem Benutzer Leserechte darauf "
     "(chmod u+rx \"{folder}\") oder wählen Sie in ~/.config/user-dirs.dirs einen anderen "
     "Bilderordner.",
     "Prisel ne peut pas lire le dossier {folder}. Donnez à votre utilisateur le droit de le lire "
     "(chmod u+rx \"{folder}\"), ou choisissez un autre dossier d’images dans "
     "~/.config/user-dirs.dirs."},
    {"library.alert.missing",
     "The folder {folder} does not exist, nor the folder that holds it. Create it (mkdir -p "
     "\"{folder}\"), or choose another pictures folder in ~/.config/user-dirs.dirs.",
     "Der Ordner {folder} existiert nicht, ebenso wenig der Ordner darüber. Legen Sie ihn an "
     "(mkdir -p \"{folder}\") oder wählen Sie in ~/.config/user-dirs.dirs einen anderen "
     "Bilderordner.",
     "Le dossier {folder} n’existe pas, ni le dossier qui le contient. Créez-le (mkdir -p "
     "\"{folder}\"), ou choisissez un autre dossier d’images dans ~/.config/user-dirs.dirs."},
    {"library.alert.unknown", "Prisel cannot read your pictures folder.",
     "Prisel kann Ihren Bilderordner nicht lesen.",
     "Prisel ne peut pas lire votre dossier d’images."},
}};

std::optional<std::string_view> lookup(const Entry& entry, std::string_view language) {
    if (language == "en")
        return entry.english;
    if (language == "de")
        return entry.german;
    if (language == "fr")
        return entry.french;
    return std::nullopt;
}

// "de_DE.UTF-8@euro" -> "de_DE"; "C", "POSIX" and empty values give nothing.
std::string languageAndTerritory(std::string_view locale) {
    const auto end = locale.find_first_of(".@");
    std::string_view name = locale.substr(0, end);
    if (name.empty() || name == "C" || name == "POSIX")
        return {};
    return std::string(name);
}

} // namespace

std::vector<std::string> preferredLanguages(const EnvironmentLookup& environment) {
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto value = environment(name);
        if (value && !value->empty()) {
            locale = *value;
            break;
        }
    }
    const std::string base = languageAndTerritory(locale);
    if (base.empty())
        return {};
    std::vector<std::string> languages;
    if (const auto list = environment("LANGUAGE")) {
        std::string_view rest = *list;
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            std::string entry = languageAndTerritory(rest.substr(0, colon));
            if (!entry.empty())
                languages.push_back(std::move(entry));
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        }
    }
    languages.push_back(base);
    return languages;
}

std::string localized(std::string_view key, const std::vector<std::string>& languages) {
    const auto entry =
        std::find_if(table.begin(), table.end(), [key](const Entry& e) { return e.key == key; });
    if (entry == table.end())
        return std::string(key);
    for (const std::string& language : languages) {
        if (auto text = lookup(*entry, language))
            return std::string(*text);
        const auto underscore = language.find('_');
        if (underscore != std::string::npos)
            if (auto text = lookup(*entry, std::string_view(language).substr(0, underscore)))
                return std::string(*text);
    }
    return std::string(entry->english);
}

std::string localized(std::string_view key) {
    return localized(key, preferredLanguages(processEnvironmentLookup()));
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

} // namespace camlib
