#pragma once

// How the phone is held, from iio-sensor-proxy on the system bus (net.hadess.SensorProxy): the
// accelerometer is claimed (ClaimAccelerometer) while the orientation is wanted and released
// (ReleaseAccelerometer) when it is not, and its AccelerometerOrientation property is read and
// followed. Without the service, or without a system bus, it does nothing and says nothing; a
// service that starts later is claimed when it appears.

#include "kit/ui/Device.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kit {

class OrientationSensor {
  public:
    // Called on the main queue with each reading while claimed ("undefined" is not one).
    using Handler = std::function<void(DeviceOrientation)>;

    // Talks to the bus on a thread of its own from now on. `systemBus` none means the system
    // bus (DBUS_SYSTEM_BUS_ADDRESS, else its usual socket); no bus is ever started.
    explicit OrientationSensor(Handler handler, std::optional<std::string> systemBus = {});
    ~OrientationSensor();
    OrientationSensor(const OrientationSensor&) = delete;
    OrientationSensor& operator=(const OrientationSensor&) = delete;

    // Claims or releases the accelerometer. Any thread; the calls go out in order.
    void setClaimed(bool claimed);

    // Waits until the sensor's thread has done everything asked of it so far (a claim made and
    // its first reading sent, or a release made); false when `timeout` passed first.
    bool waitUntilSettled(std::chrono::milliseconds timeout) const;
    // Whether the system bus could be reached, once settled.
    [[nodiscard]] bool isConnected() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// The sensor behind Device::current() while it lives: the device's claims claim the
// accelerometer, and its readings become the device's. Made and destroyed on the main thread,
// one at a time.
class DeviceOrientationFeed {
  public:
    explicit DeviceOrientationFeed(std::optional<std::string> systemBus = {});
    ~DeviceOrientationFeed();
    DeviceOrientationFeed(const DeviceOrientationFeed&) = delete;
    DeviceOrientationFeed& operator=(const DeviceOrientationFeed&) = delete;

    // Waits until the claims asked for so far were made and their readings posted to the main
    // queue (where the device takes them); false when `timeout` passed first.
    bool waitUntilSettled(std::chrono::milliseconds timeout) const {
        return m_sensor.waitUntilSettled(timeout);
    }

  private:
    OrientationSensor m_sensor;
};

} // namespace kit
