#include "camera-library/PixelLayout.h"
#include "kit/image/ImageCodec.h"
#include "kit/image/PixelBuffer.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

using camlib::FramePlane;
using camlib::PixelLayout;
using Bytes = std::vector<std::uint8_t>;

constexpr kit::PixelSize size{2, 2};

// Red, green / blue, white: each pixel tells a channel swap or a flip.
const Bytes expectedRgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};

struct PackedCase {
    PixelLayout layout;
    Bytes row0, row1; // each with two bytes of padding at the end of the row
};

TEST(PixelLayout, PackedRgbLayoutsGiveTheirChannelsInOrderAndSkipRowPadding) {
    const std::vector<PackedCase> cases = {
        {PixelLayout::rgb, {255, 0, 0, 0, 255, 0, 9, 9}, {0, 0, 255, 255, 255, 255, 9, 9}},
        {PixelLayout::bgr, {0, 0, 255, 0, 255, 0, 9, 9}, {255, 0, 0, 255, 255, 255, 9, 9}},
        {PixelLayout::rgbx,
         {255, 0, 0, 7, 0, 255, 0, 7, 9, 9},
         {0, 0, 255, 7, 255, 255, 255, 7, 9, 9}},
        {PixelLayout::bgrx,
         {0, 0, 255, 7, 0, 255, 0, 7, 9, 9},
         {255, 0, 0, 7, 255, 255, 255, 7, 9, 9}},
        {PixelLayout::xrgb,
         {7, 255, 0, 0, 7, 0, 255, 0, 9, 9},
         {7, 0, 0, 255, 7, 255, 255, 255, 9, 9}},
        {PixelLayout::xbgr,
         {7, 0, 0, 255, 7, 0, 255, 0, 9, 9},
         {7, 255, 0, 0, 7, 255, 255, 255, 9, 9}},
    };
    for (const PackedCase& c : cases) {
        Bytes data = c.row0;
        data.insert(data.end(), c.row1.begin(), c.row1.end());
        const std::array<FramePlane, 1> planes{{{data, c.row0.size()}}};
        Bytes rgb(12);
        ASSERT_TRUE(camlib::convertToRgb24(c.layout, size, planes, rgb)) << layoutName(c.layout);
        EXPECT_EQ(rgb, expectedRgb) << layoutName(c.layout);
        // One byte short of the last row is refused, not read past.
        const std::array<FramePlane, 1> shortPlanes{
            {{std::span(data).first(data.size() - 3), c.row0.size()}}};
        EXPECT_FALSE(camlib::convertToRgb24(c.layout, size, shortPlanes, rgb))
            << layoutName(c.layout);
    }
}

// Limited-range BT.601 values of the four corner colours: Y, U, V.
struct Yuv {
    std::uint8_t y, u, v;
};
constexpr Yuv red{81, 90, 240}, green{145, 54, 34}, blue{41, 240, 110}, white{235, 128, 128};

// Within a few steps of the expected colours (chroma is shared by neighbours, so each test
// frame keeps one colour per chroma sample: a 2 x 2 frame of one colour per case).
testing::AssertionResult near(const Bytes& rgb, const Bytes& expected) {
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (std::abs(int(rgb[i]) - int(expected[i])) > 3)
            return testing::AssertionFailure()
                   << "byte " << i << " is " << int(rgb[i]) << ", expected " << int(expected[i]);
    return testing::AssertionSuccess();
}

TEST(PixelLayout, YuvLayoutsConvertWithBt601LimitedRange) {
    for (const auto& [colour, expected] :
         std::vector<std::pair<Yuv, std::array<std::uint8_t, 3>>>{{red, {255, 0, 0}},
                                                                  {green, {0, 255, 0}},
                                                                  {blue, {0, 0, 255}},
                                                                  {white, {255, 255, 255}}}) {
        Bytes want;
        for (int i = 0; i < 4; ++i)
            want.insert(want.end(), expected.begin(), expected.end());
        const auto [y, u, v] = colour;
        struct Case {
            PixelLayout layout;
            std::vector<Bytes> planes;
            std::vector<std::size_t> strides;
        };
        const std::vector<Case> cases = {
            {PixelLayout::yuy2, {{y, u, y, v, y, u, y, v}}, {4}},
            {PixelLayout::uyvy, {{u, y, v, y, u, y, v, y}}, {4}},
            {PixelLayout::yvyu, {{y, v, y, u, y, v, y, u}}, {4}},
            {PixelLayout::nv12, {{y, y, y, y}, {u, v}}, {2, 2}},
            {PixelLayout::nv21, {{y, y, y, y}, {v, u}}, {2, 2}},
            {PixelLayout::i420, {{y, y, y, y}, {u}, {v}}, {2, 1, 1}},
            {PixelLayout::yv12, {{y, y, y, y}, {v}, {u}}, {2, 1, 1}},
        };
        for (const Case& c : cases) {
            std::vector<FramePlane> planes;
            for (std::size_t i = 0; i < c.planes.size(); ++i)
                planes.push_back({c.planes[i], c.strides[i]});
            Bytes rgb(12);
            ASSERT_TRUE(camlib::convertToRgb24(c.layout, size, planes, rgb))
                << layoutName(c.layout);
            EXPECT_TRUE(near(rgb, want)) << layoutName(c.layout);
            // A missing chroma plane is refused.
            planes.pop_back();
            EXPECT_FALSE(camlib::convertToRgb24(c.layout, size, planes, rgb))
                << layoutName(c.layout);
        }
    }
}

TEST(PixelLayout, PlanarFramesInOneBufferAreSplitAtTheirPlaneSizes) {
    // 4 x 2 NV12 with a stride of 6: luma rows of 6 bytes, then one chroma row of 6 bytes.
    const kit::PixelSize wide{4, 2};
    Bytes data = {81, 81, 41, 41, 0, 0, 81, 81, 41, 41, 0, 0, 90, 240, 240, 110, 0, 0};
    const auto planes = camlib::planesInOneBuffer(PixelLayout::nv12, wide, data, 6);
    ASSERT_TRUE(planes);
    ASSERT_EQ(planes->size(), 2u);
    Bytes rgb(24);
    ASSERT_TRUE(camlib::convertToRgb24(PixelLayout::nv12, wide, *planes, rgb));
    EXPECT_TRUE(near(rgb, {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255,
                           255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255}));
    // I420 halves the chroma stride.
    const auto i420 = camlib::planesInOneBuffer(PixelLayout::i420, wide, Bytes(12), 0);
    ASSERT_TRUE(i420);
    EXPECT_EQ((*i420)[0].stride, 4u);
    EXPECT_EQ((*i420)[1].stride, 2u);
    EXPECT_EQ((*i420)[2].data.size(), 2u);
    // A buffer that ends inside the chroma is refused on conversion, not read past.
    const auto cut =
        camlib::planesInOneBuffer(PixelLayout::nv12, wide, std::span(data).first(14), 6);
    ASSERT_TRUE(cut);
    EXPECT_FALSE(camlib::convertToRgb24(PixelLayout::nv12, wide, *cut, rgb));
}

TEST(PixelLayout, MjpegFramesAreDecodedAndMustHaveTheNegotiatedSize) {
    // Left half red, right half blue, in 16 x 8 pixels: JPEG keeps that apart.
    auto buffer = kit::PixelBuffer::allocate({16, 8}, kit::PixelBuffer::Fill::uninitialized);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            buffer->row(y)[x] = x < 8 ? 0xffff0000u : 0xff0000ffu;
    kit::JpegOptions jpegOptions;
    jpegOptions.quality = 95;
    const auto jpeg = kit::encodeJpeg(kit::Image(std::move(*buffer)), jpegOptions).value();
    const std::array<FramePlane, 1> planes{{{jpeg, 0}}};
    Bytes rgb(16 * 8 * 3);
    ASSERT_TRUE(camlib::convertToRgb24(PixelLayout::mjpeg, {16, 8}, planes, rgb));
    EXPECT_GT(rgb[(4 * 16 + 2) * 3], 200); // red, left
    EXPECT_LT(rgb[(4 * 16 + 2) * 3 + 2], 60);
    EXPECT_GT(rgb[(4 * 16 + 13) * 3 + 2], 200); // blue, right
    EXPECT_LT(rgb[(4 * 16 + 13) * 3], 60);
    Bytes larger(32 * 8 * 3);
    EXPECT_FALSE(camlib::convertToRgb24(PixelLayout::mjpeg, {32, 8}, planes, larger));
    const std::array<FramePlane, 1> damaged{{{std::span(jpeg).first(jpeg.size() / 2), 0}}};
    EXPECT_FALSE(camlib::convertToRgb24(PixelLayout::mjpeg, {16, 8}, damaged, rgb));
}

} // namespace
