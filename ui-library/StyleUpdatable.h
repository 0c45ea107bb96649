#pragma once

#include <memory>

namespace uilib {

// A screen whose look follows the theme. It provides updateStyle(); observeAndUpdateStyle()
// subscribes it to theme changes and refreshes it once. Main thread only.
class StyleUpdatable {
  public:
    StyleUpdatable() = default;
    virtual ~StyleUpdatable();
    StyleUpdatable(const StyleUpdatable&) = delete;
    StyleUpdatable& operator=(const StyleUpdatable&) = delete;

    // Repaints the screen from the current palette.
    virtual void updateStyle() = 0;

    // The subscription (empty until observeAndUpdateStyle). Dropping or replacing the object
    // ends the subscription, so a destroyed screen is never called.
    [[nodiscard]] std::shared_ptr<void>& updateStyleObserver() { return m_updateStyleObserver; }

    // Subscribes to theme changes (replacing any earlier subscription), then calls
    // updateStyle(). Each theme change then calls updateStyle() while the subscription lives.
    void observeAndUpdateStyle();

  private:
    std::shared_ptr<void> m_updateStyleObserver;
};

} // namespace uilib
