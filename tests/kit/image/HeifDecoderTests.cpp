/*
 * Tests HEIF decoding end to end. A four-coloured RGBA picture is encoded by the fixture, once as
 * HEIC and once as AVIF. Each file is then put through format sniffing, a header read from a file,
 * a full decode from memory and from a file, a reduced decode for thumbnails, a pixel limit and
 * truncated inputs. Pixel checks sample the middle of each quarter with a tolerance, because lossy
 * coding shifts the values a little.
 */
#include "kit/image/ImageCodec.h"
#include "tests/support/Files.h"
#include "tests/support/HeifFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using kit::DecodeOptions;
using kit::PixelSize;

// Four flat quarters (red, green, blue, grey), which lossy coding keeps close.
std::vector<std::uint8_t> quarters(int width, int height) {
    // Four bytes per pixel in R, G, B, A order, row after row, with alpha always 255.
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The left half gives 0 and the right half 1, and the bottom half adds 2. At 64 x 48,
            // pixel (56, 8) gets 1 + 0 = 1 (green), and pixel (8, 40) gets 0 + 2 = 2 (blue).
            const int quarter = (x < width / 2 ? 0 : 1) + (y < height / 2 ? 0 : 2);
            static constexpr std::uint8_t colours[4][3] = {
                {220, 30, 30}, {30, 200, 40}, {30, 40, 210}, {128, 128, 128}};
            rgba.insert(rgba.end(),
                        {colours[quarter][0], colours[quarter][1], colours[quarter][2], 255});
        }
    return rgba;
}

// The decoded pixel is packed as 0xAARRGGBB. Each colour byte may differ by up to 12 to absorb
// lossy error, but alpha must come back exactly opaque.
void expectNear(std::uint32_t pixel, int r, int g, int b) {
    EXPECT_NEAR(static_cast<int>(pixel >> 16 & 0xff), r, 12);
    EXPECT_NEAR(static_cast<int>(pixel >> 8 & 0xff), g, 12);
    EXPECT_NEAR(static_cast<int>(pixel & 0xff), b, 12);
    EXPECT_EQ(pixel >> 24, 0xffu);
}

// HEIC as phones write it and AVIF, from memory and from a file, reduced for thumbnails; a cut
// or damaged file, and one over the limit, is an error that names it.
TEST(HeifDecoder, DecodesHeicAndAvifAndRefusesDamage) {
    constexpr int width = 64, height = 48;
    const auto rgba = quarters(width, height);
    for (const bool avif : {false, true}) {
        SCOPED_TRACE(avif ? "AVIF" : "HEIC");
        const auto file = testsupport::writeHeif(rgba, width, height, avif);
        // An empty result means the fixture could not encode this format. The failure is recorded
        // and the loop still tries the other format.
        if (file.empty()) {
            ADD_FAILURE() << "libheif has no encoder for this format";
            continue;
        }
        EXPECT_EQ(kit::sniffImageFormat(file), kit::ImageFormat::heif);
        testsupport::TempDir dir;
        testsupport::writeFile(dir / "p.heic", file);
        // The header read gives the size without decoding any pixels.
        const auto header = kit::readImageHeaderFile(dir / "p.heic");
        ASSERT_TRUE(header.ok()) << header.error().message;
        EXPECT_EQ(header.value().size, (PixelSize{width, height}));
        for (const bool fromFile : {false, true}) {
            const auto decoded =
                fromFile ? kit::decodeImageFile(dir / "p.heic") : kit::decodeImage(file, "p.heic");
            ASSERT_TRUE(decoded.ok()) << decoded.error().message;
            ASSERT_EQ(decoded.value().pixelSize(), (PixelSize{width, height}));
            // Each sample sits 8 pixels inside its quarter, away from the borders where lossy
            // coding blurs one colour into the next.
            expectNear(decoded.value().pixel(8, 8), 220, 30, 30);
            expectNear(decoded.value().pixel(56, 8), 30, 200, 40);
            expectNear(decoded.value().pixel(8, 40), 30, 40, 210);
            expectNear(decoded.value().pixel(56, 40), 128, 128, 128);
        }
        DecodeOptions thumbnail;
        // 64 x 48 reduced by 4 gives 16 x 12, whose height just reaches the 12 asked for. The red
        // sample moves from (8, 8) to (2, 2).
        thumbnail.minimumSize = PixelSize{12, 12};
        const auto small = kit::decodeImage(file, "t.heic", thumbnail);
        ASSERT_TRUE(small.ok()) << small.error().message;
        EXPECT_EQ(small.value().pixelSize(), (PixelSize{16, 12}));
        expectNear(small.value().pixel(2, 2), 220, 30, 30);

        DecodeOptions strict;
        // The picture has 64 * 48 = 3072 pixels, which is over the limit of 1000, so decoding must
        // fail.
        strict.pixelLimit = 1000;
        const auto refused = kit::decodeImage(file, "big.heic", strict);
        ASSERT_FALSE(refused.ok());
        // rfind at position 0 checks a prefix: the message must begin with the name given to
        // decodeImage, then the size.
        EXPECT_EQ(refused.error().message.rfind("big.heic: image is 64 x 48 pixels", 0), 0u)
            << refused.error().message;
        // Three cuts: 16 bytes, half the file, and all but the last 10 bytes. Every one must fail
        // with a message that starts with the name given.
        for (const std::size_t keep : {std::size_t{16}, file.size() / 2, file.size() - 10}) {
            SCOPED_TRACE(keep);
            const std::vector<std::uint8_t> cut(file.begin(),
                                                file.begin() + static_cast<long>(keep));
            const auto decoded = kit::decodeImage(cut, "cut.heic");
            ASSERT_FALSE(decoded.ok());
            EXPECT_EQ(decoded.error().message.rfind("cut.heic: ", 0), 0u)
                << decoded.error().message;
        }
    }
}

} // namespace
