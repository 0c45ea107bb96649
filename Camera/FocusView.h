#pragma once

#include "kit/core/Color.h"
#include "kit/ui/View.h"

namespace prisel {

// The focus indicator: a 75 x 75 point square with rounded corners, a border and four short
// tick marks pointing inwards from the middle of each side, all in the line colour (white).
// It starts invisible (alpha 0) and takes no touches. `animateFocus` pops it in with a quick
// shrink and fades it out after a delay. Made with make_shared: the animations hold it weakly
// and do nothing once it is gone. Main thread only.
class FocusView final : public kit::View {
  public:
    // The fixed look, at the origin; there is no way to give another size.
    FocusView();

    [[nodiscard]] kit::Color lineColor() const { return m_lineColor; }

    // The ticks: one path of four 8-point strokes, line width 1, in the line colour.
    void draw(kit::GraphicsContext& context, kit::Rect rect) override;

    // Shows the indicator and schedules its fade, both timed from this call:
    //   0 to 0.2 s                 alpha 0 to 1, scale 1.5 to 1
    //   hideDelay to hideDelay+0.2 alpha 1 to 0
    // The border takes the line colour. A later call starts the same again from its own time.
    void animateFocus(double hideDelay = 3.0);

  private:
    void setupFocus();

    kit::Color m_lineColor = kit::Color::white();
};

} // namespace prisel
