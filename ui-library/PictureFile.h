#pragma once

#include "kit/core/Result.h"
#include "kit/image/Image.h"
#include "ui-library/SaveFormat.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace uilib {

// "Prisel_YYYYMMDD_HHMMSS" for `time` in local time, with " (n)" added for n >= 2, and the
// format's extension (.jpg or .png).
[[nodiscard]] std::string pictureFileName(std::chrono::system_clock::time_point time,
                                          SaveFormat format, int number = 1);

// Encodes `image` (JPEG quality 92, or PNG) with its metadata (the time `takenAt` with its offset
// from UTC, `cameraName` as the camera's model when given, Prisel and its version as the
// software, sRGB as the colour space; no place) and writes it atomically into `folder`, creating
// the folder when missing. A taken name is never replaced: the next free
// " (n)" name is used. Returns the file written, or an error whose message says why, in words
// a user can act on ("No space left on device"). Any thread.
[[nodiscard]] kit::Result<std::filesystem::path>
savePicture(const kit::Image& image, SaveFormat format, const std::filesystem::path& folder,
            std::chrono::system_clock::time_point takenAt, std::string_view cameraName = {});

} // namespace uilib
