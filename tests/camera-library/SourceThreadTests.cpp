/*
 * Tests SourceThread, which runs a single function on its own thread and guards its state with a
 * mutex the caller supplies. The helpers, and the run functions before calling markEnded, take
 * that same mutex whenever they touch the thread's state. The first test shows that a second start
 * is refused while a run is active, and that a run which ends itself frees the thread for the next
 * start. The second test shows stop calling the interrupt and wake callbacks, requesting stop
 * through the token, and returning once the run has ended.
 */
#include "camera-library/SourceThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

namespace {

using camlib::SourceThread;

// Long enough that only a hang reaches it.
constexpr auto hang = std::chrono::seconds(30);

// Reads the state under the shared mutex, the same lock the run holds when it calls markEnded.
bool isTakingWork(std::mutex& mutex, const SourceThread& thread) {
    std::lock_guard lock(mutex);
    return thread.isTakingWork();
}

bool hasEnded(std::mutex& mutex, const SourceThread& thread) {
    std::lock_guard lock(mutex);
    return thread.hasEnded();
}

} // namespace

TEST(SourceThread, RunsOneRunAtATimeAndStartsAgainOnceARunEndedByItself) {
    std::mutex mutex;
    SourceThread thread(mutex);
    // A thread that has never run counts as ended and takes no work.
    EXPECT_TRUE(hasEnded(mutex, thread));
    EXPECT_FALSE(isTakingWork(mutex, thread));

    std::promise<void> release;
    std::promise<void> ended;
    std::atomic<int> runs = 0;
    // The run blocks on the shared future until release is set, so the second start below happens
    // while it is still active.
    ASSERT_TRUE(thread.start([&, go = release.get_future().share()](std::stop_token) {
        ++runs;
        go.wait();
        std::lock_guard lock(mutex);
        thread.markEnded();
        ended.set_value();
    }));
    EXPECT_TRUE(isTakingWork(mutex, thread));
    // The refused function never runs, which is why runs is still 1 after the first run ends.
    EXPECT_FALSE(thread.start([&](std::stop_token) { ++runs; }));

    // The run ends by itself, as one whose device went away does.
    release.set_value();
    ASSERT_EQ(ended.get_future().wait_for(hang), std::future_status::ready);
    EXPECT_TRUE(hasEnded(mutex, thread));
    EXPECT_EQ(runs, 1);
    ASSERT_TRUE(thread.start([&](std::stop_token) {
        ++runs;
        std::lock_guard lock(mutex);
        thread.markEnded();
    }));
    // stop accepts null callbacks and returns only after the run has finished, so runs is already
    // 2.
    thread.stop(nullptr, nullptr);
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(hasEnded(mutex, thread));
}

TEST(SourceThread, StopMarksTheRunStoppingAndRousesItThroughTheTokenAndTheWake) {
    std::mutex mutex;
    std::condition_variable wake;
    SourceThread thread(mutex);
    std::promise<void> waiting;
    bool sawStopping = false, sawToken = false, interrupted = false;
    ASSERT_TRUE(thread.start([&](std::stop_token token) {
        // The run holds the mutex while it waits. wait_for releases it, which lets stop lock it to
        // mark the run as stopping.
        std::unique_lock lock(mutex);
        waiting.set_value();
        // Roused by the wake, which comes after the token was asked to stop.
        sawToken = wake.wait_for(lock, hang, [&] { return token.stop_requested(); });
        sawStopping = thread.isStopping();
        thread.markEnded();
    }));
    ASSERT_EQ(waiting.get_future().wait_for(hang), std::future_status::ready);
    thread.stop([&] { interrupted = true; }, [&] { wake.notify_all(); });
    EXPECT_TRUE(interrupted);
    EXPECT_TRUE(sawToken);
    EXPECT_TRUE(sawStopping);
    EXPECT_TRUE(hasEnded(mutex, thread));
    EXPECT_FALSE(isTakingWork(mutex, thread));
}
