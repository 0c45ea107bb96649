#pragma once

#include "kit/image/ImageCodec.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

// What the photo library needs to know of one file, read from its first bytes. Private to
// kit/photos.
namespace kit::photos {

struct ImageFileFacts {
    std::optional<ImageFormat> format;           // none: not a picture we decode
    std::optional<std::int64_t> exifDateSeconds; // DateTimeOriginal as local time, when sane
};

// Opens the file without blocking (FIFOs and devices are refused, never read), reads its head
// and tells whether it is a picture of a format the decoders read and when it was taken (from the
// head for JPEG and PNG, from wherever the other formats keep it through readDateTimeOriginal).
// None when the file cannot be read right now (gone, unreadable): the caller should not remember
// that answer.
[[nodiscard]] std::optional<ImageFileFacts> probeImageFile(const std::filesystem::path& path);
// The same for the file `name` inside the open folder `folderFd` (a listing opens each folder
// once rather than walking the whole path for every file). A listing that has just found the
// file regular gives its size, which spares asking again.
[[nodiscard]] std::optional<ImageFileFacts>
probeImageFileAt(int folderFd, const char* name,
                 std::optional<std::uintmax_t> regularFileSize = std::nullopt);

// Seconds since the epoch for an EXIF date "YYYY:MM:DD HH:MM:SS" read as local time; none
// unless it is a real calendar date and time in the years 1900 to 2200.
[[nodiscard]] std::optional<std::int64_t> saneExifDate(const std::string& text);

} // namespace kit::photos
