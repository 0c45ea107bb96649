/*
 * Maps device orientations to names, picture orientations and upright angles, and keeps the shared
 * Device's state. Every change to the request count, the override, the claim handler or the
 * reading goes through update. update compares orientation() before and after the change, claims
 * or releases the sensor through the handler when wantsSensor flips, and posts the change
 * notification only while notifications are being generated.
 */
#include "kit/ui/Device.h"

#include "kit/ui/NotificationCenter.h"

#include <numbers>
#include <utility>

namespace kit {

namespace {

struct Name {
    DeviceOrientation orientation;
    std::string_view name;
};
// One table serves both directions, for deviceOrientationNamed and nameOf.
constexpr Name names[] = {
    {DeviceOrientation::normal, "normal"},
    {DeviceOrientation::leftUp, "left-up"},
    {DeviceOrientation::rightUp, "right-up"},
    {DeviceOrientation::bottomUp, "bottom-up"},
};

} // namespace

std::optional<DeviceOrientation> deviceOrientationNamed(std::string_view name) {
    for (const Name& n : names)
        if (n.name == name)
            return n.orientation;
    return std::nullopt;
}

std::string_view nameOf(DeviceOrientation orientation) {
    for (const Name& n : names)
        if (n.orientation == orientation)
            return n.name;
    // Reached only for a value not in the table.
    return "normal";
}

Orientation pictureOrientation(DeviceOrientation orientation, bool frontCamera) {
    switch (orientation) {
    case DeviceOrientation::normal:
        return Orientation::up;
    case DeviceOrientation::leftUp:
        // For example, leftUp gives right for the back camera and left for the front one.
        return frontCamera ? Orientation::left : Orientation::right;
    case DeviceOrientation::rightUp:
        return frontCamera ? Orientation::right : Orientation::left;
    case DeviceOrientation::bottomUp:
        return Orientation::down;
    }
    // Reached only for a value outside the enum.
    return Orientation::up;
}

double uprightAngle(DeviceOrientation orientation) {
    switch (orientation) {
    case DeviceOrientation::normal:
        return 0;
    case DeviceOrientation::leftUp:
        // Negative because a positive angle turns clockwise, and leftUp needs a counter-clockwise
        // quarter turn.
        return -std::numbers::pi / 2;
    case DeviceOrientation::rightUp:
        return std::numbers::pi / 2;
    case DeviceOrientation::bottomUp:
        return std::numbers::pi;
    }
    return 0;
}

Device& Device::current() {
    static Device device;
    return device;
}

DeviceOrientation Device::orientation() const {
    if (m_override)
        return *m_override;
    return m_reading.value_or(DeviceOrientation::normal);
}

void Device::beginGeneratingOrientationNotifications() {
    update([this] { ++m_generating; });
}

void Device::endGeneratingOrientationNotifications() {
    update([this] {
        // An unmatched end leaves the count at zero rather than going negative.
        if (m_generating > 0)
            --m_generating;
    });
}

void Device::setOrientationOverride(std::optional<DeviceOrientation> orientation) {
    update([&] { m_override = orientation; });
}

void Device::setSensorClaimHandler(ClaimHandler handler) {
    // The old handler's claim is released first; resetting m_claimed makes the update below claim
    // at once through the new handler if the sensor is wanted.
    if (m_claimed && m_claim)
        m_claim(false);
    m_claimed = false;
    m_claim = std::move(handler);
    // A reading belongs to the sensor that made it.
    update([this] { m_reading.reset(); });
}

void Device::sensorDidReport(DeviceOrientation orientation) {
    // Reports arriving outside a claim are dropped.
    if (!m_claimed)
        return;
    update([&] { m_reading = orientation; });
}

void Device::reset() {
    setSensorClaimHandler({});
    // Cleared directly rather than through update, so nothing is posted and no claim is made.
    m_generating = 0;
    m_override.reset();
    m_reading.reset();
}

void Device::update(const std::function<void()>& change) {
    const DeviceOrientation before = orientation();
    change();
    // m_claim is only called on a change; a change to false happens only while claimed, which
    // needs a handler.
    const bool wanted = wantsSensor() && m_claim;
    if (wanted != m_claimed) {
        m_claimed = wanted;
        m_claim(wanted);
    }
    // Posts only when the visible value changed; for example, setting an override equal to the
    // current reading posts nothing.
    if (orientation() != before && m_generating > 0)
        NotificationCenter::defaultCenter().post(orientationDidChangeNotification, this);
}

} // namespace kit
