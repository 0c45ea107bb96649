/*
 * Tests the Device::current() singleton. SensorBench resets the device, installs a claim handler
 * that records each claim and release, and counts orientation-change notifications. The tests
 * cover claim counting, the override that releases the sensor, which readings count and are
 * posted, and orientation names with how pictures show for each. The bench's destructor removes
 * the observer and resets the device again, since the singleton outlives each test.
 */
#include "kit/ui/Device.h"
#include "kit/ui/NotificationCenter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using kit::Device;
using kit::DeviceOrientation;

namespace {

// The device with a recording sensor behind it, as a backend would install one.
struct SensorBench {
    // Each true is a claim of the sensor and each false a release, in the order the device made
    // them.
    std::vector<bool> claims;
    int posts = 0;
    kit::NotificationCenter::Token token;

    SensorBench() {
        Device::current().reset();
        Device::current().setSensorClaimHandler(
            [this](bool claimed) { claims.push_back(claimed); });
        token = kit::NotificationCenter::defaultCenter().addObserver(
            Device::orientationDidChangeNotification,
            [this](const kit::Notification&) { ++posts; });
    }
    ~SensorBench() {
        kit::NotificationCenter::defaultCenter().removeObserver(token);
        Device::current().reset();
    }
};

TEST(Device, TheSensorIsClaimedWhileAnyoneAsksAndNotWhileOverridden) {
    SensorBench b;
    Device& device = Device::current();
    EXPECT_TRUE(b.claims.empty());
    // Two begins make only one claim, so the requests are counted. The claim stays until the count
    // drops to zero.
    device.beginGeneratingOrientationNotifications();
    device.beginGeneratingOrientationNotifications();
    EXPECT_EQ(b.claims, (std::vector<bool>{true}));
    device.endGeneratingOrientationNotifications();
    EXPECT_EQ(b.claims, (std::vector<bool>{true}));
    // An override releases the sensor even while a request is open. Clearing the override claims
    // it again.
    device.setOrientationOverride(DeviceOrientation::rightUp);
    EXPECT_EQ(b.claims, (std::vector<bool>{true, false}));
    device.setOrientationOverride(std::nullopt);
    EXPECT_EQ(b.claims, (std::vector<bool>{true, false, true}));
    device.endGeneratingOrientationNotifications();
    device.endGeneratingOrientationNotifications();
    EXPECT_EQ(b.claims, (std::vector<bool>{true, false, true, false}));
    // Removing the handler of a claimed sensor releases it.
    device.beginGeneratingOrientationNotifications();
    // This begin claims the sensor again (true). Removing the handler then releases it (false),
    // giving six entries.
    device.setSensorClaimHandler({});
    EXPECT_EQ(b.claims, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST(Device, ReadingsCountWhileClaimedAndArePostedOnChangeOnly) {
    SensorBench b;
    Device& device = Device::current();
    // Without a claim, the reading is ignored and the orientation stays normal.
    device.sensorDidReport(DeviceOrientation::leftUp);
    EXPECT_EQ(device.orientation(), DeviceOrientation::normal) << "not claimed";
    device.beginGeneratingOrientationNotifications();
    device.sensorDidReport(DeviceOrientation::leftUp);
    // A repeated reading is not a change, so only one notification is posted.
    device.sensorDidReport(DeviceOrientation::leftUp);
    EXPECT_EQ(device.orientation(), DeviceOrientation::leftUp);
    EXPECT_EQ(b.posts, 1);
    // The override shows at once and is posted as a change. Clearing it brings back the last
    // reading and posts again.
    device.setOrientationOverride(DeviceOrientation::bottomUp);
    EXPECT_EQ(device.orientation(), DeviceOrientation::bottomUp);
    EXPECT_EQ(b.posts, 2);
    device.setOrientationOverride(std::nullopt);
    EXPECT_EQ(device.orientation(), DeviceOrientation::leftUp) << "the last reading again";
    EXPECT_EQ(b.posts, 3);
    // A released sensor's last reading stands until the next claim reads afresh; a sensor
    // that went away takes its reading with it.
    device.endGeneratingOrientationNotifications();
    device.beginGeneratingOrientationNotifications();
    // Ending and beginning again keeps leftUp and posts nothing.
    EXPECT_EQ(device.orientation(), DeviceOrientation::leftUp);
    // The sensor went away, so the orientation falls back to normal and that change is the fourth
    // post.
    device.setSensorClaimHandler({});
    EXPECT_EQ(device.orientation(), DeviceOrientation::normal);
    EXPECT_EQ(b.posts, 4);
}

TEST(Device, OrientationsByNameAndHowTheirPicturesShow) {
    using kit::Orientation;
    const struct {
        const char* name;
        DeviceOrientation orientation;
        Orientation back, front;
    } cases[] = {
        {"normal", DeviceOrientation::normal, Orientation::up, Orientation::up},
        {"left-up", DeviceOrientation::leftUp, Orientation::right, Orientation::left},
        {"right-up", DeviceOrientation::rightUp, Orientation::left, Orientation::right},
        {"bottom-up", DeviceOrientation::bottomUp, Orientation::down, Orientation::down},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kit::deviceOrientationNamed(c.name), c.orientation);
        EXPECT_EQ(kit::nameOf(c.orientation), c.name);
        // The back picture turns opposite to a sideways device. The front picture is mirrored, so
        // for left-up and right-up it turns the other way. Normal and bottom-up are the same for
        // both.
        EXPECT_EQ(kit::pictureOrientation(c.orientation, false), c.back);
        EXPECT_EQ(kit::pictureOrientation(c.orientation, true), c.front);
    }
    // Names must match exactly, with case and hyphen, or the result is nullopt.
    for (const char* other : {"undefined", "", "Normal", "left"})
        EXPECT_EQ(kit::deviceOrientationNamed(other), std::nullopt) << other;
}

} // namespace
