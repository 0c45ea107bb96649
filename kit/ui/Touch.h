#pragma once

#include "kit/core/Geometry.h"

namespace kit {

class View;
class Window;

enum class TouchPhase { began, moved, ended, cancelled };

// One finger (or the mouse) on a window. `view` is the view hit when the touch began; it
// stays the touch's view until the touch ends, wherever the finger moves.
struct Touch {
    int id = 0;
    TouchPhase phase = TouchPhase::began;
    Point locationInWindow;
    View* view = nullptr;
    Window* window = nullptr;

    // The location in `target`'s coordinates; a null target means the window's.
    [[nodiscard]] Point location(const View* target) const;
};

} // namespace kit
