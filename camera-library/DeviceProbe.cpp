/*
 * Opens each device node path through the factory and turns it into a probe record. Nodes refused
 * for permission are kept with their errno, and streaming video-capture devices are kept with the
 * controls they offer; every other node is dropped.
 */
#include "camera-library/DeviceProbe.h"

#include "camera-library/VideoDeviceFactory.h"

#include <cerrno>

namespace camlib {

bool DeviceProbe::isRefused() const {
    return error == EACCES || error == EPERM;
}

std::vector<DeviceProbe> probeDevices(VideoDeviceFactory& factory,
                                      const std::vector<std::string>& paths) {
    std::vector<DeviceProbe> found;
    for (const std::string& path : paths) {
        DeviceProbe probe;
        probe.path = path;
        auto opened = factory.open(path);
        if (!opened) {
            probe.error = opened.error().code;
            // Only a permission failure is kept as a record; ENOENT, EBUSY or any other errno
            // drops the node silently.
            if (probe.isRefused())
                found.push_back(std::move(probe));
            continue;
        }
        VideoDevice& device = *opened.value();
        const auto capabilities = device.capabilities();
        // A failed capability query counts the same as a node that cannot capture or stream.
        if (!capabilities || !capabilities.value().videoCapture || !capabilities.value().streaming)
            continue;
        probe.card = capabilities.value().card;
        probe.zoom = device.control(DeviceControl::zoom);
        // A zoom range whose maximum is at or below its minimum, say 100 to 100, offers no zoom at
        // all, so it is treated as absent.
        if (probe.zoom && probe.zoom->maximum <= probe.zoom->minimum)
            probe.zoom.reset();
        probe.torch = device.control(DeviceControl::torch).has_value();
        probe.autoFocus = device.control(DeviceControl::autoFocus).has_value();
        probe.autoFocusStart = device.control(DeviceControl::autoFocusStart).has_value();
        found.push_back(std::move(probe));
    }
    return found;
}

} // namespace camlib
