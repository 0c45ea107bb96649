#pragma once

#include "kit/core/Geometry.h"

namespace kit {

// A display as the app sees it: its bounds in points and its pixels per point. The main
// screen is set by the backend before launch; until then it is a 390 x 844 point screen at
// scale 1. Main thread only.
class Screen {
  public:
    Screen() = default;
    Screen(Rect bounds, double scale) : m_bounds(bounds), m_scale(scale) {}

    [[nodiscard]] static Screen& main();

    [[nodiscard]] Rect bounds() const { return m_bounds; }
    [[nodiscard]] double scale() const { return m_scale; }
    void setBounds(Rect bounds) { m_bounds = bounds; }
    void setScale(double scale) { m_scale = scale > 0 ? scale : 1; }

  private:
    Rect m_bounds{0, 0, 390, 844};
    double m_scale = 1;
};

} // namespace kit
