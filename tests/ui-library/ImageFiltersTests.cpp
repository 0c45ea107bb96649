/*
 * Checks uilib::colorChannel and uilib::imageWithTint on tiny images built with makeImage. It
 * covers channel masking with factors of 0 or 1, refusal of empty input and of other factors,
 * tinting scaled by each pixel's coverage, and size, scale and orientation carrying over to the
 * result.
 */
#include "tests/support/Pixels.h"
#include "ui-library/ImageFilters.h"

#include <gtest/gtest.h>

using testsupport::makeImage;
using testsupport::rgb;

TEST(ColorChannel, KeepsOnlyTheChosenChannelsAndAlpha) {
    // The second pixel's alpha byte is 0x80. The cases show its red, green and blue bytes are
    // 0x40, 0x20 and 0x10, and that alpha survives whatever the factors.
    const kit::Image source = makeImage(2, 1, {rgb(200, 10, 30), 0x80402010}, 2.0);
    struct Case {
        int r, g, b;
        std::uint32_t first, second;
    };
    const Case cases[] = {
        {1, 0, 0, rgb(200, 0, 0), 0x80400000},
        {0, 1, 0, rgb(0, 10, 0), 0x80002000},
        {0, 0, 1, rgb(0, 0, 30), 0x80000010},
        {1, 1, 1, rgb(200, 10, 30), 0x80402010},
    };
    for (const auto& c : cases) {
        const auto out = uilib::colorChannel(source, c.r, c.g, c.b);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->size(), source.size());
        EXPECT_EQ(out->scale(), 2.0);
        EXPECT_EQ(out->pixel(0, 0), c.first) << c.r << c.g << c.b;
        EXPECT_EQ(out->pixel(1, 0), c.second) << c.r << c.g << c.b;
    }
    EXPECT_EQ(source.pixel(0, 0), rgb(200, 10, 30)) << "the source must not change";
}

TEST(ColorChannel, RefusesEmptyImagesAndFactorsOtherThanZeroOrOne) {
    EXPECT_FALSE(uilib::colorChannel(kit::Image(), 1, 0, 0));
    const kit::Image source = makeImage(1, 1, {rgb(1, 2, 3)});
    // Only 0 and 1 are accepted as factors: 2 and -1 give no result rather than a scaled image.
    EXPECT_FALSE(uilib::colorChannel(source, 2, 0, 0));
    EXPECT_FALSE(uilib::colorChannel(source, 0, -1, 0));
}

TEST(ImageWithTint, FillsTheShapeWithTheTintKeepingCoverage) {
    const kit::Image shape =
        makeImage(3, 1, {0xff123456, 0x80000000, 0x00000000}, 3.0, kit::Orientation::down);
    const kit::Image tinted = uilib::imageWithTint(shape, kit::Color::rgb8(255, 0, 128));
    // Each pixel is the tint scaled by the shape's alpha. Full coverage gives the tint itself,
    // 0x80 roughly halves each channel (255 becomes 0x80, 128 becomes 0x40), and zero coverage
    // gives 0.
    EXPECT_EQ(tinted.pixel(0, 0), 0xffff0080u);
    EXPECT_EQ(tinted.pixel(1, 0), 0x80800040u);
    EXPECT_EQ(tinted.pixel(2, 0), 0u);
    EXPECT_EQ(tinted.scale(), 3.0);
    EXPECT_EQ(tinted.orientation(), kit::Orientation::down);
    const kit::Image halfTint = uilib::imageWithTint(shape, kit::Color::rgb8(255, 255, 255, 0.5));
    // A tint with alpha 0.5 over full coverage yields alpha 0x80, with the white channels scaled
    // down to match.
    EXPECT_EQ(halfTint.pixel(0, 0), 0x80808080u);
}

TEST(ColorChannel, KeepsSizeScaleAndOrientationAndFiltersAFilteredImageAgain) {
    const kit::Image source =
        makeImage(2, 1, {rgb(200, 10, 30), rgb(1, 2, 3)}, 2.0, kit::Orientation::right);
    const auto redGreen = uilib::colorChannel(source, 1, 1, 0);
    ASSERT_TRUE(redGreen);
    // Masking the red-green result down to green and blue leaves only green, because blue was
    // already dropped.
    const auto green = uilib::colorChannel(*redGreen, 0, 1, 1);
    ASSERT_TRUE(green);
    EXPECT_EQ(green->size(), source.size());
    EXPECT_EQ(green->orientation(), kit::Orientation::right);
    EXPECT_EQ(green->scale(), 2.0);
    EXPECT_EQ(green->pixel(0, 0), rgb(0, 10, 0));
    EXPECT_EQ(green->pixel(1, 0), rgb(0, 2, 0));
}

TEST(ImageWithTint, LeavesAnEmptyImageEmptyAndClampsTheTintsAlpha) {
    EXPECT_TRUE(uilib::imageWithTint(kit::Image(), kit::Color::white()).isEmpty());
    const kit::Image shape = makeImage(1, 1, {0xff000000});
    // The tint's alpha is clamped to 0..1: 3 acts as 1, and -1 acts as 0, which clears the pixel.
    EXPECT_EQ(uilib::imageWithTint(shape, kit::Color{0, 1, 0, 3}).pixel(0, 0), 0xff00ff00u);
    EXPECT_EQ(uilib::imageWithTint(shape, kit::Color{0, 1, 0, -1}).pixel(0, 0), 0u);
}
