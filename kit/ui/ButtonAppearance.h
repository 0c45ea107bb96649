#pragma once

#include "kit/core/Color.h"
#include "kit/ui/ControlState.h"
#include "kit/ui/ViewAppearance.h"

#include <optional>

namespace kit {

class Button;

// Values given to every Button made after they are set, on top of View's appearance (reached
// through Button::appearance()). Main thread only.
class ButtonAppearance {
  public:
    void setExclusiveTouch(bool exclusive) { m_view.setExclusiveTouch(exclusive); }
    void setBackgroundColor(std::optional<Color> color) { m_view.setBackgroundColor(color); }
    void setTintColor(std::optional<Color> color) { m_view.setTintColor(color); }
    void setTitleColor(std::optional<Color> color) { m_titleColor = color; }
    void reset() { *this = ButtonAppearance(); }

    void apply(Button& button) const;

  private:
    ViewAppearance m_view;
    std::optional<std::optional<Color>> m_titleColor;
};

} // namespace kit
