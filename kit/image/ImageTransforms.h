#pragma once

#include "kit/core/Geometry.h"
#include "kit/image/Image.h"

#include <optional>

namespace kit {

// Copies of a part of a picture for an import: the part cut out and turned in one pass, and a
// small copy of the part for showing while the full one is made. Both read the stored pixels
// once, in order of memory as far as the turn allows, and may run on any thread.

// The stored pixels of `storedRect` (rounded to whole pixels and clipped to the bitmap, as
// Image::cropped does) shown under `orientation`: the same pixels as
// `cropped(storedRect)->withOrientation(orientation).upright()`, made without the intermediate
// copy and in tiles so that a turn stays within the caches. Scale `scale`, orientation up. None
// when the rectangle misses the bitmap or memory is short. Splits the work over the global
// queue's threads for large pictures.
[[nodiscard]] std::optional<Image> orientedCrop(const Image& image, const Rect& storedRect,
                                                Orientation orientation, double scale = 1.0);

// The stored pixels of `storedRect` (rounded and clipped as above) reduced by `factor` in both
// directions, each pixel of the copy the average of its block of factor x factor source pixels
// (the blocks at the right and bottom edges hold fewer), then shown under `orientation`. A
// block up to 8 pixels a side is averaged whole; a larger one over 8 x 8 evenly spread pixels,
// so that a copy for a small view costs little even from a large picture. A factor below 1
// counts as 1. Scale 1, orientation up; none when the rectangle misses the bitmap or memory is
// short.
[[nodiscard]] std::optional<Image> reducedCrop(const Image& image, const Rect& storedRect,
                                               int factor, Orientation orientation);

// The largest whole reduction of `shown` (a size as shown, in pixels) that still covers
// `bound` in both directions; at least 1.
[[nodiscard]] int coveringReduction(PixelSize shown, PixelSize bound);

} // namespace kit
