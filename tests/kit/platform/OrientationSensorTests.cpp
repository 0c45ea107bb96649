/*
 * Tests OrientationSensor against a dbusmock sensor proxy on a private dbus-daemon bus that the
 * sensor uses as its system bus. Reader collects every reported orientation, and waitForReadings
 * pumps the main queue until enough have arrived or the timeout passes. The fixture skips when
 * either tool is missing, drains leftover main-queue work, and starts a fresh bus for each test.
 * The tests cover claiming and releasing, a service that appears after the sensor, and the silent
 * behaviour when there is no service or no bus.
 */
#include "kit/dispatch/DispatchQueue.h"
#include "kit/platform/OrientationSensor.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/SensorProxyMock.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using kit::DeviceOrientation;
using kit::OrientationSensor;

namespace {

// The single bound for every wait on the bus or the main queue in these tests.
constexpr auto settleTimeout = std::chrono::seconds(20);

// A sensor on the private bus (as its system bus) and the readings it reported.
struct Reader {
    std::vector<DeviceOrientation> readings;
    std::unique_ptr<OrientationSensor> sensor;

    // readings is declared before sensor, so it is built first and destroyed after the sensor
    // whose callback writes into it.
    explicit Reader(const std::string& address)
        : sensor(std::make_unique<OrientationSensor>(
              [this](DeviceOrientation reading) { readings.push_back(reading); }, address)) {}

    // Runs the main queue until `count` readings came.
    bool waitForReadings(std::size_t count) {
        // runUntil returns false when the timeout passes first, which is why callers assert on the
        // result.
        return kit::DispatchQueue::main().runUntil([&] { return readings.size() >= count; },
                                                   settleTimeout);
    }
};

class OrientationSensorOnABus : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::PrivateBus::isAvailable() || !testsupport::SensorProxyMock::isAvailable())
            GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed (scripts/setup "
                            "installs both)";
        // Drained first so work queued by an earlier test cannot add readings to this one.
        kit::DispatchQueue::main().drain();
        ASSERT_TRUE(m_bus.start());
    }

    testsupport::PrivateBus m_bus;
};

TEST_F(OrientationSensorOnABus, AClaimReadsTheOrientationAndFollowsEachChangeUntilReleased) {
    testsupport::SensorProxyMock proxy(m_bus.address());
    ASSERT_TRUE(proxy.start("normal"));
    Reader reader(m_bus.address());
    // Settling before claiming shows the sensor connects to the bus without claiming anything.
    ASSERT_TRUE(reader.sensor->waitUntilSettled(settleTimeout));
    EXPECT_TRUE(reader.sensor->isConnected());
    EXPECT_TRUE(proxy.claimers().empty()) << "nothing is claimed before it is asked for";

    reader.sensor->setClaimed(true);
    // The claim itself yields the proxy's current orientation, "normal", as the first reading.
    ASSERT_TRUE(reader.waitForReadings(1));
    EXPECT_EQ(proxy.claimers().size(), 1u);
    const struct {
        const char* name;
        DeviceOrientation orientation;
    } turns[] = {
        {"left-up", DeviceOrientation::leftUp},
        {"bottom-up", DeviceOrientation::bottomUp},
        {"right-up", DeviceOrientation::rightUp},
        {"normal", DeviceOrientation::normal},
    };
    std::vector<DeviceOrientation> expected{DeviceOrientation::normal};
    // Each turn adds exactly one reading, so the reading count tracks the expected list.
    for (const auto& turn : turns) {
        SCOPED_TRACE(turn.name);
        ASSERT_TRUE(proxy.setOrientation(turn.name));
        expected.push_back(turn.orientation);
        ASSERT_TRUE(reader.waitForReadings(expected.size()));
    }
    // A reading the proxy cannot make is no orientation.
    ASSERT_TRUE(proxy.setOrientation("undefined"));
    ASSERT_TRUE(proxy.setOrientation("left-up"));
    expected.push_back(DeviceOrientation::leftUp);
    ASSERT_TRUE(reader.waitForReadings(expected.size()));
    EXPECT_EQ(reader.readings, expected);

    reader.sensor->setClaimed(false);
    // After the release settles the proxy has no claimers, and the bottom-up change made while
    // released produces no reading.
    ASSERT_TRUE(reader.sensor->waitUntilSettled(settleTimeout));
    EXPECT_TRUE(proxy.claimers().empty());
    ASSERT_TRUE(proxy.setOrientation("bottom-up"));
    // Another claim reads the orientation afresh; nothing came in between.
    reader.sensor->setClaimed(true);
    expected.push_back(DeviceOrientation::bottomUp);
    ASSERT_TRUE(reader.waitForReadings(expected.size()));
    EXPECT_EQ(reader.readings, expected);

    // Ending claimed releases the claim.
    reader.sensor.reset();
    EXPECT_TRUE(proxy.claimers().empty());
}

// The sensor is claimed before any proxy exists and stays quiet; once the proxy starts with
// right-up, exactly that one reading arrives.
TEST_F(OrientationSensorOnABus, AServiceThatStartsLaterIsClaimedWhenItAppears) {
    Reader reader(m_bus.address());
    reader.sensor->setClaimed(true);
    ASSERT_TRUE(reader.sensor->waitUntilSettled(settleTimeout));
    kit::DispatchQueue::main().drain();
    EXPECT_TRUE(reader.readings.empty());

    testsupport::SensorProxyMock proxy(m_bus.address());
    ASSERT_TRUE(proxy.start("right-up"));
    ASSERT_TRUE(reader.waitForReadings(1));
    EXPECT_EQ(reader.readings, (std::vector<DeviceOrientation>{DeviceOrientation::rightUp}));
}

// Without the service, or without a bus at all, a claim and a release do nothing and say
// nothing.
TEST_F(OrientationSensorOnABus, WithoutTheServiceNothingIsReadAndNothingIsSaid) {
    // The first address is a live bus without the proxy, where the sensor connects but reads
    // nothing; the second has no bus, so it never connects.
    for (const std::string& address :
         {m_bus.address(), std::string("unix:path=/nonexistent/bus")}) {
        SCOPED_TRACE(address);
        testing::internal::CaptureStderr();
        std::vector<DeviceOrientation> readings;
        bool connected = false;
        {
            OrientationSensor sensor([&](DeviceOrientation r) { readings.push_back(r); }, address);
            sensor.setClaimed(true);
            sensor.setClaimed(false);
            sensor.setClaimed(true);
            ASSERT_TRUE(sensor.waitUntilSettled(settleTimeout));
            connected = sensor.isConnected();
        }
        // Draining after the sensor is destroyed runs anything it left queued, and still no
        // reading or stderr output may appear.
        kit::DispatchQueue::main().drain();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(readings.empty());
        EXPECT_EQ(connected, address == m_bus.address());
    }
}

} // namespace
