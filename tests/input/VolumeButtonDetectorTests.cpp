#include "input/VolumeButtonDetector.h"
#include "kit/platform/VolumeButtonObserver.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace prisel;
using kit::VolumeButtonObserver;

TEST(VolumeButtonDetector, ReportsUpAsTrueAndDownAsFalseWhileRunning) {
    auto detector = VolumeButtonDetector::create();
    std::vector<bool> presses;
    detector->onDetect = [&](bool up) { presses.push_back(up); };
    VolumeButtonObserver::deliverPress(true);
    EXPECT_TRUE(presses.empty());
    detector->start();
    EXPECT_TRUE(detector->handler()->isStarted());
    VolumeButtonObserver::deliverPress(true);
    VolumeButtonObserver::deliverPress(false);
    detector->stop();
    VolumeButtonObserver::deliverPress(true);
    EXPECT_EQ(presses, (std::vector<bool>{true, false}));
}

TEST(VolumeButtonDetector, StartAndStopReachTheObserverOnlyOnAChangeOfState) {
    auto detector = VolumeButtonDetector::create();
    const auto& observer = detector->handler();

    // The observer started behind the detector's back stays started: a stop of a detector that
    // never ran does not reach it.
    observer->start(true);
    detector->stop();
    EXPECT_TRUE(observer->isStarted());
    observer->stop();

    // A second start is ignored: the observer stopped behind its back stays stopped.
    detector->start();
    observer->stop();
    detector->start();
    EXPECT_FALSE(observer->isStarted());
    EXPECT_TRUE(detector->isRunning());

    detector->stop();
    detector->start();
    EXPECT_TRUE(observer->isStarted());
    EXPECT_TRUE(detector->isRunning());
    detector->stop();
}

TEST(VolumeButtonDetector, UnassignedReactionAndDestroyedDetectorIgnorePresses) {
    auto observer = VolumeButtonObserver::create();
    std::weak_ptr<VolumeButtonDetector> gone;
    int heard = 0;
    {
        auto detector = VolumeButtonDetector::create(observer);
        gone = detector;
        detector->start();
        EXPECT_TRUE(VolumeButtonObserver::deliverPress(true)); // heard, and nothing happens
        detector->onDetect = [&heard](bool) { ++heard; };
    }
    // The observer outlives the detector here; its callbacks hold the detector weakly, so the
    // detector is gone and a press reaches nothing.
    EXPECT_TRUE(gone.expired());
    EXPECT_TRUE(observer->isStarted());
    VolumeButtonObserver::deliverPress(false);
    VolumeButtonObserver::deliverPress(true);
    EXPECT_EQ(heard, 0);
    observer->stop();
}
