/*
 * Creates timers that the main run loop holds and fires. A repeating timer with a positive
 * interval moves its fire time forward past `now` each time it fires. Any other timer becomes
 * invalid after one firing and lets go of its callback.
 */
#include "kit/ui/Timer.h"

#include "kit/dispatch/Clock.h"
#include "kit/ui/RunLoop.h"

#include <algorithm>
#include <cmath>

namespace kit {

std::shared_ptr<Timer> Timer::scheduled(double interval, bool repeats, Callback callback) {
    interval = std::max(0.0, interval);
    auto timer = std::make_shared<Timer>(interval, repeats, std::move(callback),
                                         Clock::current().now() + interval);
    RunLoop::main().addTimer(timer);
    return timer;
}

Timer::Timer(double interval, bool repeats, Callback callback, double fireTime)
    : m_interval(interval), m_repeats(repeats), m_callback(std::move(callback)),
      m_fireTime(fireTime) {}

void Timer::invalidate() {
    m_valid = false;
    m_callback = nullptr;
}

void Timer::fire(double now) {
    if (!m_valid)
        return;
    if (m_repeats && m_interval > 0) {
        // Missed periods are skipped, not replayed in a burst.
        const double periods = std::floor((now - m_fireTime) / m_interval) + 1;
        // For example, with interval 1, fire time 10 and now 12.5, periods is floor(2.5)+1 = 3, so
        // the next fire time is 13. When now is still before the fire time, max(1.0, …) keeps the
        // step at one full period forward.
        m_fireTime += std::max(1.0, periods) * m_interval;
    } else {
        m_valid = false;
    }
    // Keeps this timer alive while its callback runs, even if the callback releases the last other
    // owner.
    auto self = shared_from_this();
    // The copy runs even if the callback calls invalidate, which clears m_callback. A one-shot
    // timer drops its stored callback before running it.
    auto callback = m_callback;
    if (!m_valid)
        m_callback = nullptr;
    if (callback)
        callback(*this);
}

} // namespace kit
