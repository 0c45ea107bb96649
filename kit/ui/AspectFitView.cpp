/*
 * Puts every subview over one rectangle: the largest one of m_ratio's shape that fits, centred in
 * the bounds, or the whole bounds when the ratio or the area is unusable.
 */
#include "kit/ui/AspectFitView.h"

#include <cmath>

namespace kit {

void AspectFitView::setAspectRatio(Size ratio) {
    m_ratio = ratio;
    setNeedsLayout();
}

void AspectFitView::layoutSubviews() {
    View::layoutSubviews();
    const Rect area = bounds();
    Rect fitted = area;
    const bool usable = std::isfinite(m_ratio.width) && std::isfinite(m_ratio.height) &&
                        m_ratio.width > 0 && m_ratio.height > 0;
    if (usable && area.width() > 0 && area.height() > 0) {
        // The smaller scale keeps both sides inside. For example, bounds of 300×200 with a 3:4
        // ratio give min(100, 50) = 50, so the rectangle is 150×200 starting at x 75.
        const double scale = std::min(area.width() / m_ratio.width, area.height() / m_ratio.height);
        const Size size{m_ratio.width * scale, m_ratio.height * scale};
        fitted = Rect(area.minX() + (area.width() - size.width) / 2,
                      area.minY() + (area.height() - size.height) / 2, size.width, size.height);
    }
    for (const auto& subview : subviews())
        subview->setFrame(fitted);
}

} // namespace kit
