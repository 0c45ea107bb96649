#pragma once

namespace kit {

class View;

// Lays out the subviews of one view during a layout pass. A view that holds one calls
// `layout(view)` from View::updateConstraintsLayout(), which the default layoutSubviews() runs
// before any subclass code that calls the base first. Main thread only.
class LayoutEngine {
  public:
    virtual ~LayoutEngine() = default;
    // Sets the frames of `view`'s descendants from the engine's rules and `view`'s bounds.
    virtual void layout(View& view) = 0;
};

} // namespace kit
