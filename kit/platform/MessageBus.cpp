/*
 * Finds the session and system D-Bus addresses from the environment or their usual sockets, and
 * opens a GIO message-bus connection to an address; the lookups never start a bus.
 */
#include "kit/platform/MessageBus.h"

#include <cstdlib>
#include <filesystem>

namespace kit::bus {

namespace {

// An unset variable and an empty one both give the empty string, which callers treat as absent.
std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

std::optional<std::string> sessionAddress() {
    if (auto address = environmentValue("DBUS_SESSION_BUS_ADDRESS"); !address.empty())
        return address;
    // XDG_RUNTIME_DIR=/run/user/1000 gives unix:path=/run/user/1000/bus, but only when that path
    // is a socket; an error from the check counts as no socket.
    if (const auto runtime = environmentValue("XDG_RUNTIME_DIR"); !runtime.empty()) {
        std::error_code error;
        const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
        if (std::filesystem::is_socket(socket, error))
            return "unix:path=" + socket.string();
    }
    return std::nullopt;
}

std::optional<std::string> systemAddress() {
    if (auto address = environmentValue("DBUS_SYSTEM_BUS_ADDRESS"); !address.empty())
        return address;
    std::error_code error;
    if (std::filesystem::is_socket("/run/dbus/system_bus_socket", error))
        return "unix:path=/run/dbus/system_bus_socket";
    return std::nullopt;
}

GDBusConnection* connect(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // The error is dropped, so a null connection is the caller's only sign of failure.
    if (error)
        g_error_free(error);
    return connection;
}

} // namespace kit::bus
