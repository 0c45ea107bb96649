#pragma once

#include "Camera/ShutterTimer.h"

namespace prisel {

// The capture tools as the user set them, handed to the session as a value so that it never
// reads the settings store itself.
struct CaptureSettings {
    // The start delay and the interval of a timed run.
    ShutterTimer::Settings timer;
    // The last frame shows faint over the live preview while the next pass is lined up.
    bool ghostOverlay = false;
    // The merge lines the passes up first.
    bool alignPasses = false;
};

} // namespace prisel
