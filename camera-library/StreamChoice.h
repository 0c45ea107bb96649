#pragma once

#include "camera-library/VideoDevice.h"

#include <optional>

namespace camlib {

// The native format, size and frame interval to stream a camera at.
struct StreamChoice {
    FourCc format = 0;
    kit::PixelSize size;
    std::optional<FrameInterval> interval; // none when the device lists no intervals
    friend bool operator==(const StreamChoice&, const StreamChoice&) = default;
};

// Picks what to stream: the smallest size of at least 1280 x 720 that reaches 30 frames a
// second, in MJPEG when the device offers that (cheap on the bus at that size), else in any
// format; failing that, the largest size that still reaches 15 frames a second; failing that,
// the largest size at all. A size without listed intervals counts as reaching 30. The interval
// is the slowest that reaches 30 a second, else the fastest. None when the device lists nothing
// usable.
[[nodiscard]] std::optional<StreamChoice> chooseStream(VideoDevice& device);

} // namespace camlib
