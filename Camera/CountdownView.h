#pragma once

#include "kit/core/Color.h"
#include "kit/ui/View.h"

#include <optional>
#include <string>

namespace prisel {

// The countdown of a timed shutter run, laid over the shutter button: a dark disc with the
// whole seconds left in its middle and a ring round its edge that empties clockwise from the
// top as the wait runs out. Hidden while no run waits. It takes no touches, so a tap on it
// reaches the shutter beneath. Main thread only.
class CountdownView final : public kit::View {
  public:
    CountdownView();

    // Shows the countdown: `secondsLeft` (rounded up on the face) and the share of the wait
    // still to go, 0...1. None hides it.
    void setCountdown(std::optional<double> secondsLeft, double fractionLeft);

    // The text on the face ("3"), empty while hidden.
    [[nodiscard]] const std::string& text() const { return m_text; }
    [[nodiscard]] double fractionLeft() const { return m_fractionLeft; }
    void setRingColor(kit::Color color);

    void draw(kit::GraphicsContext& context, kit::Rect rect) override;

  private:
    std::string m_text;
    double m_fractionLeft = 0;
    kit::Color m_ringColor = kit::Color::white();
};

} // namespace prisel
