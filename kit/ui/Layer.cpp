/*
 * Setters for the layer's drawing attributes. Each one stores the new value as given, with no
 * range check, and asks the owning view to draw again.
 */
#include "kit/ui/Layer.h"

#include "kit/ui/View.h"

namespace kit {

void Layer::setCornerRadius(double radius) {
    m_cornerRadius = radius;
    m_owner.setNeedsDisplay();
}

void Layer::setBorderWidth(double width) {
    m_borderWidth = width;
    m_owner.setNeedsDisplay();
}

void Layer::setBorderColor(std::optional<Color> color) {
    m_borderColor = color;
    m_owner.setNeedsDisplay();
}

void Layer::setShadowColor(std::optional<Color> color) {
    m_shadowColor = color;
    m_owner.setNeedsDisplay();
}

void Layer::setShadowOpacity(float opacity) {
    m_shadowOpacity = opacity;
    m_owner.setNeedsDisplay();
}

void Layer::setShadowRadius(double radius) {
    m_shadowRadius = radius;
    m_owner.setNeedsDisplay();
}

void Layer::setShadowOffset(Size offset) {
    m_shadowOffset = offset;
    m_owner.setNeedsDisplay();
}

void Layer::setMasksToBounds(bool masks) {
    m_masksToBounds = masks;
    m_owner.setNeedsDisplay();
}

} // namespace kit
