/*
 * Checks the kit's WebP decoding against pictures that a test fixture builds from known BGRA
 * samples. It covers format sniffing, header reading, whole decodes from memory and from a file,
 * row-by-row decodes, EXIF orientation, reduced decodes, the pixel limit and truncated input.
 * Expected pixels are computed here from the same samples, premultiplied with rounding, and
 * compared with a tolerance of one per channel. The tests pass true to testsupport::writeWebp
 * where they expect exact results and false where they accept lossy ones; an optional last
 * argument carries the orientation.
 */
#include "kit/image/ImageCodec.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/WebpFixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using kit::DecodeOptions;
using kit::PixelSize;

// Straight BGRA samples that differ from pixel to pixel, some of them translucent.
std::vector<std::uint8_t> samples(int width, int height, bool translucent) {
    // Each value is narrowed to a byte, so it wraps modulo 256: at x=10, y=3 blue is 290+21=311,
    // stored as 55.
    std::vector<std::uint8_t> bgra;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bgra.push_back(static_cast<std::uint8_t>(x * 29 + y * 7));
            bgra.push_back(static_cast<std::uint8_t>(x * 5 + y * 41));
            bgra.push_back(static_cast<std::uint8_t>(x * y * 3 + 17));
            // The translucent alpha also wraps. At x+y=28 it is 255-252=3, but at x+y=29 it is
            // 255-261=-6, stored as 250, so alpha falls and then jumps back up across the picture.
            bgra.push_back(translucent ? static_cast<std::uint8_t>(255 - (x + y) * 9) : 255);
        }
    return bgra;
}

// Packs alpha into the top byte and red, green and blue below it, taking them from BGRA offsets 2,
// 1 and 0. Each colour is multiplied by alpha with rounding to nearest: c=200, a=128 gives
// (25600+127)/255 = 100.
std::uint32_t premultiplied(const std::vector<std::uint8_t>& bgra, int width, int x, int y) {
    // The cast to size_t comes before the multiply, so the index arithmetic is not done in int.
    const std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * width + x) * 4];
    const auto times = [&](std::uint32_t c) { return (c * p[3] + 127) / 255; };
    return std::uint32_t{p[3]} << 24 | times(p[2]) << 16 | times(p[1]) << 8 | times(p[0]);
}

// Compares all four bytes of two packed pixels and accepts a difference of at most one in each.
// This absorbs rounding differences between the decoder's premultiplication and the one above.
bool closeTo(std::uint32_t got, std::uint32_t want) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int g = static_cast<int>(got >> shift & 0xff);
        const int w = static_cast<int>(want >> shift & 0xff);
        if (g - w > 1 || w - g > 1)
            return false;
    }
    return true;
}

// Lossless pictures come back pixel for pixel (premultiplied), opaque or not, from memory and
// from a file; lossy ones come back close.
TEST(WebpDecoder, DecodesLosslessExactlyAndLossyClosely) {
    // The width is odd, so rows are not a multiple of any power-of-two block.
    constexpr int width = 23, height = 14;
    for (const bool translucent : {false, true}) {
        SCOPED_TRACE(translucent ? "translucent" : "opaque");
        const auto bgra = samples(width, height, translucent);
        const auto file = testsupport::writeWebp(bgra, width, height, true);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(kit::sniffImageFormat(file), kit::ImageFormat::webp);
        testsupport::TempDir dir;
        testsupport::writeFile(dir / "p.webp", file);
        // The header must already give the format and the full size before any pixel is decoded.
        const auto header = kit::readImageHeaderFile(dir / "p.webp");
        ASSERT_TRUE(header.ok()) << header.error().message;
        EXPECT_EQ(header.value().format, kit::ImageFormat::webp);
        EXPECT_EQ(header.value().size, (PixelSize{width, height}));
        // The same bytes are decoded once from memory and once from the written file, and both
        // must match.
        for (const bool fromFile : {false, true}) {
            const auto decoded =
                fromFile ? kit::decodeImageFile(dir / "p.webp") : kit::decodeImage(file, "p.webp");
            ASSERT_TRUE(decoded.ok()) << decoded.error().message;
            ASSERT_EQ(decoded.value().pixelSize(), (PixelSize{width, height}));
            // Counts mismatching pixels instead of failing on each one, so a broken decode reports
            // one number.
            int wrong = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    wrong += closeTo(decoded.value().pixel(x, y), premultiplied(bgra, width, x, y))
                                 ? 0
                                 : 1;
            EXPECT_EQ(wrong, 0);
        }
    }
    // A single flat colour, in BGRA order: blue 60, green 120, red 200, opaque.
    std::vector<std::uint8_t> flat;
    for (int i = 0; i < width * height; ++i)
        flat.insert(flat.end(), {60, 120, 200, 255});
    // The name given carries no .webp extension, yet the decode must still succeed.
    const auto lossy = kit::decodeImage(testsupport::writeWebp(flat, width, height, false), "l");
    ASSERT_TRUE(lossy.ok()) << lossy.error().message;
    // Only the red channel (bits 16 to 23) of an interior pixel is checked, within 4 of 200,
    // because the encoding is lossy.
    EXPECT_NEAR(static_cast<int>(lossy.value().pixel(5, 5) >> 16 & 0xff), 200, 4);
}

// The container's EXIF orientation is read, applied when asked, and handed rows stay as stored;
// a reduced decode is made by libwebp at the reduced size.
TEST(WebpDecoder, ReadsTheOrientationAndReduces) {
    constexpr int width = 9, height = 5;
    const auto bgra = samples(width, height, false);
    // Runs through all eight EXIF orientation values.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const auto file = testsupport::writeWebp(bgra, width, height, true, orientation);
        ASSERT_FALSE(file.empty());
        const auto header = kit::readImageHeader(file, "o.webp");
        ASSERT_TRUE(header.ok()) << header.error().message;
        EXPECT_EQ(header.value().orientation, kit::orientationFromExif(orientation));
        // Without the upright option the pixels stay as stored and the orientation travels with
        // the image.
        const auto stored = kit::decodeImage(file, "o.webp");
        ASSERT_TRUE(stored.ok()) << stored.error().message;
        EXPECT_EQ(stored.value().orientation(), kit::orientationFromExif(orientation));
        DecodeOptions upright;
        upright.upright = true;
        const auto turned = kit::decodeImage(file, "o.webp", upright);
        ASSERT_TRUE(turned.ok());
        // Asking for an upright decode must give the same image as decoding as stored and then
        // calling upright().
        EXPECT_EQ(turned.value(), stored.value().upright().value());
        int rows = 0;
        const auto handed =
            kit::decodeImageRows(file, "o.webp", [&](int y, std::span<const std::uint32_t> row) {
                EXPECT_EQ(row[2], stored.value().pixel(2, y));
                ++rows;
                return true;
            });
        ASSERT_TRUE(handed.ok());
        // The handler runs once per stored row.
        EXPECT_EQ(rows, height);
    }
    const auto big = samples(64, 40, false);
    DecodeOptions thumbnail;
    // The expected 16 x 10 result matches 64 x 40 shrunk by 4, which brings the shorter side to
    // the 10 asked for while keeping the aspect ratio.
    thumbnail.minimumSize = PixelSize{10, 10};
    const auto small =
        kit::decodeImage(testsupport::writeWebp(big, 64, 40, false), "t.webp", thumbnail);
    ASSERT_TRUE(small.ok()) << small.error().message;
    EXPECT_EQ(small.value().pixelSize(), (PixelSize{16, 10}));
}

// Over the limit is refused from the header; cut or damaged data is an error naming the file.
TEST(WebpDecoder, RefusesOversizedAndDamagedFilesNamingThem) {
    // The picture is 40 x 30 = 1200 pixels, over the limit of 1000 set below.
    const auto file = testsupport::writeWebp(samples(40, 30, false), 40, 30, false);
    DecodeOptions strict;
    strict.pixelLimit = 1000;
    const auto refused = kit::decodeImage(file, "big.webp", strict);
    ASSERT_FALSE(refused.ok());
    // rfind with position 0 returns 0 only when the message starts with the given text, so this is
    // a prefix test.
    EXPECT_EQ(refused.error().message.rfind("big.webp: image is 40 x 30 pixels", 0), 0u)
        << refused.error().message;
    // Each cut keeps a different prefix, from a few bytes up to all but the last three, and every
    // one must fail.
    for (const std::size_t keep :
         {std::size_t{14}, std::size_t{40}, file.size() / 2, file.size() - 3}) {
        SCOPED_TRACE(keep);
        // The cast to long is for the iterator arithmetic.
        const std::vector<std::uint8_t> cut(file.begin(), file.begin() + static_cast<long>(keep));
        const auto decoded = kit::decodeImage(cut, "cut.webp");
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error().message.rfind("cut.webp: ", 0), 0u) << decoded.error().message;
    }
}

} // namespace
