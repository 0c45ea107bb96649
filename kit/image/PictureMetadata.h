#pragma once

#include "kit/core/Result.h"
#include "kit/image/ColorProfile.h"
#include "kit/image/Image.h"
#include "kit/image/ImageCodec.h"
#include "kit/io/FileIO.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// The EXIF and XMP a picture file carries, ready to be written into another one.
struct PictureMetadata {
    // A TIFF-structured EXIF block (from its "II" or "MM" byte order mark on), as a PNG eXIf
    // chunk holds it; empty when there is none.
    std::vector<std::uint8_t> exif;
    // An XMP packet; empty when there is none.
    std::string xmp;
    // The colour space of the pixels, when the file is to say it: an ICC profile goes in as JPEG
    // APP2 segments or a PNG iCCP chunk; sRGB is said by a PNG sRGB chunk (a JPEG without a
    // profile is read as sRGB anyway).
    std::optional<ColorProfile> color;

    [[nodiscard]] bool empty() const { return exif.empty() && xmp.empty() && !color; }
};

// The EXIF and XMP of a picture file (JPEG, PNG, TIFF, WebP), made fit for a picture of `size`
// pixels made from it, upright: the orientation says up, the pixel dimensions are `size`, the
// software is `software`, the embedded thumbnail (which would show the source picture) and the
// tags that describe the source file's own layout (strips, tiles, sample formats) are left out.
// Dates, offsets, camera, lens, exposure and location are kept as they are. With `color`, the
// colour space of the picture made, the result carries it and the EXIF agrees with it (ColorSpace
// 1 for sRGB; "uncalibrated" for a profile where the source said sRGB). Empty when the file
// carries no metadata and no colour is given; an error when the file cannot be read or its
// metadata is malformed. Any thread.
[[nodiscard]] Result<PictureMetadata>
derivedMetadata(const std::filesystem::path& source, PixelSize size, std::string_view software,
                const std::optional<ColorProfile>& color = std::nullopt);

// The metadata of a picture made by a program at `takenAt`: the local date and time of it with
// the offset from UTC, the camera's maker and model when known, the software, the size, and sRGB
// as its colour space. Any thread.
[[nodiscard]] Result<PictureMetadata>
capturedMetadata(std::chrono::system_clock::time_point takenAt, PixelSize size,
                 std::string_view software, std::string_view cameraModel = {},
                 std::string_view cameraMake = {});

// A sink that hands a JPEG or PNG file, as its encoder writes it, on to `next` with `metadata`
// placed in it: for JPEG as APP1 segments after the start of the image (and after a JFIF
// segment), for PNG as eXIf and iTXt chunks after the header chunk. A JPEG keeps the XMP only
// when it fits in one segment; EXIF that does not fit fails the sink. The file passes as it is
// when the metadata is empty, and when it turns out not to be the format told.
[[nodiscard]] ByteSink embeddingMetadata(ImageFormat format, PictureMetadata metadata,
                                         ByteSink next);

// The same over a whole encoded file in memory; for TIFF too (the only way for TIFF, whose EXIF
// lies among the tags of its first directory: rewritten through exiv2, the file's own layout
// kept). embeddingMetadata passes a TIFF as it is.
[[nodiscard]] Result<std::vector<std::uint8_t>> withMetadata(ImageFormat format,
                                                             const PictureMetadata& metadata,
                                                             std::span<const std::uint8_t> encoded);

} // namespace kit
