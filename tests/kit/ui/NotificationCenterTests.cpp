/*
 * Checks NotificationCenter delivery. Observers of a name run in the order they were added, and an
 * optional sender pointer filters posts by identity. An observer tied to a shared_ptr is held
 * weakly, removal during a post takes effect at once, a callback may post again, and concurrent
 * posts from several threads all arrive.
 */
#include "kit/ui/NotificationCenter.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kit;

TEST(NotificationCenter, DeliversToObserversOfTheNameInTheOrderAdded) {
    NotificationCenter center;
    std::vector<std::string> calls;
    center.addObserver("A", [&](const Notification& n) { calls.push_back("first " + n.name); });
    center.addObserver("B", [&](const Notification&) { calls.push_back("other"); });
    center.addObserver("A", [&](const Notification&) { calls.push_back("second"); });
    center.post("A");
    EXPECT_EQ(calls, (std::vector<std::string>{"first A", "second"}));
}

TEST(NotificationCenter, FiltersBySenderWhenOneIsGiven) {
    NotificationCenter center;
    int one = 0, two = 0;
    int fromOne = 0, fromAny = 0;
    // The observer given &one hears only posts from that sender, while the one with no sender
    // hears both.
    center.addObserver(
        "N", [&](const Notification&) { ++fromOne; }, &one);
    center.addObserver("N", [&](const Notification&) { ++fromAny; });
    center.post("N", &two);
    center.post("N", &one);
    EXPECT_EQ(fromOne, 1);
    EXPECT_EQ(fromAny, 2);
}

TEST(NotificationCenter, NeverKeepsOrCallsAnObserverThatIsGone) {
    NotificationCenter center;
    auto observer = std::make_shared<int>(0);
    int calls = 0;
    // The centre may hold this observer only weakly: use_count stays 1, and once it is reset the
    // callback is skipped.
    center.addObserver(observer, "N", [&](const Notification&) { ++calls; });
    center.post("N");
    EXPECT_EQ(observer.use_count(), 1);
    observer.reset();
    center.post("N");
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, RemovedObserverIsNotCalledEvenLaterInTheSamePost) {
    NotificationCenter center;
    int calls = 0;
    // Declared before both observers, so the first callback, capturing by reference, sees the
    // token assigned on the next line.
    NotificationCenter::Token second = 0;
    center.addObserver("N", [&](const Notification&) { center.removeObserver(second); });
    second = center.addObserver("N", [&](const Notification&) { ++calls; });
    center.post("N");
    EXPECT_EQ(calls, 0);
    // An observer may post from its callback without a deadlock.
    int nested = 0;
    center.addObserver("outer", [&](const Notification&) { center.post("inner"); });
    center.addObserver("inner", [&](const Notification&) { ++nested; });
    center.post("outer");
    EXPECT_EQ(nested, 1);
}

TEST(NotificationCenter, PostsFromSeveralThreadsReachEveryObserver) {
    NotificationCenter center;
    // Atomic because four threads increment it at once; 4 threads times 100 posts gives 400.
    std::atomic<int> calls = 0;
    center.addObserver("N", [&](const Notification&) { ++calls; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                center.post("N");
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(calls.load(), 400);
}
