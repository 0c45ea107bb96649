#pragma once

#include "kit/core/Geometry.h"
#include "kit/ui/Font.h"

#include <string_view>

namespace kit {

// The size in points that `text` takes when drawn with `font`, wrapped at `maxWidth` (none
// when 0 or less) onto at most `maxLines` lines (0: any number). Any thread.
[[nodiscard]] Size measureText(std::string_view text, const Font& font, double maxWidth = 0,
                               int maxLines = 0);

} // namespace kit
