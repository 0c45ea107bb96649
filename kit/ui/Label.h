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
// it wraps onto as many lines as it needs. Starts without user interaction.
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

    [[nodiscard]] std::optional<Size> intrinsicContentSize() const override;
    void draw(GraphicsContext& context, Rect rect) override;

  private:
    std::string m_text;
    Font m_font;
    Color m_textColor = Color::black();
    TextAlignment m_alignment = TextAlignment::natural;
    int m_numberOfLines = 1;
};

} // namespace kit
