/*
 * Checks that concurrentPerform runs each index in [0, count) exactly once before returning,
 * including count 0. It also checks that the call completes when every global pool thread is
 * itself inside a concurrentPerform.
 */
#include "kit/dispatch/ConcurrentPerform.h"
#include "kit/dispatch/DispatchQueue.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace kit;

TEST(ConcurrentPerform, RunsEveryIndexExactlyOnceBeforeReturning) {
    for (const std::size_t count : {0u, 1u, 2u, 7u, 500u}) {
        // Atomic counters because indices may run on several threads at once.
        std::vector<std::atomic<int>> calls(count);
        concurrentPerform(count, [&](std::size_t index) { ++calls[index]; });
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(calls[i].load(), 1) << "index " << i << " of " << count;
    }
}

// Every pool thread waits in a concurrentPerform of its own: the callers do the work.
TEST(ConcurrentPerform, FinishesWhenCalledFromEveryPoolThreadAtOnce) {
    GlobalQueue& pool = DispatchQueue::global();
    const unsigned callers = pool.threadCount();
    std::vector<std::promise<int>> sums(callers);
    for (auto& sum : sums)
        pool.async([&sum] {
            std::atomic<int> total{0};
            concurrentPerform(64, [&](std::size_t index) { total += static_cast<int>(index); });
            sum.set_value(total);
        });
    for (auto& sum : sums) {
        auto result = sum.get_future();
        // A bounded wait turns a deadlock into a failure instead of a hang.
        ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "a caller waits on work nobody takes";
        // 0 + 1 + … + 63 = 2016.
        EXPECT_EQ(result.get(), 64 * 63 / 2);
    }
}
