#pragma once

#include "camera-library/VideoDeviceFactory.h"

namespace camlib {

// The system's video devices: the /dev/video* nodes, opened as V4l2Device.
class V4l2DeviceFactory final : public VideoDeviceFactory {
  public:
    [[nodiscard]] std::vector<std::string> devicePaths() override;
    [[nodiscard]] kit::Result<std::unique_ptr<VideoDevice>> open(const std::string& path) override;
};

} // namespace camlib
