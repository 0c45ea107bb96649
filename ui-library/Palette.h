#pragma once

#include "kit/core/Color.h"

// The library's named colours. Each call reads the theme of the moment from Config::shared().
namespace uilib::palette {

// Behind the camera preview and the editor's picture.
[[nodiscard]] kit::Color background();
// The header and footer bars.
[[nodiscard]] kit::Color appBar();
// Icons and titles drawn on the bars.
[[nodiscard]] kit::Color imageIcon();

} // namespace uilib::palette
