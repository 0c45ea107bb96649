#include "kit/platform/DisplayServers.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <cstring>

namespace kit {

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
