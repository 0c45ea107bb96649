/*
 * Keeps one application identity for the whole process, behind a mutex. It is either the one
 * handed in or, until then, one built lazily from the executable's file name.
 */
#include "kit/core/ApplicationIdentity.h"

#include <cctype>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

namespace kit {

namespace {

std::mutex g_mutex;
std::optional<ApplicationIdentity> g_identity;

std::string programName() {
    std::error_code error;
    // The executable's name is read from `/proc/self/exe`. If that fails or gives an empty name,
    // "application" is used.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string name = error ? std::string() : executable.filename().string();
    return name.empty() ? "application" : name;
}

ApplicationIdentity identityOfProgram() {
    const std::string name = programName();
    std::string prefix;
    // The character is taken as unsigned char so that bytes above 127 are valid for `isalnum` and
    // `toupper`. For example, "my-app" gives "MY_APP".
    for (const unsigned char c : name)
        prefix += std::isalnum(c) ? static_cast<char>(std::toupper(c)) : '_';
    return {name, name, name, prefix, name};
}

} // namespace

void setApplicationIdentity(ApplicationIdentity identity) {
    std::lock_guard lock(g_mutex);
    g_identity = std::move(identity);
}

ApplicationIdentity applicationIdentity() {
    std::lock_guard lock(g_mutex);
    // The fallback is built on the first read and kept. A later `setApplicationIdentity` replaces
    // it.
    if (!g_identity)
        g_identity = identityOfProgram();
    return *g_identity;
}

} // namespace kit
