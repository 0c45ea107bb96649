/*
 * Keeps one shared clock for the process, starting as a steady clock; setCurrent swaps it and
 * ignores null.
 */
#include "kit/dispatch/Clock.h"

#include <chrono>

namespace kit {

namespace {
std::shared_ptr<Clock>& currentClock() {
    static std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
    return clock;
}
} // namespace

Clock& Clock::current() {
    return *currentClock();
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
    if (clock)
        currentClock() = std::move(clock);
}

double SteadyClock::now() const {
    using namespace std::chrono;
    // Seconds since the steady clock's epoch, kept fractional as a double.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace kit
