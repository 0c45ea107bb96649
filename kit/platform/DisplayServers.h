#pragma once

#include <optional>
#include <string>

// Questions for the display servers that SDL does not answer, each over a short connection of
// its own. Main thread; each call blocks for one round trip to the server.
namespace kit {

// What the Wayland display of WAYLAND_DISPLAY offers; none when it cannot be reached.
struct WaylandGlobals {
    // An input seat. SDL 2.26 dereferences the seat's input state while it sets up video, so
    // on a compositor without one (weston's headless backend, a kiosk without input devices)
    // it crashes before any window exists: such a display is passed over.
    bool seat = false;
};
[[nodiscard]] std::optional<WaylandGlobals> queryWaylandDisplay();

// The Xft.dpi resource of the X display of DISPLAY (the resource database the desktop loads
// with xrdb), as written there; none without a display or the resource.
[[nodiscard]] std::optional<std::string> readXftDpiResource();

// From now on, a lost connection to the X server (the server ended, the session was left) ends
// the process at once with one line on stderr and status 1. Xlib's own handler would call exit()
// on whichever thread met the loss, running the program's static destructors while its other
// threads still work, which crashes. For a window on X11.
void endQuietlyWhenTheX11DisplayIsLost();

} // namespace kit
