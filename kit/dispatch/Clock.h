#pragma once

#include <atomic>
#include <memory>

namespace kit {

// The one source of time for animations and timers, in seconds from an arbitrary start.
// The app uses the steady clock; tests install a ManualClock and advance it.
class Clock {
  public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual double now() const = 0;

    // The clock in use. Set it before any animation starts; main thread only.
    [[nodiscard]] static Clock& current();
    static void setCurrent(std::shared_ptr<Clock> clock);
};

class SteadyClock final : public Clock {
  public:
    [[nodiscard]] double now() const override;
};

// A clock that moves only when told. Safe to read from any thread.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(double start = 0) : m_now(start) {}
    [[nodiscard]] double now() const override { return m_now.load(); }
    void advance(double seconds) { m_now.store(m_now.load() + seconds); }
    void set(double seconds) { m_now.store(seconds); }

  private:
    std::atomic<double> m_now;
};

} // namespace kit
