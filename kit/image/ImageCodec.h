#pragma once

#include "kit/core/Result.h"
#include "kit/image/Image.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

enum class ImageFormat { png, jpeg };

// The format a file's first bytes announce, or none. Decided by content, never by name.
[[nodiscard]] std::optional<ImageFormat> sniffImageFormat(std::span<const std::uint8_t> head);

struct DecodeOptions {
    // When set, a JPEG may be decoded at a reduced DCT scale (1/8, 2/8 ... 8/8): the smallest
    // whose result still covers this size in pixels whichever way the picture is turned, so the
    // size may be given for the upright picture or for the stored one. PNG ignores it.
    std::optional<PixelSize> minimumSize;
};

// Decodes a PNG or JPEG (told apart by content) into premultiplied ARGB32 at scale 1. The EXIF
// orientation (JPEG APP1, PNG eXIf) is read into Image::orientation; the pixels stay as stored.
// Refuses, before allocating, declared sizes over the pixel limits (PixelBuffer.h). Truncated
// or damaged data is an error, never a partly grey picture. Errors read "<name>: <reason>",
// e.g. "photo.jpg: truncated JPEG data". Any thread.
[[nodiscard]] Result<Image> decodeImage(std::span<const std::uint8_t> data, std::string_view name,
                                        const DecodeOptions& options = {});

// Reads the file (a regular file of sane size only; see readFileLimited) and decodes it.
[[nodiscard]] Result<Image> decodeImageFile(const std::filesystem::path& path,
                                            const DecodeOptions& options = {});

// The thumbnail a camera JPEG carries in its EXIF block (usually 160 x 120), decoded with the
// picture's orientation, read from the first bytes of the file only. None when the file is not
// such a JPEG, has none, or the thumbnail's shape differs from the picture's (a letterboxed
// thumbnail would show bars). Any thread.
[[nodiscard]] std::optional<Image> decodeEmbeddedThumbnail(const std::filesystem::path& path);

struct JpegOptions {
    int quality = 92;                            // 1...100
    std::optional<std::string> dateTimeOriginal; // EXIF form "YYYY:MM:DD HH:MM:SS"
    // When above zero, an EXIF thumbnail of the picture fitted within this many pixels square
    // (160 as cameras do), so that pickers need not decode the picture.
    int exifThumbnailSide = 0;
};

struct PngOptions {
    int compressionLevel = 3; // zlib level 0...9
};

// Encoders write the picture upright (orientation applied). PNG keeps alpha, stored straight,
// and leaves it out when every pixel is opaque; every row has the average filter. JPEG drops
// alpha: transparent parts come out as if laid over black. Any thread; the work is done on the
// calling thread.
[[nodiscard]] Result<std::vector<std::uint8_t>> encodeJpeg(const Image& image,
                                                           const JpegOptions& options = {});
[[nodiscard]] Result<std::vector<std::uint8_t>> encodePng(const Image& image,
                                                          const PngOptions& options = {});

} // namespace kit
