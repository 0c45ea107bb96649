/*
 * Resolves the user's config, cache, state and pictures folders from an EnvironmentLookup rather
 * than from the process itself. absoluteHome gates every path built under home. configFolder feeds
 * picturesFolder, which parses user-dirs.dirs through fromUserDirs with the helpers trimmed and
 * unquoted. An empty or relative variable counts as unset.
 */
#include "kit/io/UserDirectories.h"

#include <cstdlib>
#include <fstream>

namespace kit {

namespace {

// Strips spaces, tabs and carriage returns, so lines ending in CRLF still match. A line of only
// blanks gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The value of a shell-style `"..."` assignment, with backslash escapes undone.
std::optional<std::string> unquoted(std::string_view value) {
    // Returns none unless both ends are quotes. A backslash keeps the next character as it is,
    // e.g. content a\"b gives a"b. A lone trailing backslash is kept.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return std::nullopt;
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size())
            ++i;
        out += value[i];
    }
    return out;
}

std::optional<std::filesystem::path> fromUserDirs(const std::filesystem::path& file,
                                                  const std::filesystem::path& home) {
    // A missing or unreadable file fails the first getline, so the result is none and the caller
    // falls back.
    std::ifstream in(file);
    std::string line;
    std::optional<std::filesystem::path> found;
    while (std::getline(in, line)) {
        const std::string_view text = trimmed(line);
        if (text.empty() || text.front() == '#')
            continue;
        const auto equals = text.find('=');
        if (equals == std::string_view::npos ||
            trimmed(text.substr(0, equals)) != "XDG_PICTURES_DIR")
            continue;
        const auto value = unquoted(trimmed(text.substr(equals + 1)));
        if (!value)
            continue;
        std::string_view path = *value;
        std::filesystem::path resolved;
        // For "${HOME}/Shots" the prefix is 7 characters, so rest is "/Shots" and the result is
        // <home>/Shots.
        if (path.rfind("$HOME", 0) == 0 || path.rfind("${HOME}", 0) == 0) {
            const std::string_view rest = path.substr(path[1] == '{' ? 7 : 5);
            // Refuses names that merely start with HOME, such as "$HOMEDIR/x".
            if (!rest.empty() && rest.front() != '/')
                continue;
            // An empty rest, or one of only slashes, names $HOME itself and is passed over.
            if (trimmed(rest).find_first_not_of('/') == std::string_view::npos)
                continue;
            // relative_path drops the leading slash; otherwise the operator / would replace home
            // with the root.
            resolved = home / std::filesystem::path(rest).relative_path();
        } else if (!path.empty() && path.front() == '/') {
            resolved = std::filesystem::path(path);
        } else {
            continue;
        }
        // The last assignment wins, as when the shell reads the file.
        found = resolved.lexically_normal();
    }
    return found;
}

std::optional<std::filesystem::path> absoluteHome(const EnvironmentLookup& environment) {
    const auto home = environment("HOME");
    if (!home || home->empty() || home->front() != '/')
        return std::nullopt;
    return std::filesystem::path(*home);
}

// $<variable> when it is an absolute path, else <home>/<underHome>.
std::optional<std::filesystem::path> xdgFolder(const EnvironmentLookup& environment,
                                               std::string_view variable,
                                               const std::filesystem::path& underHome) {
    if (const auto folder = environment(variable);
        folder && !folder->empty() && folder->front() == '/')
        return std::filesystem::path(*folder).lexically_normal();
    if (const auto home = absoluteHome(environment))
        return *home / underHome;
    return std::nullopt;
}

} // namespace

EnvironmentLookup processEnvironmentLookup() {
    return [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a null-terminated name, hence the copy. The value is copied out so that a
        // later setenv cannot change the result.
        const char* value = std::getenv(std::string(name).c_str());
        if (!value)
            return std::nullopt;
        return std::string(value);
    };
}

std::optional<std::filesystem::path> configFolder(const EnvironmentLookup& environment) {
    if (const auto configHome = environment("XDG_CONFIG_HOME");
        configHome && !configHome->empty() && configHome->front() == '/')
        return std::filesystem::path(*configHome);
    if (const auto home = absoluteHome(environment))
        return *home / ".config";
    return std::nullopt;
}

std::optional<std::filesystem::path> picturesFolder(const EnvironmentLookup& environment) {
    const auto home = absoluteHome(environment);
    if (!home)
        return std::nullopt;
    // configFolder cannot be none here, since HOME is already known to be absolute.
    if (auto fromFile = fromUserDirs(*configFolder(environment) / "user-dirs.dirs", *home))
        return fromFile;
    return *home / "Pictures";
}

std::optional<std::filesystem::path> cacheFolder(const EnvironmentLookup& environment) {
    return xdgFolder(environment, "XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> stateFolder(const EnvironmentLookup& environment) {
    return xdgFolder(environment, "XDG_STATE_HOME", ".local/state");
}

} // namespace kit
