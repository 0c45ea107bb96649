#pragma once

#include "kit/core/Color.h"
#include "kit/image/Image.h"

#include <optional>

namespace uilib {

// The channel filter: the picture keeping only the colour channels whose factor is 1 (the
// others zero, alpha kept), at the source's size. Factors other than 0 and 1 give none, as
// does an empty image. Any thread; costs nothing until the pixels are read.
[[nodiscard]] std::optional<kit::Image> colorChannel(const kit::Image& image, int red, int green,
                                                     int blue);

// The picture's shape filled with `tint`: each pixel takes the tint's colour, with its own
// alpha times the tint's alpha. Scale and orientation are kept. Never empty unless the input is.
[[nodiscard]] kit::Image imageWithTint(const kit::Image& image, kit::Color tint);

} // namespace uilib
