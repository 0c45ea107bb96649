#pragma once

// The promises of the decoding and orientation path, checked on any bytes: the first byte picks
// the reduced-size and upright decodes and the thumbnail size, the rest is the file. The fuzz
// target stops on a broken promise; the unit tests run its past findings (fuzz/regressions) through
// it.
#include "kit/image/ExifMetadata.h"
#include "kit/image/ImageCodec.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace fuzzing {

// The name of a format's fuzz target and seed folder: decode_fuzzer_<name>, corpus/<name>.
[[nodiscard]] inline const char* formatName(kit::ImageFormat format) {
    switch (format) {
    case kit::ImageFormat::png:
        return "png";
    case kit::ImageFormat::jpeg:
        return "jpeg";
    case kit::ImageFormat::tiff:
        return "tiff";
    case kit::ImageFormat::webp:
        return "webp";
    case kit::ImageFormat::heif:
        return "heif";
    case kit::ImageFormat::raw:
        return "raw";
    }
    return "unknown";
}

// The format of a fuzz input (its selector byte aside), as the decoders would tell it.
[[nodiscard]] inline std::optional<kit::ImageFormat>
inputFormat(std::span<const std::uint8_t> input) {
    if (input.empty())
        return std::nullopt;
    const auto file = input.subspan(1);
    return kit::sniffImageFormat(file.first(std::min(file.size(), kit::rawSniffBytes)));
}

// Decodes larger than this skip the whole-picture copies, which would only measure memory.
inline constexpr long long maxTransformedPixels = 4LL << 20;

// None when every promise held, else the one that broke.
[[nodiscard]] inline std::optional<std::string> checkDecode(std::span<const std::uint8_t> input) {
    if (input.empty())
        return std::nullopt;
    const std::uint8_t selector = input[0];
    const std::span<const std::uint8_t> file = input.subspan(1);

    if (const auto block = kit::exif::findExifBlock(file)) {
        (void)kit::exif::dateTimeOriginal(*block);
        (void)kit::exif::orientation(*block);
    }

    kit::DecodeOptions options;
    if (selector & 1)
        options.minimumSize = kit::PixelSize{1 + (selector >> 1) % 64, 1 + (selector >> 3) % 48};
    options.upright = (selector & 0x80) != 0;
    const auto decoded = kit::decodeImage(file, "fuzz", options);
    if (!decoded) {
        if (decoded.error().message.empty())
            return "a decoding error without a message";
        return std::nullopt;
    }
    const kit::Image& image = decoded.value();
    const kit::PixelSize stored = image.pixelSize();
    if (!kit::isWithinPixelLimits(stored))
        return "a decoded picture outside the pixel limits";
    if (stored.area() > maxTransformedPixels)
        return std::nullopt;

    // Handed over row by row, the same decode gives the same rows, top to bottom, each once.
    int nextRow = 0;
    bool rowsDiffer = false;
    const auto handed = kit::decodeImageRows(
        file, "fuzz",
        [&](int y, std::span<const std::uint32_t> row) {
            rowsDiffer = rowsDiffer || y != nextRow++ || y >= stored.height ||
                         row.size() != static_cast<std::size_t>(stored.width) ||
                         !std::equal(row.begin(), row.end(),
                                     image.pixels() + static_cast<std::size_t>(y) * row.size());
            return !rowsDiffer;
        },
        options);
    if (!handed)
        return "the decode handing rows over failed: " + handed.error().message;
    if (rowsDiffer || nextRow != stored.height)
        return "the rows handed over are not the picture decoded";
    if (handed.value() != image.orientation())
        return "the rows handed over have another orientation";

    const auto upright = image.upright();
    if (!upright)
        return "upright() failed: " + upright.error().message;
    const kit::PixelSize shown =
        kit::swapsAxes(image.orientation()) ? kit::PixelSize{stored.height, stored.width} : stored;
    if (upright.value().pixelSize() != shown ||
        upright.value().orientation() != kit::Orientation::up)
        return "upright() gave the wrong size or orientation";

    const kit::PixelSize thumb{1 + selector % 97, 1 + (selector / 3) % 97};
    const auto scaled = image.scaled(thumb);
    if (!scaled)
        return "scaled() failed for " + std::to_string(stored.width) + " x " +
               std::to_string(stored.height) + " pixels";
    if (scaled->pixelSize() != thumb)
        return "scaled() gave the wrong size";
    return std::nullopt;
}

} // namespace fuzzing
