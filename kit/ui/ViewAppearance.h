#pragma once

#include "kit/core/Color.h"

#include <optional>

namespace kit {

class View;

// Values given to every View made after they are set (the appearance proxy of View, reached
// through View::appearance()). Unset values leave a new view's defaults alone. Main thread only.
class ViewAppearance {
  public:
    void setExclusiveTouch(bool exclusive) { m_exclusiveTouch = exclusive; }
    void setBackgroundColor(std::optional<Color> color) { m_backgroundColor = color; }
    void setTintColor(std::optional<Color> color) { m_tintColor = color; }
    // Forgets every value set.
    void reset() { *this = ViewAppearance(); }

    // Gives a new view the values set.
    void apply(View& view) const;

  private:
    std::optional<bool> m_exclusiveTouch;
    std::optional<std::optional<Color>> m_backgroundColor;
    std::optional<std::optional<Color>> m_tintColor;
};

} // namespace kit
