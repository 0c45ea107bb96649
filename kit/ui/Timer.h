#pragma once

#include <functional>
#include <memory>

namespace kit {

// Work run on the main thread by the run loop once the Clock reaches its fire time, once or
// every `interval` seconds until invalidated. The run loop holds scheduled timers; dropping
// the returned pointer does not stop one (call `invalidate`). Main thread only.
class Timer : public std::enable_shared_from_this<Timer> {
  public:
    using Callback = std::function<void(Timer&)>;

    // Fires `interval` seconds (at least 0) from now on the current Clock.
    static std::shared_ptr<Timer> scheduled(double interval, bool repeats, Callback callback);

    Timer(double interval, bool repeats, Callback callback, double fireTime);

    void invalidate();
    [[nodiscard]] bool isValid() const { return m_valid; }
    [[nodiscard]] double fireTime() const { return m_fireTime; }
    [[nodiscard]] double interval() const { return m_interval; }
    [[nodiscard]] bool repeats() const { return m_repeats; }

    // Runs the callback now if valid; a repeating timer moves to its next fire time past
    // `now`, a one-shot one becomes invalid. Called by the run loop.
    void fire(double now);

  private:
    double m_interval;
    bool m_repeats;
    Callback m_callback;
    double m_fireTime;
    bool m_valid = true;
};

} // namespace kit
