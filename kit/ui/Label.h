#pragma once

#include "kit/core/Color.h"
#include "kit/ui/Font.h"
#include "kit/ui/TextAlignment.h"
#include "kit/ui/View.h"

#include <memory>
#include <string>

namespace kit {

// One or more lines of text (UTF-8), vertically centred in the bounds. With
// `numberOfLines` 1 (the default) a text too long for the width ends in an ellipsis; with 0
// it wraps onto as many lines as it needs. A `minimumScaleFactor` below 1 lets a text that
// does not fit its bounds take a smaller size, down to that fraction of the font's, before
// it is shortened. Starts without user interaction.
class Label : public View {
  public:
    explicit Label(Rect frame = {});
    [[nodiscard]] static std::shared_ptr<Label> create(Rect frame = {});

    [[nodiscard]] const std::string& text() const { return m_text; }
    void setText(std::string text);
    [[nodiscard]] Font font() const { return m_font; }
    void setFont(Font font);
    [[nodiscard]] Color textColor() const { return m_textColor; }
    void setTextColor(Color color);
    [[nodiscard]] TextAlignment textAlignment() const { return m_alignment; }
    void setTextAlignment(TextAlignment alignment);
    [[nodiscard]] int numberOfLines() const { return m_numberOfLines; }
    void setNumberOfLines(int lines);
    [[nodiscard]] double minimumScaleFactor() const { return m_minimumScaleFactor; }
    void setMinimumScaleFactor(double factor);

    // The font the text is drawn with in the current bounds: the label's own, or a smaller
    // one down to the minimum scale when that is what it takes to fit.
    [[nodiscard]] Font fittedFont() const;
    // Whether the text is drawn shortened (ends in an ellipsis) in the current bounds.
    [[nodiscard]] bool isTextShortened() const;
    // Whether the lines drawn are taller than the bounds, so that some are cut off.
    [[nodiscard]] bool doesTextOverflow() const;

    [[nodiscard]] std::optional<Size> intrinsicContentSize() const override;
    void draw(GraphicsContext& context, Rect rect) override;

  private:
    std::string m_text;
    Font m_font;
    Color m_textColor = Color::black();
    TextAlignment m_alignment = TextAlignment::natural;
    int m_numberOfLines = 1;
    double m_minimumScaleFactor = 1;
};

} // namespace kit
