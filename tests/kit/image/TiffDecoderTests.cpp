#include "kit/image/ImageCodec.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiffFixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using kit::DecodeOptions;
using kit::PixelSize;
using testsupport::TiffLayout;

// A sample that differs from pixel to pixel and from channel to channel.
int sampleAt(int x, int y, int s) {
    return (x * 37 + y * 91 + s * 73 + x * y) % 256;
}

// The pixel the decoder should give for a layout's samples at (x, y): grey spread over the
// three channels, unassociated alpha multiplied in (libtiff rounds; a step either way is
// allowed).
std::uint32_t expectedPixel(const TiffLayout& layout, int x, int y) {
    if (layout.samples == 1) {
        auto v = static_cast<std::uint32_t>(sampleAt(x, y, 0));
        if (layout.whiteIsZero)
            v = 255 - v;
        return 0xff000000u | v << 16 | v << 8 | v;
    }
    std::uint32_t a = layout.samples == 4 ? static_cast<std::uint32_t>(sampleAt(x, y, 3)) : 255;
    const auto channel = [&](int s) {
        return (static_cast<std::uint32_t>(sampleAt(x, y, s)) * a + 127) / 255;
    };
    return a << 24 | channel(0) << 16 | channel(1) << 8 | channel(2);
}

bool closeTo(std::uint32_t got, std::uint32_t want) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int g = static_cast<int>(got >> shift & 0xff);
        const int w = static_cast<int>(want >> shift & 0xff);
        if (g - w > 1 || w - g > 1)
            return false;
    }
    return true;
}

std::vector<std::uint8_t> tiffBytes(const TiffLayout& layout) {
    testsupport::TempDir dir;
    EXPECT_TRUE(testsupport::writeTiff(dir / "f.tif", layout, sampleAt));
    return testsupport::readFile(dir / "f.tif");
}

// Every layout photographers' tools write: depth, colour model, strips or tiles, compression;
// from memory and from a file; each pixel in place.
TEST(TiffDecoder, DecodesEachDepthModelLayoutAndCompression) {
    const TiffLayout layouts[] = {
        {37, 21, 8, 3, COMPRESSION_NONE, 0, 3, 1},
        {37, 21, 8, 3, COMPRESSION_LZW, 16, 0, 1},
        {37, 21, 16, 3, COMPRESSION_ADOBE_DEFLATE, 0, 5, 1},
        {37, 21, 16, 3, COMPRESSION_LZW, 32, 0, 1},
        {37, 21, 8, 1, COMPRESSION_LZW, 0, 0, 1},
        {37, 21, 16, 1, COMPRESSION_ADOBE_DEFLATE, 16, 0, 1},
        {37, 21, 8, 4, COMPRESSION_NONE, 0, 7, 1},
        // Through libtiff's RGBA interface.
        {37, 21, 8, 1, COMPRESSION_LZW, 0, 4, 1, true},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(std::to_string(layout.bits) + " bits, " + std::to_string(layout.samples) +
                     " samples, compression " + std::to_string(layout.compression) + ", tiles " +
                     std::to_string(layout.tileSide));
        testsupport::TempDir dir;
        ASSERT_TRUE(testsupport::writeTiff(dir / "p.tif", layout, sampleAt));
        const auto bytes = testsupport::readFile(dir / "p.tif");
        EXPECT_EQ(kit::sniffImageFormat(bytes), kit::ImageFormat::tiff);
        const auto header = kit::readImageHeaderFile(dir / "p.tif");
        ASSERT_TRUE(header.ok()) << header.error().message;
        EXPECT_EQ(header.value().format, kit::ImageFormat::tiff);
        EXPECT_EQ(header.value().size, (PixelSize{37, 21}));
        for (const bool fromFile : {false, true}) {
            const auto decoded =
                fromFile ? kit::decodeImageFile(dir / "p.tif") : kit::decodeImage(bytes, "p.tif");
            ASSERT_TRUE(decoded.ok()) << decoded.error().message;
            ASSERT_EQ(decoded.value().pixelSize(), (PixelSize{37, 21}));
            int wrong = 0;
            for (int y = 0; y < 21; ++y)
                for (int x = 0; x < 37; ++x)
                    if (!closeTo(decoded.value().pixel(x, y), expectedPixel(layout, x, y)) &&
                        wrong++ < 3)
                        ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex
                                      << decoded.value().pixel(x, y) << ", not "
                                      << expectedPixel(layout, x, y);
            EXPECT_EQ(wrong, 0);
        }
    }
}

// The orientation tag is read as a JPEG's EXIF one is: kept apart, or applied when asked; the
// rows handed over as decoded are those of the picture as stored.
TEST(TiffDecoder, ReadsTheOrientationAndTurnsWhenAsked) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        TiffLayout layout{7, 4, 8, 3, COMPRESSION_LZW, 0, 2, orientation};
        const auto bytes = tiffBytes(layout);
        const auto header = kit::readImageHeader(bytes, "o.tif");
        ASSERT_TRUE(header.ok()) << header.error().message;
        EXPECT_EQ(header.value().orientation, kit::orientationFromExif(orientation));
        const auto stored = kit::decodeImage(bytes, "o.tif");
        ASSERT_TRUE(stored.ok()) << stored.error().message;
        EXPECT_EQ(stored.value().orientation(), kit::orientationFromExif(orientation));
        EXPECT_TRUE(closeTo(stored.value().pixel(6, 0), expectedPixel(layout, 6, 0)));
        DecodeOptions upright;
        upright.upright = true;
        const auto turned = kit::decodeImage(bytes, "o.tif", upright);
        ASSERT_TRUE(turned.ok());
        EXPECT_EQ(turned.value(), stored.value().upright().value());
        std::vector<std::uint32_t> firstColumn;
        const auto handed =
            kit::decodeImageRows(bytes, "o.tif", [&](int, std::span<const std::uint32_t> row) {
                firstColumn.push_back(row[0]);
                return true;
            });
        ASSERT_TRUE(handed.ok());
        EXPECT_EQ(handed.value(), kit::orientationFromExif(orientation));
        ASSERT_EQ(firstColumn.size(), 4u);
        EXPECT_EQ(firstColumn[3], stored.value().pixel(0, 3));
    }
}

// Reduced as read, like the other decoders, for thumbnails.
TEST(TiffDecoder, ReducesForThumbnails) {
    const auto bytes = tiffBytes({64, 48, 8, 3, COMPRESSION_ADOBE_DEFLATE, 16, 0, 1});
    DecodeOptions thumbnail;
    thumbnail.minimumSize = PixelSize{16, 16};
    const auto small = kit::decodeImage(bytes, "t.tif", thumbnail);
    ASSERT_TRUE(small.ok()) << small.error().message;
    EXPECT_EQ(small.value().pixelSize(), (PixelSize{22, 16}));
}

// Sizes over the limits are refused from the directory, and damage is an error that names the
// file, never a partial picture.
TEST(TiffDecoder, RefusesOversizedAndDamagedFilesNamingThem) {
    DecodeOptions strict;
    strict.pixelLimit = 500;
    const auto bytes = tiffBytes({37, 21, 8, 3, COMPRESSION_NONE, 0, 0, 1});
    const auto refused = kit::decodeImage(bytes, "big.tif", strict);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message.rfind("big.tif: image is 37 x 21 pixels", 0), 0u)
        << refused.error().message;
    const auto headerRefused = kit::readImageHeader(bytes, "big.tif", strict);
    ASSERT_FALSE(headerRefused.ok());
    EXPECT_EQ(headerRefused.error().message, refused.error().message);

    // A directory that declares 60000 x 60000 pixels over a few bytes of them: refused from
    // the directory, before anything is allocated for them.
    auto huge = bytes;
    const auto word16 = [&](std::size_t at) { return huge[at] | huge[at + 1] << 8; };
    ASSERT_EQ(huge[0], 'I');
    const std::size_t directory = huge[4] | huge[5] << 8 | huge[6] << 16 | huge[7] << 24;
    for (int entry = 0; entry < word16(directory); ++entry) {
        const std::size_t at = directory + 2 + static_cast<std::size_t>(entry) * 12;
        if (word16(at) == 256 || word16(at) == 257) {
            huge[at + 2] = 4; // LONG
            const std::uint32_t side = 60000;
            std::memcpy(&huge[at + 8], &side, 4);
        }
    }
    const auto hugeRefused = kit::decodeImage(huge, "huge.tif");
    ASSERT_FALSE(hugeRefused.ok());
    EXPECT_EQ(hugeRefused.error().message,
              "huge.tif: image is 60000 x 60000 pixels, more than the limit");

    // libtiff writes the pixels before the directory; cutting into them or into the directory
    // fails either way.
    for (const auto& layout : {TiffLayout{37, 21, 8, 3, COMPRESSION_NONE, 0, 4, 1},
                               TiffLayout{37, 21, 8, 3, COMPRESSION_LZW, 16, 0, 1}}) {
        auto file = tiffBytes(layout);
        for (const std::size_t keep : {std::size_t{8}, file.size() / 2, file.size() - 20}) {
            SCOPED_TRACE(keep);
            const std::vector<std::uint8_t> cut(file.begin(),
                                                file.begin() + static_cast<long>(keep));
            const auto decoded = kit::decodeImage(cut, "cut.tif");
            ASSERT_FALSE(decoded.ok());
            EXPECT_EQ(decoded.error().message.rfind("cut.tif: ", 0), 0u) << decoded.error().message;
        }
    }
}

} // namespace
