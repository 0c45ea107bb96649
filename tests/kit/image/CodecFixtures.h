#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Writers of small PNG and JPEG files for the codec tests, made directly with libpng, libjpeg
// and libexif so the decoder is checked against the libraries rather than against itself.
namespace codecfixtures {

enum class PngColor { gray, grayAlpha, palette, rgb, rgba };

struct PngFixture {
    int width = 1;
    int height = 1;
    PngColor color = PngColor::rgb;
    int bitDepth = 8;
    bool interlaced = false;
    // One entry per sample, row after row; palette images give indices.
    std::vector<std::uint16_t> samples;
    std::vector<std::uint8_t> paletteRgb;   // three bytes per entry
    std::vector<std::uint8_t> paletteAlpha; // tRNS for palette images
    // tRNS for grey (one value) or RGB (three values) images: the colour that is transparent.
    std::vector<std::uint16_t> transparentColor;
    std::vector<std::uint8_t> exif; // eXIf body (TIFF header onwards), if any
    bool exifAfterImage = false;    // eXIf after the image data rather than before it
    std::vector<std::uint8_t> icc;  // an ICC profile for an iCCP chunk, if any
};

[[nodiscard]] std::vector<std::uint8_t> writePng(const PngFixture& fixture);

// A PNG as libpng reads it with no transformations: the header fields and the samples, row
// after row.
struct ReadPng {
    int width = 0;
    int height = 0;
    int colorType = 0;
    int bitDepth = 0;
    int interlace = 0;
    std::vector<std::uint8_t> samples;
};

// Reads a whole PNG with libpng, which checks every chunk's CRC and the image data's
// checksum. None, with libpng's message in `error`, when libpng refuses the file.
[[nodiscard]] std::optional<ReadPng> readPngWithLibpng(const std::vector<std::uint8_t>& bytes,
                                                       std::string& error);

enum class JpegColor { gray, rgb, cmyk, adobeInvertedCmyk };

struct JpegFixture {
    int width = 8;
    int height = 8;
    JpegColor color = JpegColor::rgb;
    // Components per pixel as the colour says (1, 3 or 4), row after row. For CMYK, the ink
    // amounts (0 = none), whatever the file's own convention.
    std::vector<std::uint8_t> samples;
    int quality = 100;
    bool fullChroma = true; // 4:4:4 sampling keeps small test patterns exact
    bool progressive = false;
    // A valid progressive script with hundreds of scans, one refinement step at a time.
    bool manyScans = false;
    std::vector<std::uint8_t> app1; // written as an APP1 segment, if any
    std::vector<std::uint8_t> icc;  // an ICC profile, written by libjpeg as APP2 segments
};

[[nodiscard]] std::vector<std::uint8_t> writeJpeg(const JpegFixture& fixture);

// A black 8-bit grey PNG of any size, deflated as it is made, so that pictures of hundreds of
// megapixels cost the test only their few hundred kilobytes of file.
[[nodiscard]] std::vector<std::uint8_t> writeBlankPng(int width, int height, bool interlaced);

// An EXIF block ("Exif\0\0" and a TIFF body) whose primary image has this orientation tag.
[[nodiscard]] std::vector<std::uint8_t> exifWithOrientation(int orientation);
// An EXIF block carrying `thumbnail` (JPEG bytes) as its embedded thumbnail, with an orientation
// tag when one is given.
[[nodiscard]] std::vector<std::uint8_t>
exifWithThumbnail(std::optional<int> orientation, const std::vector<std::uint8_t>& thumbnail);

// Big-endian and little-endian helpers for patching headers.
void putBigEndian32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value);
void putBigEndian16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value);

// Recomputes the CRC of the PNG chunk whose length field starts at `at`.
void fixPngChunkCrc(std::vector<std::uint8_t>& bytes, std::size_t at);

// The offset of the first JPEG marker of the given type (the 0xFF byte), or 0 when absent.
[[nodiscard]] std::size_t findJpegMarker(const std::vector<std::uint8_t>& bytes,
                                         std::uint8_t marker);

} // namespace codecfixtures
