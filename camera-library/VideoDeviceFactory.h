#pragma once

#include "kit/core/Result.h"

#include <memory>
#include <string>
#include <vector>

namespace camlib {

class VideoDevice;

// Finds and opens video devices. The real one looks at /dev/video* through libv4l2; tests hand
// in a fake. Any thread.
class VideoDeviceFactory {
  public:
    virtual ~VideoDeviceFactory() = default;

    // Paths of the device nodes that may be cameras, in their natural order (/dev/video0,
    // /dev/video1, ..., /dev/video10).
    [[nodiscard]] virtual std::vector<std::string> devicePaths() = 0;
    // Opens one device; EACCES or EPERM when the user may not, ENOENT when it is not there.
    [[nodiscard]] virtual kit::Result<std::unique_ptr<VideoDevice>>
    open(const std::string& path) = 0;
};

} // namespace camlib
