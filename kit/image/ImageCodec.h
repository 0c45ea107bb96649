#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/Result.h"
#include "kit/image/Image.h"

namespace kit {

enum class ImageFormat { png, jpeg };

// The format a file's first bytes announce, or none. Decided by content, never by name.
[[nodiscard]] std::optional<ImageFormat> sniffImageFormat(std::span<const std::uint8_t> head);

struct DecodeOptions {
    // When set, a JPEG may be decoded at a reduced DCT scale: the smallest one whose result
    // still covers this size (in stored pixels, either orientation). PNG ignores it.
    std::optional<PixelSize> minimumSize;
};

// Decodes a PNG or JPEG (told apart by content). The EXIF orientation is read into
// Image::orientation; the pixels stay as stored. Refuses, before allocating, declared sizes
// over the pixel limits (PixelBuffer.h). Errors name the file and the reason. Any thread.
[[nodiscard]] Result<Image> decodeImage(std::span<const std::uint8_t> data, std::string_view name,
                                        const DecodeOptions& options = {});

// Reads the file (a regular file of sane size only; see readFileLimited) and decodes it.
[[nodiscard]] Result<Image> decodeImageFile(const std::filesystem::path& path,
                                            const DecodeOptions& options = {});

struct JpegOptions {
    int quality = 92;                            // 1...100
    std::optional<std::string> dateTimeOriginal; // EXIF form "YYYY:MM:DD HH:MM:SS"
};

struct PngOptions {
    int compressionLevel = 3; // zlib level 0...9
};

// Encoders write the picture upright (orientation applied) with straight alpha; JPEG drops
// alpha. Any thread.
[[nodiscard]] Result<std::vector<std::uint8_t>> encodeJpeg(const Image& image,
                                                           const JpegOptions& options = {});
[[nodiscard]] Result<std::vector<std::uint8_t>> encodePng(const Image& image,
                                                          const PngOptions& options = {});

} // namespace kit
