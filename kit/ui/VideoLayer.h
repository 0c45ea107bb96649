#pragma once

#include "kit/core/Geometry.h"

#include <memory>

namespace kit {

class VideoView;

// Where a video view's frames show in a rendered window: what a backend needs to compose the
// frame under the interface, which Renderer::renderInterface leaves open (transparent) over
// `target`.
struct VideoLayer {
    // The frame is read at composition time, so a new frame needs no new interface.
    std::weak_ptr<VideoView> view;
    // Device pixels the frame covers, clipped to the view and to every clip around it.
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // The view's bounds space to device pixels (a scale, possibly mirrored left to right,
    // and a translation), and the view's bounds there.
    AffineTransform toDevice;
    Rect bounds;
    // The frame shows mirrored left to right (the view's transform flips it).
    bool mirrored = false;
};

} // namespace kit
