/*
 * Opens the default Wayland display, waits one registry round trip to learn whether a wl_seat
 * global is advertised, then disconnects; any failed step gives no answer rather than a partial
 * one.
 */
#include "kit/platform/DisplayServers.h"

#include <cstring>
#include <wayland-client.h>

namespace kit {

std::optional<WaylandGlobals> queryWaylandDisplay() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return std::nullopt;
    WaylandGlobals globals;
    wl_registry* registry = wl_display_get_registry(display);
    static const wl_registry_listener listener{
        [](void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
            if (std::strcmp(interface, "wl_seat") == 0)
                static_cast<WaylandGlobals*>(data)->seat = true;
        },
        [](void*, wl_registry*, std::uint32_t) {},
    };
    std::optional<WaylandGlobals> answer;
    // The round trip returns only after the compositor has announced its current globals, so seat
    // is already set by then if one exists.
    if (registry && wl_registry_add_listener(registry, &listener, &globals) == 0 &&
        wl_display_roundtrip(display) >= 0)
        answer = globals;
    if (registry)
        wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return answer;
}

} // namespace kit
