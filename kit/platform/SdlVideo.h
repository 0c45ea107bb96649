#pragma once

// The desktop backend's start-up with SDL: which video drivers to try, starting SDL's video on
// them, and the window's icon. Private to the desktop backend.

#include "kit/core/Result.h"
#include "kit/image/Image.h"

#include <SDL.h>
#include <optional>
#include <string>
#include <vector>

namespace kit {

// Whether the environment variable `name` is set and not empty; its value, or empty.
[[nodiscard]] bool isEnvironmentSet(const char* name);
[[nodiscard]] std::string environmentValue(const char* name);

// SDL would otherwise fall back to a driver that draws nowhere, and the app would run unseen.
// A driver chosen explicitly (SDL_VIDEODRIVER, as tests and kiosks do) is trusted.
[[nodiscard]] bool hasDisplay();

// The video drivers SDL is to try, in order, and a line for the person when a display is
// passed over.
struct DriverChoice {
    std::vector<std::string> drivers;
    std::string notice;
};

[[nodiscard]] Result<DriverChoice> chooseDrivers();

// The displays `drivers` would open on, as a person names them ("the X11 display :1"),
// separated by commas.
[[nodiscard]] std::string displaysOf(const std::vector<std::string>& drivers);

// SDL's video on the given drivers, with the window class (X11) and app id (Wayland) that
// name the desktop entry, unless the environment names another.
[[nodiscard]] Result<void> startVideo(const std::vector<std::string>& drivers);

// The name of the driver SDL's video runs on; empty before it starts.
[[nodiscard]] std::string currentDriver();

// The app's icon as the desktop installs it, beside the resource folder.
[[nodiscard]] std::optional<Image> installedIcon();

// Gives the window `icon` (SDL wants its colours without premultiplied alpha).
void setWindowIcon(SDL_Window* window, const Image& icon);

} // namespace kit
