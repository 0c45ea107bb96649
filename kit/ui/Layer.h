#pragma once

#include "kit/core/Color.h"
#include "kit/core/Geometry.h"

#include <optional>

namespace kit {

class View;

// The drawing attributes of a view that are not geometry: rounded corners, border, shadow and
// clipping. Every view owns exactly one layer; changing an attribute schedules a redraw of the
// owning view. Defaults are those of a fresh layer: no radius, a zero-width black border, a
// black shadow at opacity 0 with radius 3 and offset (0, -3), no clipping. Main thread only.
class Layer {
  public:
    explicit Layer(View& owner) : m_owner(owner) {}
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    [[nodiscard]] double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);

    [[nodiscard]] double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double width);
    // An empty colour draws no border.
    [[nodiscard]] std::optional<Color> borderColor() const { return m_borderColor; }
    void setBorderColor(std::optional<Color> color);

    // An empty colour draws no shadow.
    [[nodiscard]] std::optional<Color> shadowColor() const { return m_shadowColor; }
    void setShadowColor(std::optional<Color> color);
    [[nodiscard]] float shadowOpacity() const { return m_shadowOpacity; }
    void setShadowOpacity(float opacity);
    // Blur radius in points.
    [[nodiscard]] double shadowRadius() const { return m_shadowRadius; }
    void setShadowRadius(double radius);
    [[nodiscard]] Size shadowOffset() const { return m_shadowOffset; }
    void setShadowOffset(Size offset);

    // Clips the view's content and subviews to its (rounded) bounds.
    [[nodiscard]] bool masksToBounds() const { return m_masksToBounds; }
    void setMasksToBounds(bool masks);

    // Asks for the owning view to be drawn again (same as View::setNeedsDisplay).
    void setNeedsDisplay();

    [[nodiscard]] View& owner() const { return m_owner; }

  private:
    View& m_owner;
    double m_cornerRadius = 0;
    double m_borderWidth = 0;
    std::optional<Color> m_borderColor = Color::black();
    std::optional<Color> m_shadowColor = Color::black();
    float m_shadowOpacity = 0;
    double m_shadowRadius = 3;
    Size m_shadowOffset{0, -3};
    bool m_masksToBounds = false;
};

} // namespace kit
