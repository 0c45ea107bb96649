#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace kit {
class Timer;
}

namespace prisel {

// The self-timer and interval of the shutter: one press starts a run that waits the start
// delay, then fires a pass, then fires each further pass the interval after the one before,
// on the kit Clock. The passes are due on a fixed grid (start + delay + k * interval), so a
// late pass does not push the ones after it; a pass whose previous one has not come back yet
// (passCompleted) fires as soon as it does. Main thread only.
class ShutterTimer {
  public:
    struct Settings {
        // Seconds from the press to the first pass.
        double startDelay = 0;
        // Seconds between passes; 0 means the run fires one pass.
        double captureInterval = 0;
    };

    // Fires one pass; the owner answers with passCompleted() once the pass has been handled.
    std::function<void()> onFire;
    // The countdown changed (seconds left, the ring, or the run began or ended): redraw it.
    std::function<void()> onTick;

    ShutterTimer() = default;
    ShutterTimer(const ShutterTimer&) = delete;
    ShutterTimer& operator=(const ShutterTimer&) = delete;
    ~ShutterTimer();

    // Whether a press with these settings starts a run rather than firing at once.
    [[nodiscard]] static bool isTimed(const Settings& settings) {
        return settings.startDelay > 0 || settings.captureInterval > 0;
    }

    // Starts a run of `passes` passes (only the first when the interval is 0), replacing any
    // run in progress. Nothing fires inside this call, even without a delay.
    void start(const Settings& settings, int passes);
    // Ends the run; no further pass fires. Passes already fired are the owner's.
    void cancel();
    // The pass fired last has been handled (or failed); the next may fire when due.
    void passCompleted();

    [[nodiscard]] bool isRunning() const { return m_passesLeft > 0; }
    // Seconds until the next pass fires, or none while no run is waiting for one.
    [[nodiscard]] std::optional<double> secondsLeft() const;
    // The share of the current wait still to go: 1 when the wait begins, 0 when the pass is
    // due; 0 while no run waits.
    [[nodiscard]] double fractionLeft() const;

  private:
    void schedule();
    void fire();
    void stopTimers();
    [[nodiscard]] double dueTime() const;

    Settings m_settings;
    int m_passesLeft = 0;
    int m_fired = 0;
    bool m_awaitingCompletion = false;
    double m_startTime = 0;
    std::shared_ptr<kit::Timer> m_fireTimer;
    // Invalidated when the run ends and by the destructor, so their callbacks never see a
    // destroyed timer.
    std::shared_ptr<kit::Timer> m_tickTimer;
};

} // namespace prisel
