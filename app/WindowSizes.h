#pragma once

#include "kit/core/Geometry.h"

namespace prisel {

// The window's size in points: phone-shaped by default, and never smaller than the size at
// which the capture screen, the editor and the settings still place every control apart from
// the others (tests/app/WindowSizeTests.cpp lays them out there).
inline constexpr kit::Size defaultWindowSize{390, 844};
inline constexpr kit::Size minimumWindowSize{240, 400};

} // namespace prisel
