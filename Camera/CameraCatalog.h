#pragma once

#include "kit/core/Color.h"
#include "kit/image/Image.h"

namespace prisel {

// The packaged colours and icons the capture screen paints with, read from the catalogue at
// once, so that a missing item stops the program when the screen loads rather than later.
struct CameraCatalog {
    kit::Color cyan, magenta, yellow, accent;
    kit::Image flip, grid, undo, flashOn, flashOff, settings, plus;

    [[nodiscard]] static CameraCatalog load();
};

} // namespace prisel
