#pragma once

#include "kit/image/Image.h"

#include <functional>
#include <optional>
#include <string_view>

namespace kit {

// How the phone is held, as its accelerometer tells: which of its edges points up. The screen
// stays in portrait whichever it is.
enum class DeviceOrientation {
    normal,   // upright, the top edge up
    leftUp,   // turned a quarter clockwise: the left edge up
    rightUp,  // turned a quarter counter-clockwise: the right edge up
    bottomUp, // upside down
};

// The orientation named as the sensor service and the command line name it ("normal",
// "left-up", "right-up", "bottom-up"); none for any other text.
[[nodiscard]] std::optional<DeviceOrientation> deviceOrientationNamed(std::string_view name);
[[nodiscard]] std::string_view nameOf(DeviceOrientation orientation);

// How a frame that a camera on a phone held so delivers shows upright: the back camera sees the
// sky toward the phone's upper edge, the front camera (whose frames are not mirrored) toward the
// opposite side edge.
[[nodiscard]] Orientation pictureOrientation(DeviceOrientation orientation, bool frontCamera);

// The turn, in radians (positive is clockwise on the screen), that shows a view upright to a
// person holding the phone so.
[[nodiscard]] double uprightAngle(DeviceOrientation orientation);

// The phone itself: how it is held. Main thread only.
//
// A screen that cares asks for the orientation while it shows (begin...) and stops asking when
// it hides (end...); the sensor is claimed while anyone asks. Changes are posted on the default
// notification centre. A backend that can read a sensor installs a claim handler and reports
// readings; without one, or before the first reading, the phone counts as upright.
class Device {
  public:
    // Posted after orientation() changed, while notifications are being generated.
    static constexpr std::string_view orientationDidChangeNotification =
        "DeviceOrientationDidChangeNotification";

    [[nodiscard]] static Device& current();

    // The override when one is set, else the sensor's last reading, else normal.
    [[nodiscard]] DeviceOrientation orientation() const;

    // Counted: the first begin claims the sensor, the last end releases it.
    void beginGeneratingOrientationNotifications();
    void endGeneratingOrientationNotifications();
    [[nodiscard]] bool isGeneratingOrientationNotifications() const { return m_generating > 0; }

    // A fixed orientation that stands in for the sensor (the command line's --orientation);
    // while one is set the sensor is not claimed. None goes back to the sensor.
    void setOrientationOverride(std::optional<DeviceOrientation> orientation);
    [[nodiscard]] std::optional<DeviceOrientation> orientationOverride() const {
        return m_override;
    }

    // For a backend: called with true to claim the sensor and false to release it, on each
    // change of whether it is wanted (at once with true when it is wanted already). Empty
    // removes the handler, releasing a claimed sensor first. Either way the last handler's
    // reading is forgotten.
    using ClaimHandler = std::function<void(bool claimed)>;
    void setSensorClaimHandler(ClaimHandler handler);
    // For a backend: the sensor's reading. Readings come only while it is claimed.
    void sensorDidReport(DeviceOrientation orientation);
    // Forgets the sensor's reading, the count and the override; for tests.
    void reset();

  private:
    [[nodiscard]] bool wantsSensor() const { return m_generating > 0 && !m_override; }
    // Runs `change`, then tells the claim handler and the observers what changed.
    void update(const std::function<void()>& change);

    int m_generating = 0;
    std::optional<DeviceOrientation> m_override;
    std::optional<DeviceOrientation> m_reading;
    ClaimHandler m_claim;
    bool m_claimed = false;
};

} // namespace kit
