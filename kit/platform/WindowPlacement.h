#pragma once

#include "kit/core/Geometry.h"
#include "kit/io/UserDirectories.h"

#include <optional>
#include <string_view>

// How big a desktop window opens, where, and at how many pixels per point: the pure part of
// the desktop backend, apart from any display so that it can be tested on its own.
namespace kit {

// Scales outside this range are refused wherever they come from.
inline constexpr double smallestScale = 0.5;
inline constexpr double largestScale = 4;

// The scale the person asked for, overriding the desktop's: <PREFIX>_SCALE (see
// ApplicationIdentity), else GDK_SCALE as GTK programs read it. A value that is not a number
// within smallestScale...largestScale is passed over.
[[nodiscard]] std::optional<double> scaleOverride(const EnvironmentLookup& environment);

// The scale of an X11 desktop from its Xft.dpi resource ("192", "120.5"): 96 dpi is scale 1,
// rounded to the nearest quarter. None for a value that is no usable number.
[[nodiscard]] std::optional<double> scaleFromXftDpi(std::string_view resource);

// Where a window opens on a display, in the display's window units (pixels on X11, the
// compositor's logical units on Wayland).
struct WindowPlacement {
    Size points;          // the window's size in points
    double unitsPerPoint; // window units per point: the X11 scale, 1 on Wayland
    Rect frame;           // position and size in window units, inside the usable area
    Size minimumUnits;    // the smallest size the person may make it, in window units
};

// Places a window of `requested` points, at `unitsPerPoint`, in the centre of `usable` (the
// display's area without panels, in window units). When it does not fit it is made smaller
// with its shape kept, but not below `minimum` points; when even that does not fit, a
// `unitsPerPoint` that may change (`scaleAdjustable`, X11) is lowered until it does, and one
// that may not (Wayland) leaves the window and its minimum as large as the area.
[[nodiscard]] WindowPlacement placeWindow(Size requested, Size minimum, double unitsPerPoint,
                                          Rect usable, bool scaleAdjustable);

} // namespace kit
