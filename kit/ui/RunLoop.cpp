/*
 * Runs one turn of the main-thread loop. `runOnce` drains the main dispatch queue, fires due
 * timers, steps the shared animation engine and lays out the key window, recording whether the
 * interface changed. `hasDueWork` and `nextWakeTime` read the same timer list and animation engine
 * without changing them, so a backend can choose between turning again at once and sleeping.
 * Timers stay in `m_timers` until they become invalid, and `runOnce` prunes them only after
 * firing.
 */
#include "kit/ui/RunLoop.h"

#include "kit/dispatch/Clock.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/ui/AnimationEngine.h"
#include "kit/ui/Application.h"
#include "kit/ui/Timer.h"
#include "kit/ui/Window.h"

#include <algorithm>

namespace kit {

RunLoop& RunLoop::main() {
    // Never deleted, so the loop stays usable even while static objects are destroyed at exit.
    static auto* loop = new RunLoop();
    return *loop;
}

void RunLoop::addTimer(std::shared_ptr<Timer> timer) {
    if (timer)
        m_timers.push_back(std::move(timer));
}

bool RunLoop::runOnce() {
    DispatchQueue::main().drain();

    const double now = Clock::current().now();
    // Timers due now, earliest first; timers added by callbacks wait for the next turn.
    auto due = m_timers;
    std::erase_if(due, [now](const auto& t) { return !t->isValid() || t->fireTime() > now; });
    std::sort(due.begin(), due.end(),
              [](const auto& a, const auto& b) { return a->fireTime() < b->fireTime(); });
    for (const auto& timer : due)
        timer->fire(now);
    // Pruning happens after every due timer has fired, so a timer invalidated by any callback in
    // this turn is dropped here. A timer that is still valid stays for a later turn.
    std::erase_if(m_timers, [](const auto& t) { return !t->isValid(); });

    auto& animations = AnimationEngine::shared();
    // Read before `step`, so an animation that ends during this step still counts as moving and
    // its last frame is drawn.
    const bool moving = animations.isMoving(now);
    animations.step(now);

    Window* window = Application::shared().keyWindow();
    // Reset before the early return, so a turn without a key window reports no change.
    m_interfaceChanged = false;
    if (!window)
        return false;
    window->layoutTree();
    m_interfaceChanged = window->needsRender() || moving;
    return m_interfaceChanged || window->needsVideoPresent();
}

bool RunLoop::hasDueWork() const {
    if (DispatchQueue::main().pendingCount() > 0)
        return true;
    const double now = Clock::current().now();
    for (const auto& timer : m_timers)
        if (timer->isValid() && timer->fireTime() <= now)
            return true;
    return AnimationEngine::shared().hasDueWork(now);
}

std::optional<double> RunLoop::nextWakeTime() const {
    const double now = Clock::current().now();
    std::optional<double> next = AnimationEngine::shared().nextEventTime(now);
    for (const auto& timer : m_timers)
        if (timer->isValid())
            next = next ? std::min(*next, timer->fireTime()) : timer->fireTime();
    // A wake time already past is raised to `now`, which means turn again at the next frame.
    if (next)
        next = std::max(*next, now);
    return next;
}

} // namespace kit
