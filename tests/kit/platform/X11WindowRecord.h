#pragma once

#include "kit/core/Geometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// What the X server of DISPLAY keeps of a window for its window manager.
struct X11WindowRecord {
    std::string windowClass;         // WM_CLASS, the class part
    kit::Size minimumSize;           // WM_NORMAL_HINTS, when it has a minimum
    std::vector<unsigned long> icon; // _NET_WM_ICON: width, height, then ARGB pixels
};

[[nodiscard]] X11WindowRecord readX11Window(std::uint64_t window);

} // namespace testsupport
