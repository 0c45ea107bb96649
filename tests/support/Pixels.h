#pragma once

#include "kit/image/Image.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace testsupport {

// An image of the given size whose pixels (premultiplied ARGB32), row after row, are `argb`.
inline kit::Image makeImage(int width, int height, const std::vector<std::uint32_t>& argb,
                            double scale = 1.0, kit::Orientation o = kit::Orientation::up) {
    auto buffer = kit::PixelBuffer::allocate({width, height});
    for (std::size_t i = 0; i < argb.size() && i < buffer->pixelCount(); ++i)
        buffer->data()[i] = argb[i];
    return kit::Image(std::move(*buffer), scale, o);
}

// An opaque image filled with one colour.
inline kit::Image solidImage(int width, int height, std::uint32_t argb) {
    return makeImage(width, height,
                     std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, argb));
}

// Opaque pixel from 8-bit components.
constexpr std::uint32_t rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return 0xff000000u | r << 16 | g << 8 | b;
}

} // namespace testsupport
