// The EXIF thumbnail of a JPEG, found in the first bytes of the file: a picker cell then costs
// one small read and a decode of a few thousand pixels instead of the whole file.

#include "kit/image/ExifMetadata.h"
#include "kit/image/ImageCodec.h"
#include "kit/image/JpegSegments.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kit {

namespace {

// A JPEG's EXIF segment is at most 64 KiB and comes before the image data, normally first; the
// frame header follows the tables after it.
constexpr std::size_t headBytes = std::size_t{80} * 1024;

// The first bytes of a regular file (never blocking on a FIFO or device), or none.
std::optional<std::vector<std::uint8_t>> readHead(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::vector<std::uint8_t> head;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        head.resize(headBytes);
        std::size_t filled = 0;
        while (filled < head.size()) {
            const ssize_t got = ::read(fd, head.data() + filled, head.size() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            filled += static_cast<std::size_t>(got);
        }
        head.resize(filled);
    }
    ::close(fd);
    if (head.empty())
        return std::nullopt;
    return head;
}

// The stored size of the picture from the JPEG's frame header, when it lies within `data`.
std::optional<PixelSize> frameSize(std::span<const std::uint8_t> data) {
    jpeg::SegmentWalker walker(data);
    while (const auto segment = walker.next()) {
        const std::uint8_t marker = segment->marker;
        const bool frame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (!frame)
            continue;
        const auto& p = segment->payload; // precision, height, width, ...
        if (p.size() < 5)
            return std::nullopt;
        const int height = p[1] << 8 | p[2];
        const int width = p[3] << 8 | p[4];
        if (width <= 0 || height <= 0)
            return std::nullopt;
        return PixelSize{width, height};
    }
    return std::nullopt;
}

} // namespace

std::optional<Image> decodeEmbeddedThumbnail(const std::filesystem::path& path) {
    const auto head = readHead(path);
    if (!head || sniffImageFormat(*head) != ImageFormat::jpeg)
        return std::nullopt;
    const auto block = exif::findExifBlock(*head);
    if (!block)
        return std::nullopt;
    const auto bytes = exif::thumbnail(*block);
    const auto picture = frameSize(*head);
    if (!bytes || !picture)
        return std::nullopt;
    auto decoded = decodeImage(*bytes, path.string());
    if (!decoded)
        return std::nullopt;
    const PixelSize small = decoded.value().pixelSize();
    // Same shape within a pixel of rounding of the thumbnail's sides.
    const double pictureAspect = static_cast<double>(picture->width) / picture->height;
    const double smallAspect = static_cast<double>(small.width) / small.height;
    const double tolerance = 1.0 / std::min(small.width, small.height);
    if (std::abs(smallAspect / pictureAspect - 1) > tolerance)
        return std::nullopt;
    // The thumbnail is stored as the picture is; the primary image's orientation turns both.
    const Orientation orientation = exif::orientation(*block).value_or(Orientation::up);
    return decoded.value().withOrientation(orientation);
}

} // namespace kit
