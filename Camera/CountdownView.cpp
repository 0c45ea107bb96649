/*
 * Draws the countdown from two cached values, the face text and the share of the wait left.
 * setCountdown updates them and asks for a redraw only when one visibly changes; draw reads them
 * to paint the disc, the ring and the text.
 */
#include "Camera/CountdownView.h"

#include "kit/ui/Font.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/TextAlignment.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace prisel {

namespace {

constexpr double ringWidth = 4;
// Segments of a whole ring; a part of it uses its share.
constexpr int ringSegments = 72;

} // namespace

CountdownView::CountdownView() : kit::View(kit::Rect()) {
    setUserInteractionEnabled(false);
    setBackgroundColor(kit::Color::clear());
    setHidden(true);
}

void CountdownView::setCountdown(std::optional<double> secondsLeft, double fractionLeft) {
    std::string text;
    // Rounds up, so 2.3 seconds reads "3" and 0.0 reads "0". A negative value counts as zero.
    if (secondsLeft)
        text = std::to_string(static_cast<long>(std::ceil(std::max(0.0, *secondsLeft))));
    // With no countdown the share is stored as 0, so a hidden view holds empty text and no ring.
    const double fraction = secondsLeft ? std::clamp(fractionLeft, 0.0, 1.0) : 0;
    setHidden(!secondsLeft);
    // Visibility is set before this check, so hiding still happens when text and share are
    // unchanged. A change under a thousandth of the ring skips the redraw.
    if (text == m_text && std::abs(fraction - m_fractionLeft) < 1e-3)
        return;
    m_text = std::move(text);
    m_fractionLeft = fraction;
    setNeedsDisplay();
}

void CountdownView::setRingColor(kit::Color color) {
    m_ringColor = color;
    setNeedsDisplay();
}

void CountdownView::draw(kit::GraphicsContext& context, kit::Rect) {
    const kit::Rect box = bounds();
    const double side = std::min(box.width(), box.height());
    // Too small for the ring to fit, so nothing is drawn, not even the disc.
    if (side <= 2 * ringWidth)
        return;
    const kit::Point centre{box.width() / 2, box.height() / 2};
    // The stroke is centred on this radius, so the ring's outer edge meets the disc's edge.
    const double radius = side / 2 - ringWidth / 2;
    context.addEllipse({centre.x - side / 2, centre.y - side / 2, side, side});
    context.setFillColor(kit::Color::black().withAlpha(0.6));
    context.fillPath();

    // Segments scale with the share left: at 0.5 the arc uses 36 of the 72, and any share above
    // zero gets at least one.
    const int segments = static_cast<int>(std::ceil(m_fractionLeft * ringSegments));
    if (segments > 0) {
        // From twelve o'clock clockwise over the share left, so the ring shrinks towards the
        // top as time runs out.
        const double sweep = m_fractionLeft * 2 * std::numbers::pi;
        // segments + 1 points, so the arc ends exactly at the swept angle.
        for (int i = 0; i <= segments; ++i) {
            const double angle = -std::numbers::pi / 2 + sweep * i / segments;
            const kit::Point p{centre.x + radius * std::cos(angle),
                               centre.y + radius * std::sin(angle)};
            if (i == 0)
                context.moveTo(p);
            else
                context.lineTo(p);
        }
        context.setStrokeColor(m_ringColor);
        context.setLineWidth(ringWidth);
        context.strokePath();
    }
    context.drawText(m_text, box, kit::Font::system(side * 0.4, kit::FontWeight::semibold),
                     kit::Color::white(), kit::TextAlignment::center);
}

} // namespace prisel
