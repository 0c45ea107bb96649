/*
 * Each getter and setter forwards to the accessor of the same name on view.layer(). No conversion,
 * clamping or checking happens here, so the valid ranges and the defaults are whatever the layer
 * enforces.
 */
#include "views/InspectableProperties.h"

#include "kit/ui/View.h"

namespace prisel {

double cornerRadius(const kit::View& view) {
    return view.layer().cornerRadius();
}
// A negative or very large radius is passed through as given.
void setCornerRadius(kit::View& view, double radius) {
    view.layer().setCornerRadius(radius);
}

double borderWidth(const kit::View& view) {
    return view.layer().borderWidth();
}
void setBorderWidth(kit::View& view, double width) {
    view.layer().setBorderWidth(width);
}

std::optional<kit::Color> borderColor(const kit::View& view) {
    return view.layer().borderColor();
}
// The optional is forwarded as is, so nullopt reaches the layer's own setter.
void setBorderColor(kit::View& view, std::optional<kit::Color> color) {
    view.layer().setBorderColor(color);
}

double shadowRadius(const kit::View& view) {
    return view.layer().shadowRadius();
}
void setShadowRadius(kit::View& view, double radius) {
    view.layer().setShadowRadius(radius);
}

float shadowOpacity(const kit::View& view) {
    return view.layer().shadowOpacity();
}
void setShadowOpacity(kit::View& view, float opacity) {
    view.layer().setShadowOpacity(opacity);
}

kit::Size shadowOffset(const kit::View& view) {
    return view.layer().shadowOffset();
}
void setShadowOffset(kit::View& view, kit::Size offset) {
    view.layer().setShadowOffset(offset);
}

std::optional<kit::Color> shadowColor(const kit::View& view) {
    return view.layer().shadowColor();
}
void setShadowColor(kit::View& view, std::optional<kit::Color> color) {
    view.layer().setShadowColor(color);
}

} // namespace prisel
