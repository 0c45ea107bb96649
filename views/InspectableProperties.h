#pragma once

#include "kit/core/Color.h"
#include "kit/core/Geometry.h"

#include <optional>

namespace kit {
class View;
}

namespace prisel {

// The inspectable styling properties of every view. Each is a window onto one attribute of the
// view's layer: it keeps nothing of its own, and reads or writes the layer at the moment of the
// call. Writing the corner radius leaves clipping alone. An empty colour clears the layer's
// colour; a colour read back is a new value equal to the layer's. The shadow opacity is a 32-bit
// float, passed through unchanged. An untouched view reads the layer's defaults.
// registerDesignableViews() publishes all seven by name on the class View, so layout files and
// key-value access reach them ("cornerRadius" / "setCornerRadius"). Main thread only.

[[nodiscard]] double cornerRadius(const kit::View& view);
void setCornerRadius(kit::View& view, double radius);

[[nodiscard]] double borderWidth(const kit::View& view);
void setBorderWidth(kit::View& view, double width);

[[nodiscard]] std::optional<kit::Color> borderColor(const kit::View& view);
void setBorderColor(kit::View& view, std::optional<kit::Color> color);

[[nodiscard]] double shadowRadius(const kit::View& view);
void setShadowRadius(kit::View& view, double radius);

[[nodiscard]] float shadowOpacity(const kit::View& view);
void setShadowOpacity(kit::View& view, float opacity);

[[nodiscard]] kit::Size shadowOffset(const kit::View& view);
void setShadowOffset(kit::View& view, kit::Size offset);

[[nodiscard]] std::optional<kit::Color> shadowColor(const kit::View& view);
void setShadowColor(kit::View& view, std::optional<kit::Color> color);

} // namespace prisel
