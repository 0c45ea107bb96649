#pragma once

#include "camera-library/PixelLayout.h"
#include "kit/core/Geometry.h"
#include "kit/image/Image.h"

#include <cstdint>
#include <optional>
#include <span>

namespace camlib {

// A frame of packed RGB24 pixels: rows of width * 3 bytes, red first.
struct Rgb24Frame {
    std::span<const std::uint8_t> data;
    kit::PixelSize size;

    // True when the data holds every row of the size.
    [[nodiscard]] bool isComplete() const {
        return !size.isEmpty() && data.size() >= static_cast<std::size_t>(size.area()) * 3;
    }
};

// The part of `area` with the shape of `shape`, as large as fits, centred.
[[nodiscard]] kit::Rect aspectFillRect(kit::Rect area, kit::PixelSize shape);

// The `crop` rectangle of the frame (whole pixels, clipped to it) as an opaque image of scale 1.
// None for an incomplete frame or a crop that misses it.
[[nodiscard]] std::optional<kit::Image> imageFromRgb24(const Rgb24Frame& frame, kit::Rect crop);

// The `crop` rectangle of the frame, trimmed about its centre to the shape of `target` and
// resampled (bilinear) to exactly `target` pixels: one pass from camera data to preview pixels.
// None for an incomplete frame, a crop that misses it, or a target over the image limits.
[[nodiscard]] std::optional<kit::Image> fillFromRgb24(const Rgb24Frame& frame, kit::Rect crop,
                                                      kit::PixelSize target);

// fillFromRgb24 straight from camera data, converting only the rows and columns it reads:
// the same pixels as converting the whole frame first. None where fillFromRgb24 gives none.
[[nodiscard]] std::optional<kit::Image> fillFromRows(const RowConverter& rows, kit::PixelSize size,
                                                     kit::Rect crop, kit::PixelSize target);

} // namespace camlib
