#pragma once

#include <memory>
#include <optional>
#include <vector>

namespace kit {

class Timer;
class Window;

// One turn of the application loop, on the main thread, in this order: the main queue's
// work, due timers, the animation step (completions), the layout pass of the key window, and
// a redraw when something changed or an animation moves. A backend calls `runOnce` and then
// sleeps until `nextWakeTime` (or input, or work posted to the main queue).
class RunLoop {
  public:
    [[nodiscard]] static RunLoop& main();

    void addTimer(std::shared_ptr<Timer> timer);

    // Runs one turn at the current Clock time. Returns true when the window must be drawn:
    // its interface changed, an animation moves, or a video view shows a new frame.
    bool runOnce();
    // Whether the last turn found the interface changed or moving; false when only video
    // frames are new, which a backend composes without drawing the interface again.
    [[nodiscard]] bool interfaceChanged() const { return m_interfaceChanged; }
    // When the next timer or animation needs a turn; `now` means at the next frame, none
    // means nothing is scheduled (sleep until input or posted work).
    [[nodiscard]] std::optional<double> nextWakeTime() const;

    // True when a turn now would have something to do beyond redrawing a moving animation:
    // queued work, a due timer, or a due animation completion.
    [[nodiscard]] bool hasDueWork() const;

    [[nodiscard]] std::size_t timerCount() const { return m_timers.size(); }

  private:
    std::vector<std::shared_ptr<Timer>> m_timers;
    bool m_interfaceChanged = false;
};

} // namespace kit
