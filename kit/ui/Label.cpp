/*
 * Draws and measures a label's text, shrinking the font when the minimum scale factor allows it.
 * fittedFont searches down from the label's font in half-point steps, testing each size with
 * isShortened and drawnHeight against the current bounds. isTextShortened, doesTextOverflow and
 * draw all start from that result, so they agree with each other. Each setter stores its value and
 * schedules a redraw.
 */
#include "kit/ui/Label.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/TextMeasure.h"

#include <algorithm>

namespace kit {

Label::Label(Rect frame) : View(frame) {
    setUserInteractionEnabled(false);
}

std::shared_ptr<Label> Label::create(Rect frame) {
    return std::make_shared<Label>(frame);
}

void Label::setText(std::string text) {
    m_text = std::move(text);
    setNeedsDisplay();
    // Text and font change the intrinsic content size, so the superview must lay out again; colour
    // and alignment do not.
    if (superview())
        superview()->setNeedsLayout();
}

void Label::setFont(Font font) {
    m_font = font;
    setNeedsDisplay();
    if (superview())
        superview()->setNeedsLayout();
}

void Label::setTextColor(Color color) {
    m_textColor = color;
    setNeedsDisplay();
}

void Label::setTextAlignment(TextAlignment alignment) {
    m_alignment = alignment;
    setNeedsDisplay();
}

void Label::setNumberOfLines(int lines) {
    // A negative count is stored as 0, which lets the text take as many lines as it needs.
    m_numberOfLines = lines < 0 ? 0 : lines;
    setNeedsDisplay();
}

void Label::setMinimumScaleFactor(double factor) {
    // Kept within 0.1 to 1; a factor of 1 turns shrinking off in fittedFont.
    m_minimumScaleFactor = std::clamp(factor, 0.1, 1.0);
    setNeedsDisplay();
}

namespace {

// Rounding in text measurement is well below this, in points.
constexpr double fitSlack = 0.5;

bool isShortened(const std::string& text, const Font& font, double width, int lines) {
    if (text.empty())
        return false;
    // A single line is measured unwrapped (width 0) and counts as shortened when it is wider than
    // the bounds by more than the slack.
    if (lines == 1)
        return measureText(text, font, 0, 1).width > width + fitSlack;
    if (lines == 0)
        return false;
    // Cut to `lines`, the text is shorter than when it may take as many as it needs.
    return measureText(text, font, width, 0).height >
           measureText(text, font, width, lines).height + fitSlack;
}

double drawnHeight(const std::string& text, const Font& font, double width, int lines) {
    return measureText(text, font, lines == 1 ? 0 : width, lines).height;
}

} // namespace

Font Label::fittedFont() const {
    if (m_minimumScaleFactor >= 1 || m_text.empty())
        return m_font;
    const Size size = bounds().size;
    const double floor = m_font.size * m_minimumScaleFactor;
    // Half-point steps: finer ones change nothing a reader sees.
    for (Font font = m_font; font.size > floor; font.size -= 0.5) {
        if (!isShortened(m_text, font, size.width, m_numberOfLines) &&
            drawnHeight(m_text, font, size.width, m_numberOfLines) <= size.height + fitSlack)
            return font;
    }
    return Font{floor, m_font.weight};
}

bool Label::isTextShortened() const {
    return isShortened(m_text, fittedFont(), bounds().width(), m_numberOfLines);
}

bool Label::doesTextOverflow() const {
    if (m_text.empty())
        return false;
    return drawnHeight(m_text, fittedFont(), bounds().width(), m_numberOfLines) >
           bounds().height() + fitSlack;
}

// Measured with the unscaled font, so the size reported is what the text wants before any
// shrinking; text of more than one line wraps at the current bounds width.
std::optional<Size> Label::intrinsicContentSize() const {
    if (m_text.empty())
        return Size{};
    return measureText(m_text, m_font, m_numberOfLines == 1 ? 0 : bounds().width(),
                       m_numberOfLines);
}

void Label::draw(GraphicsContext& context, Rect) {
    if (m_text.empty())
        return;
    TextAlignment alignment = m_alignment;
    // Natural alignment is resolved from the effective layout direction each time the label draws.
    if (alignment == TextAlignment::natural)
        alignment = effectiveLayoutDirection() == LayoutDirection::rightToLeft
                        ? TextAlignment::right
                        : TextAlignment::left;
    context.drawText(m_text, bounds(), fittedFont(), m_textColor, alignment, m_numberOfLines);
}

} // namespace kit
