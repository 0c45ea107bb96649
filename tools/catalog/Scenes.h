#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace catalog {

// Draws the 21 canned pictures "image01" ... "image63" (1200 x 1600 pixels) into `folder` as
// PNG files. The first digit is a scene, the second an instant: within a scene every instant
// shares the same backdrop pixel for pixel and only the subject moves. Deterministic.
// Returns an error message on failure.
[[nodiscard]] std::optional<std::string> writeScenes(const std::filesystem::path& folder);

} // namespace catalog
