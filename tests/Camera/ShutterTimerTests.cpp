/*
 * Tests the shutter timer's schedule on a manual clock: the first pass fires after the start delay
 * and later ones an interval apart. Each pass fires only once the previous one is reported
 * complete, and the tests also check the countdown, cancel, restart and destruction. TimedRun
 * stands in for both the run loop and the timer's owner. It advances time a millisecond at a time
 * and runs one loop turn per step. It records each fire time and calls passCompleted either at
 * once or after a set delay.
 */
#include "Camera/ShutterTimer.h"
#include "kit/ui/RunLoop.h"
#include "tests/support/ManualTime.h"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using prisel::ShutterTimer;
using testsupport::ManualTime;

namespace {

// Drives a ShutterTimer on a manual clock in steps of one millisecond, as a run loop would,
// and records when each pass fires. The owner answers each pass `answerAfter` seconds after
// it fired (the capture's round trip).
struct TimedRun {
    // Starts at zero, so expected fire times read as seconds from start.
    ManualTime time{0};
    ShutterTimer timer;
    std::vector<double> fired;
    int ticks = 0;
    double answerAfter = 0;
    std::optional<double> answerAt;

    TimedRun() {
        // Drains work left on the shared main run loop by earlier tests, so their timers cannot
        // fire into this one.
        kit::RunLoop::main().runOnce(); // work left by earlier tests
        timer.onFire = [this] {
            fired.push_back(time.now());
            // With no answer delay the pass completes inside onFire itself, so the timer must
            // accept passCompleted from within its own callback.
            if (answerAfter == 0)
                timer.passCompleted();
            else
                answerAt = time.now() + answerAfter;
        };
        timer.onTick = [this] { ++ticks; };
    }
    void runUntil(double end) {
        // The 1e-9 slack keeps floating error from adding one extra step past the end.
        while (time.now() < end - 1e-9) {
            // Rounds to whole milliseconds so repeated additions of 0.001 do not drift: after 1500
            // steps the clock reads 1.5, not a value just short of it.
            time.set(std::round((time.now() + 0.001) * 1000) / 1000);
            // The answer is given before the loop turn, so a pass due in the same millisecond
            // already sees the previous one complete.
            if (answerAt && time.now() >= *answerAt - 1e-9) {
                answerAt.reset();
                timer.passCompleted();
            }
            kit::RunLoop::main().runOnce();
        }
    }
};

// The 1.5 ms tolerance covers the one-millisecond step: a pass fires on the first step at or after
// its due time.
void expectTimes(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size()) << testing::PrintToString(actual);
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], 0.0015) << "pass " << i;
}

} // namespace

TEST(ShutterTimer, PassesFireAfterTheDelayThenTheIntervalApart) {
    struct Case {
        const char* name;
        ShutterTimer::Settings settings;
        int passes;
        std::vector<double> expected;
    };
    // Settings are {delay, interval}. With no interval only one pass fires however many are asked
    // for, and with no delay the first fires on the first loop turn.
    const Case cases[] = {
        {"delay only: one pass per press", {3, 0}, 3, {3}},
        {"interval only: the first at once", {0, 0.5}, 3, {0, 0.5, 1}},
        {"delay and interval", {10, 2}, 2, {10, 12}},
        {"one pass left", {3, 1}, 1, {3}},
        {"nothing left", {3, 1}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedRun run;
        run.timer.start(c.settings, c.passes);
        // start must never fire synchronously, even with no delay.
        EXPECT_TRUE(run.fired.empty()) << "nothing fires inside start()";
        EXPECT_EQ(run.timer.isRunning(), c.passes > 0);
        run.runUntil(20);
        expectTimes(run.fired, c.expected);
        EXPECT_FALSE(run.timer.isRunning());
        EXPECT_FALSE(run.timer.secondsLeft());
    }
    // isTimed is true when either the delay or the interval is non-zero.
    EXPECT_FALSE(ShutterTimer::isTimed({0, 0}));
    EXPECT_TRUE(ShutterTimer::isTimed({3, 0}));
    EXPECT_TRUE(ShutterTimer::isTimed({0, 0.5}));
}

// Trace: the pass at 0 is answered at 1.6, so the pass due at 1 waits and fires at 1.6, answered
// 0.2 later at 1.8. The third keeps its slot at 2 because slots count from the start, not from the
// late pass.
TEST(ShutterTimer, ALatePassFiresWhenTheOneBeforeComesBackAndTheGridHolds) {
    TimedRun run;
    run.answerAfter = 1.6; // the first capture is slow; later ones too, but within the grid
    run.timer.start({0, 1}, 3);
    run.runUntil(1.5);
    // The first answer is already fixed for 1.6, so only later passes use the shorter round trip.
    run.answerAfter = 0.2;
    run.runUntil(10);
    // Due at 0, 1 and 2: the second waits for the first's answer at 1.6, the third keeps 2.
    expectTimes(run.fired, {0, 1.6, 2});
}

// fractionLeft is the share of the current wait still to run: at 1.2, 1.8 of the 3-second delay is
// left, so 0.6. At 3.5, 1.5 of the 2-second interval is left, so 0.75.
TEST(ShutterTimer, CountdownShowsTheSecondsAndTheShareOfTheWaitLeft) {
    TimedRun run;
    run.timer.start({3, 2}, 2);
    ASSERT_TRUE(run.timer.secondsLeft());
    EXPECT_DOUBLE_EQ(*run.timer.secondsLeft(), 3);
    EXPECT_DOUBLE_EQ(run.timer.fractionLeft(), 1);
    run.runUntil(1.2);
    EXPECT_NEAR(*run.timer.secondsLeft(), 1.8, 1e-9);
    EXPECT_NEAR(run.timer.fractionLeft(), 0.6, 1e-9);
    // At least 30 ticks in 1.2 seconds means a redraw at least every 40 ms while counting down.
    EXPECT_GE(run.ticks, 30) << "the countdown redraws while it runs";
    run.runUntil(3.5); // the first pass fired at 3; now the interval's wait
    EXPECT_NEAR(*run.timer.secondsLeft(), 1.5, 1e-9);
    EXPECT_NEAR(run.timer.fractionLeft(), 0.75, 1e-9);
    run.runUntil(5);
    // The second and last pass fired at 5, so no wait remains.
    EXPECT_FALSE(run.timer.secondsLeft());
    EXPECT_EQ(run.timer.fractionLeft(), 0);
    const int ticks = run.ticks;
    run.runUntil(6);
    EXPECT_EQ(run.ticks, ticks) << "no redraws once the run is over";
}

// In the last case, passes fire at 2 and 3 and are answered 0.1 s later. Cancelling at 3.05, while
// the second is out, means its answer at 3.1 must not start the third at 4.
TEST(ShutterTimer, CancelledMidwayNothingMoreFires) {
    struct Case {
        const char* name;
        double cancelAt;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"during the delay", 1, {}},
        {"after the first pass", 2.5, {2}},
        {"while a pass is out", 3.05, {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedRun run;
        run.answerAfter = 0.1;
        run.timer.start({2, 1}, 3);
        run.runUntil(c.cancelAt);
        run.timer.cancel();
        EXPECT_FALSE(run.timer.isRunning());
        EXPECT_FALSE(run.timer.secondsLeft());
        run.runUntil(10);
        expectTimes(run.fired, c.expected);
    }
}

// The restart drops the first run's schedule: the new 0.5-second delay counts from 1, and with no
// interval only the one pass at 1.5 fires.
TEST(ShutterTimer, StartingAgainReplacesTheRun) {
    TimedRun run;
    run.timer.start({3, 1}, 3);
    run.runUntil(1);
    run.timer.start({0.5, 0}, 3);
    run.runUntil(10);
    expectTimes(run.fired, {1.5});
}

// The timer is destroyed while armed. Five seconds of loop turns cover its delay and both
// intervals, so any scheduled work that outlived it would show as a fire.
TEST(ShutterTimer, DestroyedWhileRunningLeavesNoTimerBehind) {
    ManualTime time(0);
    int fired = 0;
    {
        ShutterTimer timer;
        timer.onFire = [&] { ++fired; };
        timer.start({1, 1}, 3);
    }
    for (int i = 0; i < 50; ++i) {
        time.advance(0.1);
        kit::RunLoop::main().runOnce();
    }
    EXPECT_EQ(fired, 0);
}
