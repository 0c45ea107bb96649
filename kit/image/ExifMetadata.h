#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kit/core/Result.h"
#include "kit/image/Image.h"

// EXIF reading and writing shared by the codecs. Private to kit/image.
namespace kit::exif {

// The bytes that open an EXIF block inside a JPEG APP1 segment.
inline constexpr std::uint8_t header[6] = {'E', 'x', 'i', 'f', 0, 0};

// The orientation tag of the primary image, from an EXIF block that starts with `header`.
// None when the block is malformed or has no orientation.
[[nodiscard]] std::optional<Orientation> orientation(std::span<const std::uint8_t> block);

// An EXIF block (starting with `header`, ready for an APP1 segment) holding only
// DateTimeOriginal. Fails unless `dateTime` has the form "YYYY:MM:DD HH:MM:SS".
[[nodiscard]] Result<std::vector<std::uint8_t>>
blockWithDateTimeOriginal(const std::string& dateTime);

} // namespace kit::exif
