#include "kit/ui/Label.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/TextMeasure.h"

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
    m_numberOfLines = lines < 0 ? 0 : lines;
    setNeedsDisplay();
}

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
    if (alignment == TextAlignment::natural)
        alignment = effectiveLayoutDirection() == LayoutDirection::rightToLeft
                        ? TextAlignment::right
                        : TextAlignment::left;
    context.drawText(m_text, bounds(), m_font, m_textColor, alignment, m_numberOfLines);
}

} // namespace kit
