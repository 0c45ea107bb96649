#include "kit/platform/DisplayServers.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace kit {

namespace {

// Xlib calls this once the connection is gone, and ends the process itself if it returns.
int displayLost(::Display*) {
    static constexpr char lost[] = ": the connection to the display was lost\n";
    const char* name = program_invocation_short_name;
    (void)!::write(STDERR_FILENO, name, std::strlen(name));
    (void)!::write(STDERR_FILENO, lost, sizeof lost - 1);
    std::_Exit(1);
}

} // namespace

void endQuietlyWhenTheX11DisplayIsLost() {
    XSetIOErrorHandler(displayLost);
}

std::optional<std::string> readXftDpiResource() {
    ::Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::nullopt;
    std::optional<std::string> value;
    // The RESOURCE_MANAGER property of the root window, as read when the connection opened.
    if (const char* resources = XResourceManagerString(display)) {
        XrmInitialize();
        if (XrmDatabase database = XrmGetStringDatabase(resources)) {
            char* type = nullptr;
            XrmValue found{};
            if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &found) && found.addr)
                value = std::string(found.addr, strnlen(found.addr, found.size));
            XrmDestroyDatabase(database);
        }
    }
    XCloseDisplay(display);
    return value;
}

} // namespace kit
