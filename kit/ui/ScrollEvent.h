#pragma once

#include "kit/core/Geometry.h"

namespace kit {

// A turn of the mouse wheel (or a two-finger swipe on a touchpad) over a window. Deltas are
// in points; a positive `delta.y` asks to move towards the end of the content (what a wheel
// turned towards the user does), a positive `delta.x` towards its right.
// `control` is whether the Control key was held (which asks to zoom rather than scroll).
struct ScrollEvent {
    Point locationInWindow;
    Point delta;
    bool control = false;
};

} // namespace kit
