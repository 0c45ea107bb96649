#pragma once

#include "camera-library/VideoDevice.h"

#include <optional>
#include <string>
#include <vector>

namespace camlib {

class VideoDeviceFactory;

// What opening a device node showed: a camera with its controls, or why it did not open.
struct DeviceProbe {
    std::string path;
    std::string card;
    int error = 0; // errno when the node could not be opened; 0 for a camera
    std::optional<ControlRange> zoom;
    bool torch = false;
    bool autoFocus = false;
    bool autoFocusStart = false;

    [[nodiscard]] bool isCamera() const { return error == 0; }
    [[nodiscard]] bool isRefused() const;
};

// Opens each of `paths` in turn and keeps, in order, the video-capture devices that stream and
// the nodes the user may not open (EACCES, EPERM); nodes that are missing, busy or not cameras
// (metadata nodes, say) are left out. Runs device calls: not on the main thread where it can
// be avoided.
[[nodiscard]] std::vector<DeviceProbe> probeDevices(VideoDeviceFactory& factory,
                                                    const std::vector<std::string>& paths);

} // namespace camlib
