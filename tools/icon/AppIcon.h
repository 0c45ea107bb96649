#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace appicon {

// The pixel sizes the icon theme gets a picture of, besides the scalable one.
inline const std::vector<int> pixelSizes{16, 22, 24, 32, 48, 64, 128, 256, 512};

// Draws the application icon into the icon theme folder `hicolor`, as the desktop looks for it:
// scalable/apps/<name>.svg and <N>x<N>/apps/<name>.png for each of pixelSizes. Returns an error
// message on failure.
[[nodiscard]] std::optional<std::string> writeAppIcon(const std::filesystem::path& hicolor,
                                                      const std::string& name);

} // namespace appicon
