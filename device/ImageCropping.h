#pragma once

#include "kit/core/Geometry.h"
#include "kit/image/Image.h"

#include <optional>

namespace prisel {

// The rectangle of a picture of `size` that has the shape `aspectRatio` (width to height) and
// spans the picture's full height (when the picture is wider than the shape) or full width
// (otherwise, ties included), centred on the long axis and then moved by the offset along that
// axis only; the offset's other coordinate is not used.
[[nodiscard]] kit::Rect croppingRect(kit::Size size, kit::Size aspectRatio, kit::Point offset = {});

// The picture cut to croppingRect of its upright pixel size: a new image of scale 1, orientation
// up. None for an empty image, an aspect ratio that is not two positive finite numbers, a
// non-finite offset, or a rectangle that misses the picture. The input is not changed.
[[nodiscard]] std::optional<kit::Image> cropped(const kit::Image& image, kit::Size aspectRatio,
                                                kit::Point offset = {});

} // namespace prisel
