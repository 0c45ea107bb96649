#pragma once

// The D-Bus buses the desktop backend listens on, through GIO. Internal to kit/platform.

#include <gio/gio.h>
#include <optional>
#include <string>

namespace kit::bus {

// The announced session bus (DBUS_SESSION_BUS_ADDRESS or the runtime folder's "bus"); never
// one that would have to be started.
[[nodiscard]] std::optional<std::string> sessionAddress();
// DBUS_SYSTEM_BUS_ADDRESS, else the system bus's usual socket when it is there.
[[nodiscard]] std::optional<std::string> systemAddress();
// A message-bus connection to `address`, made on the calling thread's default main context;
// null when the bus cannot be reached. The caller owns the reference.
[[nodiscard]] GDBusConnection* connect(const std::string& address);

} // namespace kit::bus
