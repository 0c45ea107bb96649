#pragma once

#include "kit/dispatch/Clock.h"

#include <memory>

namespace testsupport {

// Installs a manual clock as the current Clock for the life of the object, then puts a steady
// clock back.
class ManualTime {
  public:
    explicit ManualTime(double start = 1000) : m_clock(std::make_shared<kit::ManualClock>(start)) {
        kit::Clock::setCurrent(m_clock);
    }
    ~ManualTime() { kit::Clock::setCurrent(std::make_shared<kit::SteadyClock>()); }
    ManualTime(const ManualTime&) = delete;
    ManualTime& operator=(const ManualTime&) = delete;

    [[nodiscard]] double now() const { return m_clock->now(); }
    void set(double t) { m_clock->set(t); }
    void advance(double dt) { m_clock->advance(dt); }
    [[nodiscard]] kit::ManualClock& clock() { return *m_clock; }

  private:
    std::shared_ptr<kit::ManualClock> m_clock;
};

} // namespace testsupport
