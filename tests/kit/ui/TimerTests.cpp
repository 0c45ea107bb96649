/*
 * Checks how Timer fires on the main RunLoop under a ManualTime clock that each test sets
 * directly: one-shot timers, repeating timers that fall behind, firing order, and invalidation
 * from inside a callback.
 */
#include "kit/ui/RunLoop.h"
#include "kit/ui/Timer.h"
#include "tests/support/ManualTime.h"

#include <gtest/gtest.h>
#include <vector>

using namespace kit;
using testsupport::ManualTime;

TEST(Timer, OneShotFiresOnceWhenTheClockReachesItsTime) {
    ManualTime time(0);
    RunLoop::main().runOnce(); // completions left by earlier tests
    int fired = 0;
    auto timer = Timer::scheduled(1.5, false, [&](Timer&) { ++fired; });
    // The run loop reports the earliest pending timer's time as its next wake time.
    EXPECT_DOUBLE_EQ(*RunLoop::main().nextWakeTime(), 1.5);
    time.set(1.49);
    RunLoop::main().runOnce();
    EXPECT_EQ(fired, 0);
    time.set(1.5);
    RunLoop::main().runOnce();
    RunLoop::main().runOnce();
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isValid());
    // After the only timer has fired and become invalid, no wake time is left.
    EXPECT_FALSE(RunLoop::main().nextWakeTime());
}

TEST(Timer, RepeatingTimerKeepsItsPeriodAndSkipsMissedOnes) {
    ManualTime time(0);
    std::vector<double> at;
    auto timer = Timer::scheduled(1, true, [&](Timer&) { at.push_back(time.now()); });
    time.set(1);
    RunLoop::main().runOnce();
    time.set(4.5); // three periods late: one call, then back on the grid
    RunLoop::main().runOnce();
    // The next fire lands at 5, the next whole period after 4.5, not 5.5 or 2.
    EXPECT_DOUBLE_EQ(timer->fireTime(), 5);
    time.set(5);
    RunLoop::main().runOnce();
    EXPECT_EQ(at, (std::vector<double>{1, 4.5, 5}));
    timer->invalidate();
    time.set(6);
    RunLoop::main().runOnce();
    EXPECT_EQ(at.size(), 3u);
}

TEST(Timer, FiresInTimeOrderAndMayBeStoppedFromItsCallback) {
    ManualTime time(0);
    std::vector<int> order;
    auto late = Timer::scheduled(2, false, [&](Timer&) { order.push_back(2); });
    auto early = Timer::scheduled(1, true, [&](Timer& t) {
        order.push_back(1);
        t.invalidate();
    });
    // At 3 both timers are due; the earlier one fires first and invalidates itself, so its later
    // repeats never show up.
    time.set(3);
    RunLoop::main().runOnce();
    time.set(4);
    RunLoop::main().runOnce();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}
