/*
 * Helpers that start SDL's video for the desktop backend. hasDisplay and chooseDrivers read the
 * environment to decide whether a window can open, and on which drivers in which order. startVideo
 * then starts SDL on that list, and when it fails it uses displaysOf to name the displays in its
 * error. currentDriver reports the driver that was picked. installedIcon finds the app's icon on
 * disk, and setWindowIcon converts its premultiplied pixels for SDL.
 */
#include "kit/platform/SdlVideo.h"

#include "kit/core/ApplicationIdentity.h"
#include "kit/image/AssetBundle.h"
#include "kit/image/ImageCodec.h"
#include "kit/io/Translation.h"
#include "kit/platform/DisplayServers.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace kit {

bool isEnvironmentSet(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset, so an empty DISPLAY value means there is
    // no X11 display.
    return value && *value;
}

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    // Unset and empty both give an empty string.
    return value ? value : "";
}

bool hasDisplay() {
    return isEnvironmentSet("DISPLAY") || isEnvironmentSet("WAYLAND_DISPLAY") ||
           isEnvironmentSet("SDL_VIDEODRIVER");
}

Result<DriverChoice> chooseDrivers() {
    DriverChoice choice;
    std::string list = environmentValue("SDL_VIDEODRIVER");
    if (list.empty())
        list = isEnvironmentSet("WAYLAND_DISPLAY") ? "wayland,x11" : "x11";
    // The loop runs while start <= size, so the piece after the last comma is read too. Empty
    // pieces are skipped: "wayland,,x11" gives "wayland" and "x11".
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start)
            choice.drivers.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    const auto wayland = std::find(choice.drivers.begin(), choice.drivers.end(), "wayland");
    if (wayland == choice.drivers.end())
        return choice;
    // When the query gives nothing, or the display has a seat, the list stays as it is.
    const auto globals = queryWaylandDisplay();
    if (!globals || globals->seat)
        return choice;
    // This is read before the erase, because the erase leaves the iterator invalid.
    const bool waylandFirst = wayland == choice.drivers.begin();
    choice.drivers.erase(wayland);
    // The same fallback name that displaysOf uses, so both messages name the same display.
    const std::string display = environmentValue("WAYLAND_DISPLAY").empty()
                                    ? std::string("wayland-0")
                                    : environmentValue("WAYLAND_DISPLAY");
    if (!isEnvironmentSet("DISPLAY"))
        return Error{substitute(tr("the Wayland display {display} has no input seat, and SDL "
                                   "cannot open a window on such a display; set DISPLAY to "
                                   "use X11 (XWayland) instead"),
                                {{"display", display}})};
    // Even where Wayland was asked for alone (SDL_VIDEODRIVER=wayland), X11 is the way left.
    if (std::find(choice.drivers.begin(), choice.drivers.end(), "x11") == choice.drivers.end())
        choice.drivers.push_back("x11");
    // The notice is given only when Wayland came first; if it came later, X11 would have been
    // tried first anyway.
    if (waylandFirst)
        choice.notice = substitute(tr("the Wayland display {display} has no input seat, on which "
                                      "SDL cannot open a window: using X11 (DISPLAY {x11}) "
                                      "instead"),
                                   {{"display", display}, {"x11", environmentValue("DISPLAY")}});
    return choice;
}

// With WAYLAND_DISPLAY unset and DISPLAY=":0", {"wayland","x11"} gives "the Wayland display
// wayland-0, the X11 display :0" (before translation).
std::string displaysOf(const std::vector<std::string>& drivers) {
    std::string named;
    for (const std::string& driver : drivers) {
        std::string display;
        if (driver == "x11")
            display = isEnvironmentSet("DISPLAY")
                          ? substitute(tr("the X11 display {display}"),
                                       {{"display", environmentValue("DISPLAY")}})
                          : std::string(tr("X11 (DISPLAY is not set)"));
        else if (driver == "wayland")
            display = substitute(tr("the Wayland display {display}"),
                                 {{"display", isEnvironmentSet("WAYLAND_DISPLAY")
                                                  ? environmentValue("WAYLAND_DISPLAY")
                                                  : std::string("wayland-0")}});
        else
            display = substitute(tr("the {driver} video driver"), {{"driver", driver}});
        named += (named.empty() ? "" : ", ") + display;
    }
    return named;
}

// SDL's video on the given drivers, with the window class (X11) and app id (Wayland) that
// name the desktop entry, unless the environment names another.
Result<void> startVideo(const std::vector<std::string>& drivers) {
    std::string list;
    for (const std::string& driver : drivers)
        list += (list.empty() ? "" : ",") + driver;
    // Override priority lets this list win over the SDL_VIDEODRIVER environment variable it may
    // have come from.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, list.c_str(), SDL_HINT_OVERRIDE);
    const std::string id = applicationIdentity().desktopId;
    ::setenv("SDL_VIDEO_X11_WMCLASS", id.c_str(), 0);
    ::setenv("SDL_VIDEO_WAYLAND_WMCLASS", id.c_str(), 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::string reason = SDL_GetError();
        // SDL's message is copied before this call, which could replace it. The failed start is
        // then undone.
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        // SDL's reason names its driver ("x11 not available"); the person needs the display.
        return Error{substitute(
            tr("no display available to open a window: {displays} did not answer ({reason})"),
            {{"displays", displaysOf(drivers)}, {"reason", reason}})};
    }
    return {};
}

// Null before video starts, and then this returns an empty string.
std::string currentDriver() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver ? driver : "";
}

// The app's icon as the desktop installs it, beside the resource folder.
std::optional<Image> installedIcon() {
    // With no resource folder there is no share folder to look in.
    const std::filesystem::path resources = AssetBundle::main()->folder();
    if (resources.empty())
        return std::nullopt;
    // The filename test handles a trailing separator: "/usr/share/app/" and "/usr/share/app" both
    // give "/usr/share".
    const std::filesystem::path share =
        (resources.has_filename() ? resources : resources.parent_path()).parent_path();
    auto icon = decodeImageFile(share / "icons" / "hicolor" / "128x128" / "apps" /
                                (applicationIdentity().desktopId + ".png"));
    // A missing or undecodable file gives no icon rather than an error.
    if (!icon)
        return std::nullopt;
    return std::move(icon).value();
}

// SDL wants the icon's colours without the premultiplied alpha of our images.
void setWindowIcon(SDL_Window* window, const Image& icon) {
    const PixelSize size = icon.pixelSize();
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, size.width, size.height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface)
        return;
    for (int y = 0; y < size.height; ++y) {
        // Rows are found by the surface's pitch, which may be wider than width × 4.
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(surface->pixels) +
                                                     y * surface->pitch);
        for (int x = 0; x < size.width; ++x) {
            const std::uint32_t p = icon.pixel(x, y);
            const std::uint32_t a = p >> 24;
            const auto straight = [a](std::uint32_t c) {
                // Rounded division by alpha: a channel of 64 at alpha 128 gives (16320 + 64) / 128
                // = 128. A clear pixel becomes clear black, and the clamp keeps channels greater
                // than alpha at 255.
                return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a);
            };
            row[x] = a << 24 | straight(p >> 16 & 0xff) << 16 | straight(p >> 8 & 0xff) << 8 |
                     straight(p & 0xff);
        }
    }
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

} // namespace kit
