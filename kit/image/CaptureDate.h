#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kit {

// When a picture file was taken: its EXIF DateTimeOriginal ("YYYY:MM:DD HH:MM:SS" as stored,
// unchecked beyond being text), read without decoding a pixel: through libheif for HEIF and AVIF,
// through exiv2 for the other formats it knows (TIFF, the RAW formats, WebP, JPEG, PNG). None when
// the file has none or cannot be read. Any thread.
[[nodiscard]] std::optional<std::string> readDateTimeOriginal(const std::filesystem::path& path);

} // namespace kit
