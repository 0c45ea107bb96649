/*
 * Checks prisel's 3:4 cropping in two steps: croppingRect, which only computes a rectangle for a
 * given size and offset, and cropped, which cuts the pixels of an image. The test pictures are
 * built by numbered() so that every pixel differs from every other, which lets a comparison of one
 * pixel pin the exact source column and row the cut starts from. The later tests cover scale and
 * orientation, which the result always clears, and the inputs for which no image comes back.
 */
#include "device/ImageCropping.h"
#include "tests/support/Pixels.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

using testsupport::makeImage;

// A picture whose every pixel is distinct: opaque, red = x, green = y.
kit::Image numbered(int width, int height, double scale = 1.0,
                    kit::Orientation orientation = kit::Orientation::up) {
    // Red carries x and green carries y, so the colours stay distinct only while width and height
    // fit in one colour channel; the tests stay far below that.
    std::vector<std::uint32_t> argb;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            argb.push_back(
                testsupport::rgb(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 0));
    return makeImage(width, height, argb, scale, orientation);
}

} // namespace

// The worked cases for ratio 3:4 are as follows. For a 300 x 300 size the width becomes 300 * 3 /
// 4 = 225, centred at (300 - 225) / 2 = 37.5. For 300 x 600 the height becomes 300 * 4 / 3 = 400,
// starting at (600 - 400) / 2 = 100. A 300 x 400 size is already 3:4 and is kept whole.
TEST(ImageCropping, RectangleIsCentredOnTheLongAxisAndTheOffsetMovesItAlongThatAxisOnly) {
    struct Case {
        kit::Size size;
        kit::Point offset;
        kit::Rect expected;
    };
    // An offset shifts the rectangle only along the cut axis. An exact 3:4 shape takes the y
    // offset, not the x one, and its rectangle is not held inside the size: { 7, 5 } gives a
    // bottom edge at 405 on a 400-high size.
    const Case cases[] = {
        {{300, 300}, {0, 0}, {37.5, 0, 225, 300}},  {{300, 600}, {0, 0}, {0, 100, 300, 400}},
        {{300, 400}, {0, 0}, {0, 0, 300, 400}},     {{300, 300}, {10, 99}, {47.5, 0, 225, 300}},
        {{300, 600}, {99, -20}, {0, 80, 300, 400}}, {{300, 400}, {7, 5}, {0, 5, 300, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width << " x " << c.size.height);
        EXPECT_EQ(prisel::croppingRect(c.size, {3, 4}, c.offset), c.expected);
    }
}

TEST(ImageCropping, CutKeepsTheCentralPixelsOfAWidePicture) {
    // For a 5 x 4 picture the 3:4 width is 3 columns, centred at (5 - 3) / 2 = 1, so the cut
    // starts at source column 1.
    const kit::Image source = numbered(5, 4);
    const auto cut = prisel::cropped(source, {3, 4});
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->pixelSize(), (kit::PixelSize{3, 4}));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(cut->pixel(x, y), source.pixel(x + 1, y));
}

TEST(ImageCropping, CutKeepsTheCentralRowsOfATallPicture) {
    // For a 3 x 8 picture the 3:4 height is 4 rows, starting at (8 - 4) / 2 = 2.
    const kit::Image source = numbered(3, 8);
    const auto cut = prisel::cropped(source, {3, 4});
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->pixelSize(), (kit::PixelSize{3, 4}));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(cut->pixel(x, y), source.pixel(x, y + 2));
}

TEST(ImageCropping, ResultHasScaleOneAndIsUprightWhateverTheInput) {
    // 8 x 8 pixels at scale 2: the cut is measured in pixels, 6 x 8 from column 1.
    const kit::Image doubled = numbered(8, 8, 2.0);
    const auto cut = prisel::cropped(doubled, {3, 4});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->scale(), 1.0);
    ASSERT_EQ(cut->pixelSize(), (kit::PixelSize{6, 8}));
    EXPECT_EQ(cut->pixel(0, 0), doubled.pixel(1, 0));

    // Stored 4 x 3 but shown turned to 3 x 4: already the right shape, so the whole upright
    // picture comes back with its orientation applied to the pixels.
    const kit::Image turned = numbered(4, 3, 1.0, kit::Orientation::right);
    const auto whole = prisel::cropped(turned, {3, 4});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->orientation(), kit::Orientation::up);
    EXPECT_EQ(*whole, turned.upright().value());
    // Cropping returns a new image and leaves the source's orientation as it was.
    EXPECT_EQ(turned.orientation(), kit::Orientation::right);
}

TEST(ImageCropping, GivesNoneForAnEmptyImageABadShapeOrACutOutsideThePicture) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        kit::Image image;
        kit::Size aspectRatio;
        kit::Point offset;
    };
    // The last case shows the offset check: shifting a 5 x 4 picture's 3-wide cut by 100 places it
    // wholly outside the pixels, so nothing is returned. The same happens for a ratio with a zero,
    // negative or NaN side, for an infinite offset, and for an empty image.
    const Case cases[] = {
        {"empty image", kit::Image(), {3, 4}, {}},
        {"zero width", numbered(5, 4), {0, 4}, {}},
        {"zero height", numbered(5, 4), {3, 0}, {}},
        {"negative", numbered(5, 4), {-3, 4}, {}},
        {"not a number", numbered(5, 4), {3, nan}, {}},
        {"infinite offset", numbered(5, 4), {3, 4}, {inf, 0}},
        {"offset past the edge", numbered(5, 4), {3, 4}, {100, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(prisel::cropped(c.image, c.aspectRatio, c.offset).has_value());
    }
}
