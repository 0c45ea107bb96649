#pragma once

#include "kit/core/Result.h"
#include "kit/image/Image.h"

#include <cstddef>
#include <cstdint>

// The trichrome merge itself, for whole frames (the composite model) and row by row (the merge
// written as its passes are decoded), so that both make the same pixels. Pixels are
// premultiplied ARGB32. The cyan pass gives red, the magenta pass green, the yellow pass blue:
// the cyan pass's red channel is laid on a transparent backdrop, then the magenta pass's green
// and the yellow pass's blue channels are blended onto it with the difference mode, each
// keeping its alpha. For opaque pixels this is exactly (cyan's red, magenta's green, yellow's
// blue); translucent ones combine as the difference mode does.
namespace prisel {

// `count` pixels a pass gives to the merge. Rows of the three passes and of the output lie
// `stride` pixels apart.
struct MergeRows {
    const std::uint32_t* cyan = nullptr;
    const std::uint32_t* magenta = nullptr;
    const std::uint32_t* yellow = nullptr;
    std::size_t stride = 0;
};

// Merges `height` rows of `width` pixels into `out` (rows `outStride` apart; only written).
// On the calling thread; opaque blocks take a vectorised path.
void mergeRows(const MergeRows& passes, int width, int height, std::uint32_t* out,
               std::size_t outStride);

// The same merge for opaque passes held as their one channel each (a byte a pixel: the cyan
// pass's red, the magenta pass's green, the yellow pass's blue): for opaque pixels this is
// what mergeRows gives, from a quarter of the memory. One row of `width` pixels into `out`.
void mergeOpaqueChannels(const std::uint8_t* red, const std::uint8_t* green,
                         const std::uint8_t* blue, int width, std::uint32_t* out);

// The merge at 16 bits a sample, for opaque passes held as their one channel each: one row of
// `width` pixels of red, green and blue samples into `out`.
void interleaveChannels(const std::uint16_t* red, const std::uint16_t* green,
                        const std::uint16_t* blue, int width, std::uint16_t* out);

// The merged picture of three frames of one pixel size, upright, at scale 1; the rows are
// spread over the global queue when the frames are large. Fails when the frames' sizes differ
// or no memory is to be had for the picture. Any thread; returns when it is done.
[[nodiscard]] kit::Result<kit::Image> mergeFrames(const kit::Image& cyan, const kit::Image& magenta,
                                                  const kit::Image& yellow);

} // namespace prisel
