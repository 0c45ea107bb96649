/*
 * Lists the /dev/video<number> nodes in numeric order and opens them as V4l2Device.
 */
#include "camera-library/V4l2DeviceFactory.h"

#include "camera-library/V4l2Device.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace camlib {

std::vector<std::string> V4l2DeviceFactory::devicePaths() {
    std::vector<std::pair<int, std::string>> found;
    std::error_code error;
    // If /dev cannot be opened, the error code is set and the loop runs zero times.
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("video", 0) != 0)
            continue;
        int number = 0;
        const char* digits = name.data() + 5;
        const auto [end, status] = std::from_chars(digits, name.data() + name.size(), number);
        // Names with no digits after "video", or with anything after the digits, such as
        // "video0a", or out of int range, are skipped.
        if (status != std::errc() || end != name.data() + name.size() || digits == end)
            continue;
        found.emplace_back(number, entry.path().string());
    }
    // Sorting by the parsed number puts video2 before video10, which sorting by name would not.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& [number, path] : found)
        paths.push_back(std::move(path));
    return paths;
}

kit::Result<std::unique_ptr<VideoDevice>> V4l2DeviceFactory::open(const std::string& path) {
    return V4l2Device::open(path);
}

} // namespace camlib
