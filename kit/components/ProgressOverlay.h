#pragma once

#include "kit/ui/View.h"

#include <memory>
#include <string>

namespace kit {

class Timer;
class Window;

// A full-window view that shows progress (an indeterminate spinner), an error or a success (a
// mark with a status text) and takes every touch while it is in a window, so nothing beneath it can
// be tapped. Main thread only.
class ProgressOverlay : public View {
  public:
    enum class Mode { progress, error, success };

    ProgressOverlay();
    ~ProgressOverlay() override;
    [[nodiscard]] static std::shared_ptr<ProgressOverlay> create();

    // Puts the overlay on top of `window`'s views, filling it, in the given mode. Showing
    // again while shown changes the mode and text and brings it to the front.
    void show(Window& window, Mode mode, std::string status = {});
    // Takes the overlay out of its window.
    void dismiss();

    [[nodiscard]] bool isShowing() const { return superview() != nullptr; }
    [[nodiscard]] Mode mode() const { return m_mode; }
    [[nodiscard]] const std::string& status() const { return m_status; }
    // The spinner's turn, 0...1, advanced by a timer while progress shows.
    [[nodiscard]] double spinnerPhase() const { return m_phase; }

    void layoutSubviews() override;
    void draw(GraphicsContext& context, Rect rect) override;
    [[nodiscard]] View* hitTest(Point point) override;
    [[nodiscard]] bool blocksInputBeneath() const override { return true; }
    [[nodiscard]] bool cachesDrawing() const override { return false; }

  private:
    void startSpinner();
    void stopSpinner();
    [[nodiscard]] Rect panelRect() const;

    Mode m_mode = Mode::progress;
    std::string m_status;
    double m_phase = 0;
    std::shared_ptr<Timer> m_spinnerTimer;
};

} // namespace kit
