#pragma once

#include "kit/core/Geometry.h"
#include "kit/core/Result.h"
#include "kit/dispatch/Clock.h"
#include "kit/image/Image.h"
#include "kit/ui/ApplicationDelegate.h"
#include "kit/ui/KeyEvent.h"
#include "kit/ui/Renderer.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace kit {

class View;
class Window;

// The application loop without a display, driven by its caller (a test, or a demo run).
// It installs a ManualClock as the current Clock and sets the main screen; each call below
// runs whole turns of the run loop, so queued work, timers, animation completions, layout and
// drawing happen exactly as under a display, only at the caller's pace. The key window is
// considered focused from launch on. Main thread only; one at a time.
class OffscreenBackend {
  public:
    struct Options {
        Size screenSize{390, 844};
        double scale = 2;
        double startTime = 1000; // where the manual clock starts
    };

    OffscreenBackend();
    explicit OffscreenBackend(Options options);
    // Ends the run: clears the application's delegate and key window and the main queue's
    // pending work; the manual clock stays installed.
    ~OffscreenBackend();
    OffscreenBackend(const OffscreenBackend&) = delete;
    OffscreenBackend& operator=(const OffscreenBackend&) = delete;

    // Launches `delegate` (didFinishLaunching), then runs turns until the loop is idle. The
    // did-become-active notification is posted on the first turn after launch.
    bool launch(std::shared_ptr<ApplicationDelegate> delegate,
                const std::optional<LaunchOptions>& options = std::nullopt);

    // One turn of the run loop at the current time; draws when something changed. Returns
    // whether a frame was drawn.
    bool runOnce();
    // Runs turns until no queued work or due event remains at the current time (bounded, so a
    // loop that keeps posting work cannot hang the caller).
    void settle();
    // Moves the clock forward by `seconds` in frames of `frameInterval`, running a turn at
    // every frame (and settling at the end), as a display would.
    void advance(double seconds, double frameInterval = 1.0 / 60);

    // Presses and releases at a point of the key window (points), delivered by hit testing,
    // then settles.
    void tap(Point point);
    // Taps the centre of `view` where the key window shows it, then settles.
    void tap(const View& view);
    // Delivers a key to the volume observers or the key window, then settles.
    void pressKey(const KeyEvent& event);
    // Focus of the (one) window: gaining it posts did-become-active.
    void setFocused(bool focused);
    // The user closes the window (Application::requestTermination), then settles. Whether the
    // application agreed to quit shows in hasQuit().
    void closeWindow();
    // Minimises (false) or restores (true) the (one) window: posts the background and
    // foreground notifications on a change.
    void setVisible(bool visible);

    // Whether the application agreed to quit (Application::requestTermination) and its quit
    // ran: the point where a desktop run would end.
    [[nodiscard]] bool hasQuit() const { return m_quit; }

    [[nodiscard]] Window* window() const;
    [[nodiscard]] ManualClock& clock() { return *m_clock; }
    [[nodiscard]] double scale() const { return m_options.scale; }
    // The last frame drawn, rendering one first if anything changed: the interface composed
    // over the video layers' frames, as a window shows them.
    [[nodiscard]] Image snapshot();
    [[nodiscard]] Result<void> writeScreenshot(const std::filesystem::path& path);
    // Its interface layer and video layers, and the composed frame (see Renderer).
    [[nodiscard]] Renderer& renderer() { return m_renderer; }

  private:
    void draw();

    Options m_options;
    std::shared_ptr<ManualClock> m_clock;
    Renderer m_renderer;
    bool m_focused = false;
    bool m_drawn = false;
    bool m_quit = false;
};

} // namespace kit
