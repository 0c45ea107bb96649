/*
 * Keeps a crop rectangle inside a picture of m_extent pixels, no smaller than minimumSide and at
 * the locked ratio when m_ratio is set. Each editing method computes a new size and position, then
 * clampInside pulls the rectangle back inside the extent. rotateQuarter turns the rectangle, the
 * extent and the ratio together so they stay consistent.
 */
#include "kit/components/CropBox.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kit {

namespace {

// The largest rectangle of `ratio` inside `extent`, centred.
Rect largestCentred(Size extent, double ratio) {
    double w = extent.width, h = extent.height;
    // With extent 400x300 and ratio 1, 400/300 > 1, so the width shrinks to 300, giving (50, 0,
    // 300, 300).
    if (w / h > ratio)
        w = h * ratio;
    else
        h = w / ratio;
    return {(extent.width - w) / 2, (extent.height - h) / 2, w, h};
}

} // namespace

CropBox::CropBox(Size extent) : m_extent(extent), m_rect(0, 0, extent.width, extent.height) {}

std::optional<double> CropBox::ratioOf(Size size) {
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width <= 0 ||
        size.height <= 0)
        return std::nullopt;
    const double ratio = size.width / size.height;
    if (!std::isfinite(ratio) || ratio <= 0)
        return std::nullopt;
    return ratio;
}

double CropBox::minimumSide() const {
    const double shorter = std::min(m_extent.width, m_extent.height);
    // A twentieth of the shorter side, at least 1 but never above the side itself: 800 gives 40,
    // 10 gives 1, 0.5 gives 0.5.
    return std::min(shorter, std::max(1.0, shorter / 20));
}

void CropBox::lockRatio(std::optional<double> ratio) {
    if (ratio && (!std::isfinite(*ratio) || *ratio <= 0))
        ratio.reset();
    m_ratio = ratio;
    // An empty picture gets an empty box; setRect and dragCorner then do nothing.
    if (m_extent.isEmpty()) {
        m_rect = {};
        return;
    }
    m_rect =
        m_ratio ? largestCentred(m_extent, *m_ratio) : Rect(0, 0, m_extent.width, m_extent.height);
}

void CropBox::setRect(Rect rect) {
    if (m_extent.isEmpty())
        return;
    // The clamp bounds stay ordered because minimumSide never exceeds either side of the extent.
    double w = std::clamp(rect.width(), minimumSide(), m_extent.width);
    double h = std::clamp(rect.height(), minimumSide(), m_extent.height);
    if (m_ratio) {
        if (w / h > *m_ratio)
            w = h * *m_ratio;
        else
            h = w / *m_ratio;
    }
    const Point c = rect.center();
    m_rect = {c.x - w / 2, c.y - h / 2, w, h};
    clampInside();
}

void CropBox::move(double dx, double dy) {
    m_rect.origin.x += dx;
    m_rect.origin.y += dy;
    clampInside();
}

void CropBox::dragCorner(Corner corner, double dx, double dy) {
    if (m_extent.isEmpty())
        return;
    const bool left = corner == Corner::topLeft || corner == Corner::bottomLeft;
    const bool top = corner == Corner::topLeft || corner == Corner::topRight;
    // The opposite corner is the anchor; sizes grow away from it.
    const Point anchor{left ? m_rect.maxX() : m_rect.minX(), top ? m_rect.maxY() : m_rect.minY()};
    const double maxW = left ? anchor.x : m_extent.width - anchor.x;
    const double maxH = top ? anchor.y : m_extent.height - anchor.y;
    // Dragging a left or top corner outward gives a negative offset, hence the sign flip.
    double w = m_rect.width() + (left ? -dx : dx);
    double h = m_rect.height() + (top ? -dy : dy);
    const double minSide = minimumSide();
    if (m_ratio) {
        const double r = *m_ratio;
        // Follow whichever side the finger pulled further.
        if (w / std::max(h, 1e-9) > r)
            h = w / r;
        else
            w = h * r;
        if (w < minSide) {
            w = minSide;
            h = w / r;
        }
        if (h < minSide) {
            h = minSide;
            w = h * r;
        }
        // Scales both sides by one factor so the ratio holds while the box fits between the anchor
        // and the picture's edges.
        const double fit = std::min({1.0, maxW / w, maxH / h});
        w *= fit;
        h *= fit;
    } else {
        // std::min keeps the lower bound at or below maxW when the anchor sits closer than minSide
        // to the edge.
        w = std::clamp(w, std::min(minSide, maxW), maxW);
        h = std::clamp(h, std::min(minSide, maxH), maxH);
    }
    m_rect = {left ? anchor.x - w : anchor.x, top ? anchor.y - h : anchor.y, w, h};
    clampInside();
}

void CropBox::rotateQuarter(bool clockwise) {
    m_rect = rotatedRect(m_rect, m_extent, clockwise ? 1 : -1);
    std::swap(m_extent.width, m_extent.height);
    if (m_ratio)
        m_ratio = 1 / *m_ratio;
}

Rect CropBox::rotatedRect(Rect rect, Size extent, int quarterTurnsClockwise) {
    // Normalises to 0 to 3 clockwise quarters: -1 becomes 3, and 5 becomes 1.
    int turns = ((quarterTurnsClockwise % 4) + 4) % 4;
    for (; turns > 0; --turns) {
        // A quarter clockwise takes the point (x, y) to (H - y, x).
        rect = {extent.height - rect.maxY(), rect.minX(), rect.height(), rect.width()};
        std::swap(extent.width, extent.height);
    }
    return rect;
}

void CropBox::clampInside() {
    m_rect.size.width = std::min(m_rect.width(), m_extent.width);
    m_rect.size.height = std::min(m_rect.height(), m_extent.height);
    // The size is shrunk first, so the upper bound is never negative and the clamp's bounds stay
    // ordered.
    m_rect.origin.x = std::clamp(m_rect.minX(), 0.0, m_extent.width - m_rect.width());
    m_rect.origin.y = std::clamp(m_rect.minY(), 0.0, m_extent.height - m_rect.height());
}

} // namespace kit
