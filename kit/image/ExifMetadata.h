#pragma once

#include "kit/core/Result.h"
#include "kit/image/Image.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// EXIF reading and writing shared by the codecs. Private to kit/image.
namespace kit::exif {

// The bytes that open an EXIF block inside a JPEG APP1 segment.
inline constexpr std::uint8_t header[6] = {'E', 'x', 'i', 'f', 0, 0};

// The orientation tag of the primary image, from an EXIF block that starts with `header`.
// None when the block is malformed or has no orientation.
[[nodiscard]] std::optional<Orientation> orientation(std::span<const std::uint8_t> block);

// The DateTimeOriginal text ("YYYY:MM:DD HH:MM:SS" as stored, unchecked beyond its shape) of an
// EXIF block that starts with `header`. None when the block is malformed or has no such date.
[[nodiscard]] std::optional<std::string> dateTimeOriginal(std::span<const std::uint8_t> block);

// The thumbnail an EXIF block (starting with `header`) carries, as the JPEG bytes stored in it.
// None when the block is malformed or carries none.
[[nodiscard]] std::optional<std::vector<std::uint8_t>>
thumbnail(std::span<const std::uint8_t> block);

// The EXIF block of a JPEG (its APP1 segment) or PNG (its eXIf chunk, given `header` in front)
// found within `data`, which may be only the first bytes of a file. None when the data holds
// none, or ends inside it.
[[nodiscard]] std::optional<std::vector<std::uint8_t>>
findExifBlock(std::span<const std::uint8_t> data);

// An EXIF block (starting with `header`, ready for an APP1 segment) holding only
// DateTimeOriginal. Fails unless `dateTime` has the form "YYYY:MM:DD HH:MM:SS".
[[nodiscard]] Result<std::vector<std::uint8_t>>
blockWithDateTimeOriginal(const std::string& dateTime);
// The same with either or both of a date and a thumbnail (JPEG bytes, kept in IFD1). Fails on a
// malformed date, or when the block would not fit in one JPEG segment.
[[nodiscard]] Result<std::vector<std::uint8_t>> block(const std::optional<std::string>& dateTime,
                                                      std::span<const std::uint8_t> thumbnail);

} // namespace kit::exif
