/*
 * Opens a connection to the default X display, reads one window's WM_CLASS class, its minimum size
 * from WM_NORMAL_HINTS and its _NET_WM_ICON data into an X11WindowRecord, then closes the
 * connection. Any part the server does not have stays at its default, and with no display the
 * record comes back empty.
 */
#include "tests/kit/platform/X11WindowRecord.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testsupport {

X11WindowRecord readX11Window(std::uint64_t id) {
    X11WindowRecord record;
    ::Display* display = XOpenDisplay(nullptr);
    if (!display)
        return record;
    const auto window = static_cast<::Window>(id);
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint)) {
        record.windowClass = hint.res_class ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    XSizeHints sizes{};
    long supplied = 0;
    if (XGetWMNormalHints(display, window, &sizes, &supplied) && (sizes.flags & PMinSize))
        record.minimumSize = {double(sizes.min_width), double(sizes.min_height)};
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length argument counts 32-bit units, so up to 1 << 20 of them are asked for in one read.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 20,
                           False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data) {
        // Format 32 properties come as longs, sign-extended.
        const auto* values = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < count; ++i)
            record.icon.push_back(static_cast<unsigned long>(values[i]) & 0xffffffffUL);
        XFree(data);
    }
    XCloseDisplay(display);
    return record;
}

} // namespace testsupport
