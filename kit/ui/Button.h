#pragma once

#include "kit/core/Color.h"
#include "kit/image/Image.h"
#include "kit/ui/ButtonAppearance.h"
#include "kit/ui/ContentMode.h"
#include "kit/ui/Control.h"
#include "kit/ui/Font.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kit {

// A control with a title and an image per control state, centred side by side (image first).
//
// For the current state a value set for that exact state is used, else the normal state's.
// Without its own highlighted or disabled values the button dims its content while pressed
// or disabled. A template image (rendering mode alwaysTemplate) is drawn as its shape in the
// tint colour; a title without a colour for the state and without a normal colour is drawn in
// the tint colour too. Touch-up-inside actions run on release inside (see Control).
class Button : public Control {
  public:
    explicit Button(Rect frame = {});
    [[nodiscard]] static std::shared_ptr<Button> create(Rect frame = {});
    // The appearance proxy: values set on it apply to buttons made afterwards.
    [[nodiscard]] static ButtonAppearance& appearance();

    void setTitle(std::optional<std::string> title, ControlState state = ControlState::normal);
    [[nodiscard]] std::optional<std::string> title(ControlState state) const;
    void setTitleColor(std::optional<Color> color, ControlState state = ControlState::normal);
    [[nodiscard]] std::optional<Color> titleColor(ControlState state) const;
    void setImage(std::optional<Image> image, ControlState state = ControlState::normal,
                  ImageRenderingMode mode = ImageRenderingMode::automatic);
    [[nodiscard]] std::optional<Image> image(ControlState state) const;
    [[nodiscard]] ImageRenderingMode imageRenderingMode(ControlState state) const;

    // What the button shows now, for its current state.
    [[nodiscard]] std::optional<std::string> currentTitle() const;
    [[nodiscard]] Color currentTitleColor() const;
    [[nodiscard]] std::optional<Image> currentImage() const;

    // The ring drawn inside the bounds while the button has the keyboard's focus.
    [[nodiscard]] Color focusRingColor() const { return m_focusRingColor; }
    void setFocusRingColor(Color color);

    [[nodiscard]] Font titleFont() const { return m_titleFont; }
    void setTitleFont(Font font);
    // Below 1, a title too wide for the bounds takes a smaller size, down to this fraction of
    // the title font's, before it is shortened with an ellipsis.
    [[nodiscard]] double minimumTitleScaleFactor() const { return m_minimumTitleScaleFactor; }
    void setMinimumTitleScaleFactor(double factor);
    // The font the current title is drawn with in the current bounds.
    [[nodiscard]] Font fittedTitleFont() const;
    // Whether the current title is drawn shortened, or taller than the bounds.
    [[nodiscard]] bool isTitleShortened() const;
    [[nodiscard]] bool doesTitleOverflow() const;

    // Where the image and the title go, in bounds coordinates (empty rects when absent).
    [[nodiscard]] Rect imageRect() const;
    [[nodiscard]] Rect titleRect() const;

    [[nodiscard]] std::optional<Size> intrinsicContentSize() const override;
    void draw(GraphicsContext& context, Rect rect) override;

  protected:
    void stateDidChange() override;
    void tintColorDidChange() override;

  private:
    struct StateImage {
        Image image;
        ImageRenderingMode mode;
    };
    template <class T>
    static const T* lookup(const std::map<ControlState, T>& values, ControlState state);
    [[nodiscard]] std::optional<StateImage> currentStateImage() const;
    [[nodiscard]] Size titleSize() const;
    [[nodiscard]] Size titleSize(const Font& font) const;
    [[nodiscard]] double titleRoom() const;
    [[nodiscard]] double contentAlpha() const;

    std::map<ControlState, std::string> m_titles;
    std::map<ControlState, Color> m_titleColors;
    std::map<ControlState, StateImage> m_images;
    Font m_titleFont = Font::system(15);
    Color m_focusRingColor = Color::rgb8(0, 122, 255);
    double m_minimumTitleScaleFactor = 1;
};

} // namespace kit
