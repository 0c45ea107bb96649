/*
 * Finds the user's pictures and cache folders through a caller-supplied environment lookup. The
 * pictures folder comes from the last usable XDG_PICTURES_DIR line of user-dirs.dirs under the
 * config folder, else HOME/Pictures. The cache folder comes from an absolute XDG_CACHE_HOME, else
 * HOME/.cache. Without an absolute HOME both give none, except a cache set by XDG_CACHE_HOME.
 */
#include "kit/io/UserDirs.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace kit {

EnvironmentLookup processEnvironment() {
    // Each call reads the variable afresh and copies it; unset gives none, while set but empty
    // gives an empty string.
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value)
            return std::nullopt;
        return std::string(value);
    };
}

namespace {

std::string_view trimmed(std::string_view text) {
    // Carriage returns count as blanks, so " \tX=1\r" from a CRLF file gives "X=1".
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The value of a shell-style `"..."` assignment, with backslash escapes undone.
std::optional<std::string> unquoted(std::string_view value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return std::nullopt;
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash takes the next character literally, so a\"b becomes a"b; a backslash that
        // ends the value is kept.
        if (value[i] == '\\' && i + 1 < value.size())
            ++i;
        out += value[i];
    }
    return out;
}

std::optional<std::filesystem::path> fromUserDirs(const std::filesystem::path& file,
                                                  const std::filesystem::path& home) {
    // A file that cannot be opened reads no lines and gives none, so the caller falls back to
    // HOME/Pictures.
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
        if (path.rfind("$HOME", 0) == 0 || path.rfind("${HOME}", 0) == 0) {
            // This skips the five characters of $HOME or the seven of ${HOME}, told apart by the
            // brace at index 1.
            const std::string_view rest = path.substr(path[1] == '{' ? 7 : 5);
            if (!rest.empty() && rest.front() != '/')
                continue;
            // A bare $HOME, or one followed only by slashes, names home itself and is skipped.
            if (trimmed(rest).find_first_not_of('/') == std::string_view::npos)
                continue;
            // For home /home/u and "$HOME/a/../Pics", rest is /a/../Pics and joins to
            // /home/u/a/../Pics. That normalises below to /home/u/Pics.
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

} // namespace

std::optional<std::filesystem::path> userPicturesFolder(const EnvironmentLookup& environment) {
    const auto home = environment("HOME");
    if (!home || home->empty() || home->front() != '/')
        return std::nullopt;
    const std::filesystem::path homePath(*home);
    std::filesystem::path config = homePath / ".config";
    if (const auto configHome = environment("XDG_CONFIG_HOME");
        configHome && !configHome->empty() && configHome->front() == '/')
        config = *configHome;
    if (auto fromFile = fromUserDirs(config / "user-dirs.dirs", homePath))
        return fromFile;
    return homePath / "Pictures";
}

std::optional<std::filesystem::path> userCacheFolder(const EnvironmentLookup& environment) {
    if (const auto cacheHome = environment("XDG_CACHE_HOME");
        cacheHome && !cacheHome->empty() && cacheHome->front() == '/')
        return std::filesystem::path(*cacheHome).lexically_normal();
    const auto home = environment("HOME");
    if (!home || home->empty() || home->front() != '/')
        return std::nullopt;
    return std::filesystem::path(*home) / ".cache";
}

} // namespace kit
