#pragma once

#include "kit/dispatch/Clock.h"

#include <memory>

namespace testsupport {

// Installs a manual clock at time 0 for the life of the object, then puts a steady clock back.
class ManualClockScope {
  public:
    ManualClockScope() : m_clock(std::make_shared<kit::ManualClock>(0)) {
        kit::Clock::setCurrent(m_clock);
    }
    ~ManualClockScope() { kit::Clock::setCurrent(std::make_shared<kit::SteadyClock>()); }
    ManualClockScope(const ManualClockScope&) = delete;
    ManualClockScope& operator=(const ManualClockScope&) = delete;

    void set(double seconds) { m_clock->set(seconds); }
    [[nodiscard]] kit::ManualClock& clock() { return *m_clock; }

  private:
    std::shared_ptr<kit::ManualClock> m_clock;
};

} // namespace testsupport
