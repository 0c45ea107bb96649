#include "camera-library/FrameConversion.h"
#include "tests/support/Pixels.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using camlib::Rgb24Frame;
using testsupport::rgb;

// A 3 x 2 frame: red, green, blue over white, grey, black.
const std::vector<std::uint8_t> sixPixels{255, 0,   0,   0,   255, 0,   0, 0, 255,
                                          255, 255, 255, 128, 128, 128, 0, 0, 0};

TEST(FrameConversion, MakesAnOpaqueImageOfTheCropPixelForPixel) {
    const Rgb24Frame frame{sixPixels, {3, 2}};
    const auto whole = camlib::imageFromRgb24(frame, {0, 0, 3, 2});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->pixelSize(), (kit::PixelSize{3, 2}));
    const std::uint32_t expected[] = {rgb(255, 0, 0),     rgb(0, 255, 0),     rgb(0, 0, 255),
                                      rgb(255, 255, 255), rgb(128, 128, 128), rgb(0, 0, 0)};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(whole->pixel(i % 3, i / 3), expected[i]) << i;

    const auto corner = camlib::imageFromRgb24(frame, {1, 1, 5, 5});
    ASSERT_TRUE(corner);
    EXPECT_EQ(corner->pixelSize(), (kit::PixelSize{2, 1}));
    EXPECT_EQ(corner->pixel(0, 0), rgb(128, 128, 128));
    EXPECT_EQ(corner->pixel(1, 0), rgb(0, 0, 0));
}

TEST(FrameConversion, RefusesIncompleteFramesAndCropsThatMissThem) {
    const std::vector<std::uint8_t> short_(sixPixels.begin(), sixPixels.end() - 1);
    EXPECT_FALSE(camlib::imageFromRgb24({short_, {3, 2}}, {0, 0, 3, 2}));
    EXPECT_FALSE(camlib::fillFromRgb24({short_, {3, 2}}, {0, 0, 3, 2}, {6, 4}));
    EXPECT_FALSE(camlib::imageFromRgb24({sixPixels, {3, 2}}, {5, 5, 2, 2}));
    EXPECT_FALSE(camlib::imageFromRgb24({sixPixels, {0, 2}}, {0, 0, 3, 2}));
    EXPECT_FALSE(camlib::imageFromRgb24({sixPixels, {3, 2}}, {0, 0, NAN, 2}));
    EXPECT_FALSE(camlib::fillFromRgb24({sixPixels, {3, 2}}, {0, 0, 3, 2}, {0, 4}));
    EXPECT_FALSE(camlib::fillFromRgb24({sixPixels, {3, 2}}, {0, 0, 3, 2}, {70000, 4}));
}

TEST(FrameConversion, FillKeepsTheShapeByTrimmingAboutTheCentre) {
    // Two columns: left black, right white. A square target shows the middle two columns of a
    // 4 x 2 frame, so its left half is black and its right half white.
    const std::vector<std::uint8_t> halves{0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255,
                                           0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255};
    const auto square = camlib::fillFromRgb24({halves, {4, 2}}, {0, 0, 4, 2}, {2, 2});
    ASSERT_TRUE(square);
    EXPECT_EQ(square->pixel(0, 0), rgb(0, 0, 0));
    EXPECT_EQ(square->pixel(1, 1), rgb(255, 255, 255));

    // Enlarging a single colour keeps it exactly, everywhere.
    const std::vector<std::uint8_t> plain(4 * 3 * 3, 77);
    const auto big = camlib::fillFromRgb24({plain, {4, 3}}, {0, 0, 4, 3}, {40, 30});
    ASSERT_TRUE(big);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(big->pixel(x, y), rgb(77, 77, 77));

    // Between two pixels the colour is blended, never outside their range.
    const std::vector<std::uint8_t> ramp{0, 0, 0, 200, 200, 200};
    const auto wide = camlib::fillFromRgb24({ramp, {2, 1}}, {0, 0, 2, 1}, {8, 4});
    ASSERT_TRUE(wide);
    std::uint32_t previous = 0;
    for (int x = 0; x < 8; ++x) {
        const std::uint32_t value = wide->pixel(x, 0) & 0xff;
        EXPECT_GE(value, previous);
        EXPECT_LE(value, 200u);
        previous = value;
    }
    EXPECT_EQ(wide->pixel(0, 0), rgb(0, 0, 0));
    EXPECT_EQ(wide->pixel(7, 0), rgb(200, 200, 200));
}

TEST(FrameConversion, AspectFillRectIsTheLargestCentredPartOfThatShape) {
    EXPECT_EQ(camlib::aspectFillRect({0, 0, 1280, 720}, {3, 4}), (kit::Rect{370, 0, 540, 720}));
    EXPECT_EQ(camlib::aspectFillRect({10, 10, 100, 100}, {2, 1}), (kit::Rect{10, 35, 100, 50}));
    EXPECT_EQ(camlib::aspectFillRect({0, 0, 8, 6}, {}), (kit::Rect{0, 0, 8, 6}));
}

} // namespace

namespace {

using camlib::PixelLayout;

// Converting only the rows and columns a preview reads gives the very pixels of converting
// the whole frame first, for every layout a camera sends uncompressed, with odd sizes and
// offsets (a chroma pair split at the crop's edge) and padded rows.
TEST(FrameConversion, FillFromCameraRowsEqualsConvertingTheWholeFrameFirst) {
    const kit::PixelSize size{37, 23};
    const PixelLayout layouts[] = {PixelLayout::rgb,  PixelLayout::bgrx, PixelLayout::xbgr,
                                   PixelLayout::yuy2, PixelLayout::uyvy, PixelLayout::yvyu,
                                   PixelLayout::nv12, PixelLayout::nv21, PixelLayout::i420,
                                   PixelLayout::yv12};
    const struct {
        kit::Rect crop;
        kit::PixelSize target;
    } fills[] = {{{0, 0, 37, 23}, {12, 9}},  // smaller
                 {{3, 1, 21, 17}, {30, 25}}, // larger than the crop
                 {{5.5, 2.25, 9, 11}, {7, 7}}};
    for (const PixelLayout layout : layouts) {
        SCOPED_TRACE(std::string(camlib::layoutName(layout)));
        const std::size_t stride = camlib::minimumStride(layout, size.width) + 3;
        std::vector<std::uint8_t> data(stride * static_cast<std::size_t>(size.height) * 2);
        std::uint32_t state = 12345;
        for (auto& byte : data) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<std::uint8_t>(state >> 16);
        }
        const auto planes = camlib::planesInOneBuffer(layout, size, data, stride);
        ASSERT_TRUE(planes);
        std::vector<std::uint8_t> rgbData(static_cast<std::size_t>(size.area()) * 3);
        ASSERT_TRUE(camlib::convertToRgb24(layout, size, *planes, rgbData));
        const auto rows = camlib::RowConverter::create(layout, size, *planes);
        ASSERT_TRUE(rows);
        for (const auto& fill : fills) {
            const auto expected = camlib::fillFromRgb24({rgbData, size}, fill.crop, fill.target);
            const auto direct = camlib::fillFromRows(*rows, size, fill.crop, fill.target);
            ASSERT_TRUE(expected && direct);
            EXPECT_EQ(*direct, *expected);
        }
    }
    // Planes too short for the size, and MJPEG, are left to the whole-frame path.
    const std::vector<std::uint8_t> few(10);
    const std::vector<camlib::FramePlane> shortPlane{{few, 74}};
    EXPECT_FALSE(camlib::RowConverter::create(PixelLayout::yuy2, size, shortPlane));
    EXPECT_FALSE(camlib::RowConverter::create(PixelLayout::mjpeg, size, shortPlane));
}

} // namespace
