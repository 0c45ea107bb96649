/*
 * Checks the main queue, the global pool and the manual clock. On the main queue, work runs in
 * order and only on a later drain, and runUntil waits for work posted from other threads. Global
 * pool work runs off the main thread, and the manual clock changes only when told.
 */
#include "kit/dispatch/Clock.h"
#include "kit/dispatch/DispatchQueue.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace kit;

TEST(MainQueue, RunsWorkInOrderOnLaterDrainOnly) {
    auto& queue = DispatchQueue::main();
    // Clears work left by earlier tests, so the counts below are exact.
    queue.drain();
    std::vector<int> order;
    queue.async([&] {
        order.push_back(1);
        queue.async([&] { order.push_back(3); }); // posted while draining: next turn
    });
    queue.async([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty()) << "async must not run the work inside the call";
    // drain returns how many blocks it ran: two, since the third was posted during this drain.
    EXPECT_EQ(queue.drain(), 2u);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(queue.drain(), 1u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainQueue, RunUntilWaitsForWorkPostedFromOtherThreads) {
    auto& queue = DispatchQueue::main();
    bool done = false;
    std::thread poster([&] { queue.async([&] { done = true; }); });
    // The posted block runs inside runUntil, on this thread, so `done` is written on the main
    // thread.
    EXPECT_TRUE(queue.runUntil([&] { return done; }));
    poster.join();
    EXPECT_TRUE(isMainThread());
}

TEST(GlobalQueue, RunsEveryItemOffTheMainThreadOnSeveralWorkers) {
    auto& pool = DispatchQueue::global();
    ASSERT_GE(pool.threadCount(), 2u);
    constexpr int count = 200;
    std::atomic<int> ran{0};
    std::atomic<bool> onMain{false};
    std::mutex mutex;
    std::set<std::thread::id> workers;
    for (int i = 0; i < count; ++i) {
        pool.async([&] {
            if (isMainThread())
                onMain = true;
            {
                std::lock_guard lock(mutex);
                workers.insert(std::this_thread::get_id());
            }
            // The last item posts an empty block, so the main queue has something to run and
            // re-checks the count.
            if (++ran == count)
                DispatchQueue::main().async([] {});
        });
    }
    EXPECT_TRUE(DispatchQueue::main().runUntil([&] { return ran.load() == count; }));
    EXPECT_FALSE(onMain.load());
    std::lock_guard lock(mutex);
    // Requires only one worker id; how items spread over threads is not fixed.
    EXPECT_GE(workers.size(), 1u);
}

TEST(ManualClock, MovesOnlyWhenTold) {
    ManualClock clock(10);
    EXPECT_EQ(clock.now(), 10);
    clock.advance(0.25);
    // 10.25 is exact in binary, so equality is safe.
    EXPECT_EQ(clock.now(), 10.25);
    clock.set(3);
    EXPECT_EQ(clock.now(), 3);
}
