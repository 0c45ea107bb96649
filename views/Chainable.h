#pragma once

#include "kit/core/Color.h"
#include "kit/image/Image.h"
#include "kit/ui/Button.h"
#include "kit/ui/ControlState.h"
#include "kit/ui/View.h"
#include "ui-library/ImageFilters.h"

#include <concepts>
#include <memory>
#include <optional>
#include <string>

namespace prisel {

// The chainable helpers of views and buttons. `chain(view)` wraps the receiver; each helper
// changes it and returns the chain, so calls string together and `view()` gives the receiver:
//   chain(*shutterButton).border(imageIcon).background(appBar);
//   chain(*flipButton).image(flipIcon, imageIcon).background(appBar);
// A state defaults to the normal state. Main thread only.
template <class V> class Chainable {
  public:
    explicit Chainable(V& view) : m_view(view) {}

    // The layer's border colour, then its width (1 unless given).
    Chainable& border(kit::Color color, double width = 1) {
        m_view.layer().setBorderColor(color);
        m_view.layer().setBorderWidth(width);
        return *this;
    }

    Chainable& background(kit::Color color) {
        m_view.setBackgroundColor(color);
        return *this;
    }

    // The image tinted with `tint` and drawn as a template for the state, or no image for the
    // state when there is none; then the button's tint colour, in either case.
    Chainable& image(const std::optional<kit::Image>& image, kit::Color tint,
                     kit::ControlState state =
                         kit::ControlState::normal) requires std::derived_from<V, kit::Button> {
        std::optional<kit::Image> tinted;
        if (image)
            tinted = uilib::imageWithTint(*image, tint);
        m_view.setImage(tinted, state, kit::ImageRenderingMode::alwaysTemplate);
        m_view.setTintColor(tint);
        return *this;
    }

    Chainable& title(std::string text, kit::ControlState state = kit::ControlState::normal) requires
        std::derived_from<V, kit::Button> {
        m_view.setTitle(std::move(text), state);
        return *this;
    }

    Chainable& titleColor(kit::Color color,
                          kit::ControlState state = kit::ControlState::normal) requires
        std::derived_from<V, kit::Button> {
        m_view.setTitleColor(color, state);
        return *this;
    }

    [[nodiscard]] V& view() const { return m_view; }

  private:
    V& m_view;
};

template <class V>
requires std::derived_from<V, kit::View>
[[nodiscard]] Chainable<V> chain(V& view) {
    return Chainable<V>(view);
}

template <class V>
requires std::derived_from<V, kit::View>
[[nodiscard]] Chainable<V> chain(const std::shared_ptr<V>& view) {
    return Chainable<V>(*view);
}

} // namespace prisel
