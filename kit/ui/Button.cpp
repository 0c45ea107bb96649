/*
 * Draws a button whose title, title colour and image are kept per control state in maps; lookup
 * resolves each one with a fall-back to the normal state. Setters mark the button for redisplay,
 * and for layout too when the content's size can change. The size helpers pick a title font that
 * fits the width left beside the image, then place image and title as one centred group. draw
 * combines dimming for states the button has no look for, a dark fill for a pressed button with no
 * content, and the focus ring.
 */
#include "kit/ui/Button.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/TextMeasure.h"

#include <algorithm>

namespace kit {

namespace {
// Content dims to this alpha while pressed or disabled when the button has no look of its own
// for that state.
constexpr double highlightedAlpha = 0.4;
// The alpha of the black fill laid over the shape of a pressed button that has neither image nor
// title.
constexpr double pressedShade = 0.3;
constexpr double disabledAlpha = 0.35;
// The focus ring: wide enough to see at a glance, inset so that a neighbour or a clipping
// parent never hides it.
constexpr double focusRingWidth = 3;
constexpr double focusRingInset = 2.5;
} // namespace

Button::Button(Rect frame) : Control(frame) {
    // The proxy's values are copied in at construction, so changing the proxy later does not touch
    // buttons that already exist.
    appearance().apply(*this);
}

std::shared_ptr<Button> Button::create(Rect frame) {
    return std::make_shared<Button>(frame);
}

ButtonAppearance& Button::appearance() {
    // One proxy shared by every Button, made on first use.
    static ButtonAppearance proxy;
    return proxy;
}

void ButtonAppearance::apply(Button& button) const {
    m_view.apply(button);
    if (m_titleColor)
        button.setTitleColor(*m_titleColor, ControlState::normal);
}

template <class T>
const T* Button::lookup(const std::map<ControlState, T>& values, ControlState state) {
    // Only an exact key matches, so a combined state with no entry of its own falls back to
    // normal; when normal is unset too, the result is null.
    if (const auto it = values.find(state); it != values.end())
        return &it->second;
    if (const auto it = values.find(ControlState::normal); it != values.end())
        return &it->second;
    return nullptr;
}

void Button::setTitle(std::optional<std::string> title, ControlState state) {
    // Passing nullopt removes the state's own entry, so that state falls back to the normal value
    // again.
    if (title)
        m_titles[state] = std::move(*title);
    else
        m_titles.erase(state);
    setNeedsDisplay();
    setNeedsLayout();
}

std::optional<std::string> Button::title(ControlState state) const {
    if (const auto* t = lookup(m_titles, state))
        return *t;
    return std::nullopt;
}

void Button::setTitleColor(std::optional<Color> color, ControlState state) {
    if (color)
        m_titleColors[state] = *color;
    else
        m_titleColors.erase(state);
    setNeedsDisplay();
}

std::optional<Color> Button::titleColor(ControlState state) const {
    if (const auto* c = lookup(m_titleColors, state))
        return *c;
    return std::nullopt;
}

void Button::setImage(std::optional<Image> image, ControlState state, ImageRenderingMode mode) {
    if (image)
        m_images[state] = StateImage{std::move(*image), mode};
    else
        m_images.erase(state);
    setNeedsDisplay();
    setNeedsLayout();
}

std::optional<Image> Button::image(ControlState state) const {
    if (const auto* i = lookup(m_images, state))
        return i->image;
    return std::nullopt;
}

ImageRenderingMode Button::imageRenderingMode(ControlState state) const {
    if (const auto* i = lookup(m_images, state))
        return i->mode;
    return ImageRenderingMode::automatic;
}

std::optional<std::string> Button::currentTitle() const {
    return title(state());
}

Color Button::currentTitleColor() const {
    return titleColor(state()).value_or(tintColor());
}

std::optional<Image> Button::currentImage() const {
    return image(state());
}

std::optional<Button::StateImage> Button::currentStateImage() const {
    if (const auto* i = lookup(m_images, state()))
        return *i;
    return std::nullopt;
}

void Button::setFocusRingColor(Color color) {
    m_focusRingColor = color;
    setNeedsDisplay();
}

void Button::setTitleFont(Font font) {
    m_titleFont = font;
    setNeedsDisplay();
    setNeedsLayout();
}

void Button::setMinimumTitleScaleFactor(double factor) {
    // Limited to 0.1…1: for example 0 becomes 0.1 and 2 becomes 1.
    m_minimumTitleScaleFactor = std::clamp(factor, 0.1, 1.0);
    setNeedsDisplay();
}

Size Button::titleSize(const Font& font) const {
    const auto text = currentTitle();
    if (!text || text->empty())
        return {};
    return measureText(*text, font, 0, 1);
}

Size Button::titleSize() const {
    return titleSize(fittedTitleFont());
}

double Button::titleRoom() const {
    const auto image = currentImage();
    // The width left for the title beside the image, never negative.
    return std::max(0.0, bounds().width() - (image ? image->size().width : 0));
}

Font Button::fittedTitleFont() const {
    // At factor 1 no fitting is done, and the title is shortened straight away.
    if (m_minimumTitleScaleFactor >= 1)
        return m_titleFont;
    const double room = titleRoom();
    const double floor = m_titleFont.size * m_minimumTitleScaleFactor;
    // Half-point steps: finer ones change nothing a reader sees.
    for (Font font = m_titleFont; font.size > floor; font.size -= 0.5)
        if (titleSize(font).width <= room)
            return font;
    return Font{floor, m_titleFont.weight};
}

bool Button::isTitleShortened() const {
    // Rounding in text measurement is well below half a point.
    return titleSize().width > titleRoom() + 0.5;
}

bool Button::doesTitleOverflow() const {
    return titleSize().height > bounds().height() + 0.5;
}

Rect Button::imageRect() const {
    const auto image = currentImage();
    if (!image)
        return {};
    const Size imageSize = image->size();
    const Size text = titleSize();
    // Image and title are centred together, with the image on the left. Bounds 100 wide, an image
    // 20 wide and text 40 wide give a total of 60, so the image starts at x 20 and the title at x
    // 40.
    const double total = imageSize.width + text.width;
    const Rect b = bounds();
    return {b.midX() - total / 2, b.midY() - imageSize.height / 2, imageSize.width,
            imageSize.height};
}

Rect Button::titleRect() const {
    const Size text = titleSize();
    if (text.isEmpty())
        return {};
    const auto image = currentImage();
    const double imageWidth = image ? image->size().width : 0;
    const Rect b = bounds();
    // Too long a title gets the room there is and an ellipsis.
    const double width = std::min(text.width, std::max(0.0, b.width() - imageWidth));
    const double total = imageWidth + width;
    return {b.midX() - total / 2 + imageWidth, b.midY() - text.height / 2, width, text.height};
}

std::optional<Size> Button::intrinsicContentSize() const {
    const auto image = currentImage();
    const Size imageSize = image ? image->size() : Size{};
    // Measured with the unscaled font, so the size the button asks for does not shrink because of
    // a fitted font.
    const Size text = titleSize(m_titleFont);
    return Size{imageSize.width + text.width, std::max(imageSize.height, text.height)};
}

double Button::contentAlpha() const {
    const ControlState s = state();
    // Disabled is checked first, so a disabled and highlighted button gets disabledAlpha. A button
    // dims only when it has neither a title colour nor an image for that exact state.
    if (contains(s, ControlState::disabled) && !m_titleColors.contains(ControlState::disabled) &&
        !m_images.contains(ControlState::disabled))
        return disabledAlpha;
    if (contains(s, ControlState::highlighted) &&
        !m_titleColors.contains(ControlState::highlighted) &&
        !m_images.contains(ControlState::highlighted))
        return highlightedAlpha;
    return 1;
}

void Button::draw(GraphicsContext& context, Rect) {
    const double alpha = contentAlpha();
    // A button with neither image nor title (a plain disc, such as a shutter) shows its press
    // by darkening its shape instead of dimming content it does not have.
    if (alpha == highlightedAlpha && !currentStateImage() &&
        !(currentTitle() && !currentTitle()->empty())) {
        context.addRoundedRect(bounds(), layer().cornerRadius());
        context.setFillColor(Color::black().withAlpha(pressedShade));
        context.fillPath();
    }
    if (const auto image = currentStateImage()) {
        const Rect r = imageRect();
        // A template image draws only its shape, in the tint colour, with the tint's own alpha
        // scaled by the dimming.
        if (image->mode == ImageRenderingMode::alwaysTemplate) {
            const Color tint = tintColor();
            context.drawImageMask(image->image, r, tint.withAlpha(tint.alpha * alpha));
        } else {
            context.drawImage(image->image, r, alpha);
        }
    }
    if (const auto text = currentTitle(); text && !text->empty()) {
        const Color color = currentTitleColor();
        context.drawText(*text, titleRect(), fittedTitleFont(),
                         color.withAlpha(color.alpha * alpha), TextAlignment::left, 1);
    }
    if (isFocused()) {
        const Rect ring = bounds().insetBy(focusRingInset, focusRingInset);
        if (!ring.isEmpty()) {
            // The ring follows the corner radius shrunk by the inset, but is never sharper than 6.
            // A radius of 10 gives 7.5, and a square button gets 6.
            const double radius = std::max(0.0, layer().cornerRadius() - focusRingInset);
            context.addRoundedRect(ring, std::max(radius, 6.0));
            context.setStrokeColor(m_focusRingColor);
            context.setLineWidth(focusRingWidth);
            context.strokePath();
        }
    }
}

void Button::stateDidChange() {
    // Title, image and alpha all depend on the state, so any state change only needs a redraw.
    setNeedsDisplay();
}

void Button::tintColorDidChange() {
    setNeedsDisplay();
}

} // namespace kit
