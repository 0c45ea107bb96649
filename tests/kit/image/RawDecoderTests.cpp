#include "kit/image/ImageCodec.h"
#include "tests/support/DngFixture.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using kit::DecodeOptions;
using kit::PixelSize;
using testsupport::DngLayout;
using testsupport::LinearRgb;

constexpr int sensorWidth = 64, sensorHeight = 48;

// Four flat quarters of a scene in linear light: red, green, blue and mid grey.
LinearRgb quarters(int x, int y) {
    static constexpr LinearRgb colours[4] = {
        {0.5, 0.02, 0.02}, {0.02, 0.5, 0.02}, {0.02, 0.02, 0.5}, {0.2, 0.2, 0.2}};
    return colours[(x < sensorWidth / 2 ? 0 : 1) + (y < sensorHeight / 2 ? 0 : 2)];
}

void expectColour(std::uint32_t pixel, const LinearRgb& linear) {
    EXPECT_NEAR(static_cast<int>(pixel >> 16 & 0xff), testsupport::srgbByte(linear[0]), 6);
    EXPECT_NEAR(static_cast<int>(pixel >> 8 & 0xff), testsupport::srgbByte(linear[1]), 6);
    EXPECT_NEAR(static_cast<int>(pixel & 0xff), testsupport::srgbByte(linear[2]), 6);
    EXPECT_EQ(pixel >> 24, 0xffu);
}

std::vector<std::uint8_t> dng(const DngLayout& layout) {
    testsupport::TempDir dir;
    EXPECT_TRUE(testsupport::writeDng(dir / "p.dng", layout, quarters));
    return testsupport::readFile(dir / "p.dng");
}

DngLayout sensor() {
    DngLayout layout;
    layout.width = sensorWidth;
    layout.height = sensorHeight;
    return layout;
}

// A DNG is told from a TIFF by its folders, demosaiced with the camera's white balance into
// sRGB, from memory and from a file, its rows handed over as decoded.
TEST(RawDecoder, DemosaicsADngIntoItsSceneColours) {
    for (const LinearRgb& balance : {LinearRgb{1, 1, 1}, LinearRgb{0.5, 1, 0.7}}) {
        SCOPED_TRACE(balance[0]);
        DngLayout layout = sensor();
        layout.asShotNeutral = balance;
        const auto file = dng(layout);
        EXPECT_EQ(kit::sniffImageFormat(file), kit::ImageFormat::raw);
        testsupport::TempDir dir;
        testsupport::writeFile(dir / "p.dng", file);
        const auto header = kit::readImageHeaderFile(dir / "p.dng");
        ASSERT_TRUE(header.ok()) << header.error().message;
        EXPECT_EQ(header.value().format, kit::ImageFormat::raw);
        EXPECT_EQ(header.value().size, (PixelSize{sensorWidth, sensorHeight}));
        for (const bool fromFile : {false, true}) {
            const auto decoded =
                fromFile ? kit::decodeImageFile(dir / "p.dng") : kit::decodeImage(file, "p.dng");
            ASSERT_TRUE(decoded.ok()) << decoded.error().message;
            const kit::Image& image = decoded.value();
            ASSERT_EQ(image.pixelSize(), (PixelSize{sensorWidth, sensorHeight}));
            for (const auto& [x, y] : {std::pair{12, 10}, {50, 12}, {14, 36}, {48, 38}})
                expectColour(image.pixel(x, y), quarters(x, y));
        }
        std::vector<std::uint32_t> handed;
        const auto rows =
            kit::decodeImageFileRows(dir / "p.dng", [&](int, std::span<const std::uint32_t> row) {
                handed.insert(handed.end(), row.begin(), row.end());
                return true;
            });
        ASSERT_TRUE(rows.ok()) << rows.error().message;
        ASSERT_EQ(handed.size(), std::size_t{sensorWidth} * sensorHeight);
        expectColour(handed[10 * sensorWidth + 50], quarters(50, 10));
    }
}

// The orientation tag turns the demosaiced picture: it comes out upright whatever is asked.
TEST(RawDecoder, TurnsThePictureUpright) {
    struct Case {
        int tag;
        PixelSize size;
        int redX, redY; // where the stored top-left red quarter lands
    };
    for (const Case& c : {Case{1, {64, 48}, 10, 10}, Case{3, {64, 48}, 53, 37},
                          Case{6, {48, 64}, 37, 10}, Case{8, {48, 64}, 10, 53}}) {
        SCOPED_TRACE(c.tag);
        DngLayout layout = sensor();
        layout.orientation = c.tag;
        const auto file = dng(layout);
        for (const bool upright : {false, true}) {
            DecodeOptions options;
            options.upright = upright;
            const auto decoded = kit::decodeImage(file, "p.dng", options);
            ASSERT_TRUE(decoded.ok()) << decoded.error().message;
            EXPECT_EQ(decoded.value().orientation(), kit::Orientation::up);
            ASSERT_EQ(decoded.value().pixelSize(), c.size);
            expectColour(decoded.value().pixel(c.redX, c.redY), quarters(0, 0));
        }
        const auto header = kit::readImageHeader(file, "p.dng");
        ASSERT_TRUE(header.ok());
        EXPECT_EQ(header.value().shownSize(), c.size);
    }
}

// A reduced decode takes the camera's preview when it covers the size asked, turned as the
// picture is; a larger size asked demosaics instead.
TEST(RawDecoder, ThumbnailsComeFromTheEmbeddedPreview) {
    DngLayout layout = sensor();
    layout.orientation = 6;
    layout.previewSize = std::array{16, 12};
    const auto file = dng(layout);
    ASSERT_EQ(kit::sniffImageFormat(file), kit::ImageFormat::raw);

    DecodeOptions small;
    small.minimumSize = PixelSize{8, 8};
    const auto preview = kit::decodeImage(file, "p.dng", small);
    ASSERT_TRUE(preview.ok()) << preview.error().message;
    EXPECT_EQ(preview.value().orientation(), kit::Orientation::right);
    const PixelSize stored = preview.value().pixelSize();
    EXPECT_LE(stored.width, 16);
    EXPECT_GE(stored.height, 8);
    EXPECT_EQ(preview.value().pixel(1, 1), 0xffffff00u); // the preview's yellow

    small.upright = true;
    const auto upright = kit::decodeImage(file, "p.dng", small);
    ASSERT_TRUE(upright.ok());
    EXPECT_EQ(upright.value().orientation(), kit::Orientation::up);
    EXPECT_EQ(upright.value().pixelSize(), (PixelSize{stored.height, stored.width}));

    // Larger than the preview: a half-size demosaic of the sensor, upright.
    DecodeOptions larger;
    larger.minimumSize = PixelSize{24, 24};
    const auto demosaiced = kit::decodeImage(file, "p.dng", larger);
    ASSERT_TRUE(demosaiced.ok()) << demosaiced.error().message;
    EXPECT_EQ(demosaiced.value().orientation(), kit::Orientation::up);
    EXPECT_EQ(demosaiced.value().pixelSize(), (PixelSize{24, 32}));
    // The stored top-left red quarter, turned clockwise, is at the top right.
    expectColour(demosaiced.value().pixel(20, 4), quarters(0, 0));
}

// Refusals name the file: a sensor over the pixel limit (before anything is unpacked), and a file
// cut short anywhere (the fixture's folders come first, as cameras write them).
TEST(RawDecoder, RefusesOversizedTruncatedAndDamagedFiles) {
    const auto file = dng(sensor());
    DecodeOptions limited;
    limited.pixelLimit = sensorWidth * sensorHeight - 1;
    const auto refused = kit::decodeImage(file, "big.dng", limited);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message.rfind("big.dng: image is 64 x 48 pixels", 0), 0u)
        << refused.error().message;
    EXPECT_FALSE(kit::readImageHeader(file, "big.dng", limited).ok());

    for (const std::size_t kept :
         {file.size() - 1, file.size() / 2, std::size_t{600}, std::size_t{40}}) {
        SCOPED_TRACE(kept);
        const std::vector<std::uint8_t> cut(file.begin(), file.begin() + kept);
        const auto decoded = kit::decodeImage(cut, "cut.dng");
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error().message.rfind("cut.dng: ", 0), 0u) << decoded.error().message;
    }
}

// What tells a camera's RAW file apart: the makers' own signatures, and the marks of RAW data in
// a TIFF's folders (a plain TIFF stays a TIFF).
TEST(RawDecoder, SniffsTheMakersSignatures) {
    const auto bytes = [](std::string_view text) {
        std::vector<std::uint8_t> head(text.begin(), text.end());
        head.resize(64, 0);
        return head;
    };
    EXPECT_EQ(kit::sniffImageFormat(bytes("IIRO")), kit::ImageFormat::raw);
    EXPECT_EQ(kit::sniffImageFormat(bytes(std::string_view("IIU\0", 4))), kit::ImageFormat::raw);
    EXPECT_EQ(kit::sniffImageFormat(bytes("FUJIFILMCCD-RAW 0201")), kit::ImageFormat::raw);
    EXPECT_EQ(kit::sniffImageFormat(bytes(std::string_view("\0\0\0\x18"
                                                           "ftypcrx ",
                                                           12))),
              kit::ImageFormat::raw);
    EXPECT_EQ(kit::sniffImageFormat(bytes(std::string_view("II*\0\x10\0\0\0CR\x02\0", 12))),
              kit::ImageFormat::raw);
    // A TIFF whose only folder says RGB, and one whose folder offset points past its end.
    auto rgb = bytes(std::string_view("II*\0\x08\0\0\0\x01\0\x06\x01\x03\0\x01\0\0\0\x02\0", 20));
    EXPECT_EQ(kit::sniffImageFormat(rgb), kit::ImageFormat::tiff);
    rgb[18] = 0x23;
    rgb[19] = 0x80; // photometric 32803: a colour filter array
    EXPECT_EQ(kit::sniffImageFormat(rgb), kit::ImageFormat::raw);
    EXPECT_EQ(kit::sniffImageFormat(bytes(std::string_view("II*\0\xff\xff\0\0", 8))),
              kit::ImageFormat::tiff);
}

} // namespace
