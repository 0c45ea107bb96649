/*
 * Runs a timed shutter sequence on two kit timers: a repeating tick for the countdown and a
 * one-shot fire timer re-armed for each pass. Due times count from the start, so slow handling of
 * one pass does not push the later ones back. After each fire the next pass is scheduled only once
 * passCompleted arrives.
 */
#include "Camera/ShutterTimer.h"

#include "kit/dispatch/Clock.h"
#include "kit/ui/Timer.h"

#include <algorithm>

namespace prisel {

namespace {

// How often the countdown redraws while a run waits.
constexpr double tickInterval = 1.0 / 30;

double now() {
    return kit::Clock::current().now();
}

} // namespace

ShutterTimer::~ShutterTimer() {
    stopTimers();
}

void ShutterTimer::start(const Settings& settings, int passes) {
    stopTimers();
    m_settings = settings;
    m_settings.startDelay = std::max(0.0, m_settings.startDelay);
    m_settings.captureInterval = std::max(0.0, m_settings.captureInterval);
    // Negative settings become zero. With no interval at most one pass is taken: three passes at
    // interval 2 stay three, at interval 0 they become one.
    m_passesLeft = m_settings.captureInterval > 0 ? std::max(0, passes) : std::min(1, passes);
    m_fired = 0;
    m_awaitingCompletion = false;
    m_startTime = now();
    if (!isRunning())
        return;
    schedule();
    // The tick block captures this; stopTimers, which the destructor also runs, invalidates the
    // timer.
    m_tickTimer = kit::Timer::scheduled(tickInterval, true, [this](kit::Timer&) {
        if (onTick)
            onTick();
    });
    if (onTick)
        onTick();
}

void ShutterTimer::cancel() {
    const bool wasRunning = isRunning();
    stopTimers();
    m_passesLeft = 0;
    m_awaitingCompletion = false;
    // The owner hears a tick only when a run was actually ended.
    if (wasRunning && onTick)
        onTick();
}

void ShutterTimer::passCompleted() {
    // A call outside a wait for completion is ignored, so a repeated call cannot schedule an extra
    // pass.
    if (!m_awaitingCompletion)
        return;
    m_awaitingCompletion = false;
    if (isRunning())
        schedule();
}

double ShutterTimer::dueTime() const {
    // Example: a start at 10 s with delay 3 and interval 2 puts the passes at 13, 15 and 17.
    return m_startTime + m_settings.startDelay + m_fired * m_settings.captureInterval;
}

std::optional<double> ShutterTimer::secondsLeft() const {
    if (!isRunning())
        return std::nullopt;
    return std::max(0.0, dueTime() - now());
}

double ShutterTimer::fractionLeft() const {
    if (!isRunning())
        return 0;
    // The first wait is the start delay and later ones the interval, so the share restarts from 1
    // for each pass.
    const double wait = m_fired == 0 ? m_settings.startDelay : m_settings.captureInterval;
    if (wait <= 0)
        return 0;
    return std::clamp((dueTime() - now()) / wait, 0.0, 1.0);
}

void ShutterTimer::schedule() {
    if (m_fireTimer)
        m_fireTimer->invalidate();
    // A due time already past gives a zero delay, so a late pass fires at once.
    m_fireTimer = kit::Timer::scheduled(std::max(0.0, dueTime() - now()), false,
                                        [this](kit::Timer&) { fire(); });
}

void ShutterTimer::fire() {
    // The one-shot timer has fired, so its handle is dropped without invalidating it.
    m_fireTimer.reset();
    if (!isRunning())
        return;
    --m_passesLeft;
    ++m_fired;
    // The next schedule waits on this flag until passCompleted.
    m_awaitingCompletion = true;
    if (!isRunning())
        stopTimers();
    // The owner may answer passCompleted() or cancel() from inside onFire; the state above is
    // already that of the next wait.
    if (onFire)
        onFire();
    if (onTick)
        onTick();
}

void ShutterTimer::stopTimers() {
    if (m_fireTimer)
        m_fireTimer->invalidate();
    m_fireTimer.reset();
    if (m_tickTimer)
        m_tickTimer->invalidate();
    m_tickTimer.reset();
}

} // namespace prisel
