/*
 * Checks the process-wide press delivery of VolumeButtonObserver. The static deliverPress() calls
 * a started observer's up or down callback and returns whether the press stops there, which
 * start()'s argument decides. With no started observer it returns false and calls nothing.
 */
#include "kit/platform/VolumeButtonObserver.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kit;

TEST(VolumeButtonObserver, ReportsPressesOnlyWhileStarted) {
    auto observer = VolumeButtonObserver::create();
    std::vector<std::string> presses;
    observer->setVolumeUpCallback([&] { presses.push_back("up"); });
    observer->setVolumeDownCallback([&] { presses.push_back("down"); });
    EXPECT_FALSE(VolumeButtonObserver::deliverPress(true));
    EXPECT_TRUE(presses.empty());
    observer->start(true);
    observer->start(true); // starting twice registers once
    EXPECT_TRUE(VolumeButtonObserver::deliverPress(true));
    EXPECT_TRUE(VolumeButtonObserver::deliverPress(false));
    EXPECT_EQ(presses, (std::vector<std::string>{"up", "down"}));
    observer->stop();
    EXPECT_FALSE(VolumeButtonObserver::deliverPress(true));
    EXPECT_EQ(presses.size(), 2u);
}

TEST(VolumeButtonObserver, StartOptionDecidesWhetherThePressGoesFurther) {
    auto observer = VolumeButtonObserver::create();
    int presses = 0;
    observer->setVolumeUpCallback([&] { ++presses; });
    // Started with false, the callback still runs but deliverPress() returns false, so the press
    // goes further.
    observer->start(false);
    EXPECT_FALSE(VolumeButtonObserver::deliverPress(true));
    EXPECT_EQ(presses, 1);
    observer->stop();
}

TEST(VolumeButtonObserver, ObserverThatIsGoneHearsNothing) {
    int presses = 0;
    {
        auto observer = VolumeButtonObserver::create();
        observer->setVolumeDownCallback([&] { ++presses; });
        observer->start(true);
    }
    // Destroying the started observer unregisters it, so the counter, still alive here, stays
    // untouched.
    EXPECT_FALSE(VolumeButtonObserver::deliverPress(false));
    EXPECT_EQ(presses, 0);
}
