#include "kit/photos/ImageFileProbe.h"

#include "kit/image/CaptureDate.h"
#include "kit/image/ExifMetadata.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kit::photos {

namespace {

// A JPEG's EXIF segment is at most 64 KiB and comes before the image data, normally first.
constexpr std::size_t headBytes = std::size_t{72} * 1024;
constexpr std::size_t firstReadBytes = std::size_t{16} * 1024;

// Reads from the current offset into `buffer` until it is full, the file ends or `expected`
// bytes (the file's size when opened) are in; the count read, or none on an error.
std::optional<std::size_t> readUpTo(int fd, std::uint8_t* buffer, std::size_t limit,
                                    std::size_t expected) {
    std::size_t filled = 0;
    while (filled < limit) {
        const ssize_t got = ::read(fd, buffer + filled, limit - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
        // A small file is whole after one read; asking again only to be told it ended costs a
        // system call per file.
        if (filled >= expected)
            break;
    }
    return filled;
}

int openForReading(int folderFd, const char* name) {
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = ::openat(folderFd, name, flags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = ::openat(folderFd, name, flags);
    return fd;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

} // namespace

std::optional<ImageFileFacts> probeImageFile(const std::filesystem::path& path) {
    return probeImageFileAt(AT_FDCWD, path.c_str());
}

std::optional<ImageFileFacts> probeImageFileAt(int folderFd, const char* name,
                                               std::optional<std::uintmax_t> regularFileSize) {
    const int fd = openForReading(folderFd, name);
    if (fd < 0)
        return std::nullopt;
    if (!regularFileSize) {
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return std::nullopt;
        }
        regularFileSize = static_cast<std::uintmax_t>(std::max<off_t>(info.st_size, 0));
    }
    const auto size = static_cast<std::size_t>(std::max<std::uintmax_t>(*regularFileSize, 1));
    // Most files answer from a first read into a buffer on the stack.
    std::array<std::uint8_t, firstReadBytes> first;
    std::vector<std::uint8_t> longer;
    std::optional<std::size_t> got = readUpTo(fd, first.data(), first.size(), size);
    std::span<const std::uint8_t> head(first.data(), got.value_or(0));
    // A JPEG whose EXIF segment runs past the first read gets one longer read.
    if (got && *got == first.size() && sniffImageFormat(head) == ImageFormat::jpeg &&
        !exif::findExifBlock(head)) {
        longer.resize(headBytes);
        std::copy(first.begin(), first.end(), longer.begin());
        got = readUpTo(fd, longer.data() + first.size(), headBytes - first.size(),
                       size > first.size() ? size - first.size() : 1);
        if (got)
            head = std::span<const std::uint8_t>(longer.data(), first.size() + *got);
    }
    if (!got) {
        ::close(fd);
        return std::nullopt;
    }

    ImageFileFacts facts;
    facts.format = sniffImageFormat(head);
    if (facts.format == ImageFormat::jpeg || facts.format == ImageFormat::png) {
        if (const auto block = exif::findExifBlock(head))
            if (const auto text = exif::dateTimeOriginal(*block))
                facts.exifDateSeconds = saneExifDate(*text);
    } else if (facts.format) {
        // The other formats keep their EXIF anywhere in the file (a TIFF folder, a RIFF chunk,
        // an ISO media item), found by reading the file already open.
        if (const auto text = readDateTimeOriginal("/proc/self/fd/" + std::to_string(fd)))
            facts.exifDateSeconds = saneExifDate(*text);
    }
    ::close(fd);
    return facts;
}

std::optional<std::int64_t> saneExifDate(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char tail = 0;
    if (text.size() != 19 || std::sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d%c", &year, &month,
                                         &day, &hour, &minute, &second, &tail) != 6)
        return std::nullopt;
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1900 || year > 2200 || month < 1 || month > 12 || day < 1 ||
        day > monthDays[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0) || hour > 23 ||
        minute > 59 || second > 60)
        return std::nullopt;
    std::tm civil{};
    civil.tm_year = year - 1900;
    civil.tm_mon = month - 1;
    civil.tm_mday = day;
    civil.tm_hour = hour;
    civil.tm_min = minute;
    civil.tm_sec = second;
    // The civil time read as UTC, then moved by the local offset in force at that moment
    // (looked up twice, so that a date just across a daylight-saving change settles).
    // mktime would do the same but re-reads the zone file on every call.
    const std::time_t asUtc = ::timegm(&civil);
    std::time_t seconds = asUtc;
    for (int pass = 0; pass < 2; ++pass) {
        std::tm local{};
        if (!::localtime_r(&seconds, &local))
            return std::nullopt;
        seconds = asUtc - local.tm_gmtoff;
    }
    return static_cast<std::int64_t>(seconds);
}

} // namespace kit::photos
