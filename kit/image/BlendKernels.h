#pragma once

#include "kit/image/BlendMode.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// Hand-written compositing of whole pixels, for draws that need no resampling. The results
// are bit-identical to the general drawing backend's integer arithmetic (rounded division by
// 255 of the exact products), which the tests check on random premultiplied pixels.
namespace kit::blend {

// One source in a composite pass: `rows` of pixels, `stride` pixels apart, each read as
// `pixel & mask`. A channel-filtered image is passed as its unfiltered source plus the filter's
// mask, so filtering costs nothing. The mask always keeps alpha.
struct Layer {
    const std::uint32_t* pixels = nullptr;
    std::size_t stride = 0;
    std::uint32_t mask = 0xffffffffu;
    BlendMode mode = BlendMode::normal;
};

// One premultiplied ARGB32 pixel `s` blended onto the backdrop pixel `b`.
[[nodiscard]] std::uint32_t over(std::uint32_t s, std::uint32_t b);
[[nodiscard]] std::uint32_t difference(std::uint32_t s, std::uint32_t b);
[[nodiscard]] std::uint32_t blend(BlendMode mode, std::uint32_t s, std::uint32_t b);

// Blends the layers, in order, onto `height` rows of `width` pixels at `out` (rows `outStride`
// pixels apart), the first pixel of each layer landing on the first pixel of `out`.
// With a `backdrop`, every pixel starts as that constant and `out` is only written, so it
// need not be initialised; without one, `out` holds the backdrop.
void composite(std::uint32_t* out, std::size_t outStride, int width, int height,
               std::span<const Layer> layers, std::optional<std::uint32_t> backdrop);

} // namespace kit::blend
