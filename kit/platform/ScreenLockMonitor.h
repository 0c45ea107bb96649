#pragma once

// Whether the session's screen is locked, as the desktop announces it on D-Bus: the screen
// saver's ActiveChanged signal on the session bus (org.freedesktop.ScreenSaver, as KDE and
// others name it, and org.gnome.ScreenSaver) and logind's LockedHint of this login session on
// the system bus (which phone shells set). The screen counts as locked while either says so.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kit {

class ScreenLockMonitor {
  public:
    // Called on the main queue with the new state, on each change only.
    using Handler = std::function<void(bool locked)>;

    // Bus addresses to listen on; none means the usual bus of that kind. A session bus is only
    // used when one is announced (DBUS_SESSION_BUS_ADDRESS or the runtime folder's "bus"), so
    // that no bus is ever started for the monitor.
    struct Buses {
        std::optional<std::string> session;
        std::optional<std::string> system;
    };

    // Listens on a thread of its own from now on; a bus that cannot be reached is left out.
    explicit ScreenLockMonitor(Handler handler, Buses buses = {});
    ~ScreenLockMonitor();
    ScreenLockMonitor(const ScreenLockMonitor&) = delete;
    ScreenLockMonitor& operator=(const ScreenLockMonitor&) = delete;

    // Waits until the monitor listens on every bus it could reach (or found none); false when
    // `timeout` passed first. A change announced before then may be missed.
    bool waitUntilListening(std::chrono::milliseconds timeout) const;
    // How many buses the monitor listens on, once listening.
    [[nodiscard]] int busCount() const;

    // The object path logind gives the session named `id` (its characters other than letters
    // and digits escaped as _XX), as XDG_SESSION_ID names it.
    [[nodiscard]] static std::string logindSessionPath(const std::string& id);

  private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace kit
