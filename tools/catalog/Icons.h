#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace catalog {

// Draws the seven template icons (white on transparent, 28 x 28 points) at scales 1, 2 and 3
// into `folder` as Name.png, Name@2x.png and Name@3x.png. Returns an error message on failure.
[[nodiscard]] std::optional<std::string> writeIcons(const std::filesystem::path& folder);

} // namespace catalog
