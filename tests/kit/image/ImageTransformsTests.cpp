#include "kit/image/ImageTransforms.h"
#include "tests/support/Pixels.h"

#include <gtest/gtest.h>
#include <vector>

using namespace kit;
using testsupport::makeImage;
using testsupport::rgb;

namespace {

// A picture whose every pixel differs from every other: x in red, y in green, a hash in blue.
Image gradient(int width, int height, Orientation orientation = Orientation::up) {
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(rgb(static_cast<std::uint32_t>(x % 256),
                                 static_cast<std::uint32_t>(y % 256),
                                 static_cast<std::uint32_t>((x * 7 + y * 13) % 256)));
    return makeImage(width, height, pixels, 1.0, orientation);
}

std::vector<std::uint32_t> allPixels(const Image& image) {
    const auto n = static_cast<std::size_t>(image.pixelSize().area());
    return {image.pixels(), image.pixels() + n};
}

constexpr Orientation everyOrientation[] = {Orientation::up,
                                            Orientation::upMirrored,
                                            Orientation::down,
                                            Orientation::downMirrored,
                                            Orientation::leftMirrored,
                                            Orientation::right,
                                            Orientation::rightMirrored,
                                            Orientation::left};

} // namespace

// The one-pass crop and turn against the two steps it replaces, for every orientation, on a
// part off the centre, a whole small picture, and one large enough to be split over threads.
TEST(ImageTransforms, OrientedCropMatchesCropThenUpright) {
    struct Case {
        PixelSize size;
        Rect part;
    };
    const Case cases[] = {{{7, 5}, {1.4, 0.6, 4.2, 3.7}},
                          {{7, 5}, {0, 0, 7, 5}},
                          {{1200, 900}, {100, 37, 1000, 850}},
                          {{3, 1}, {-2, -2, 4, 9}}};
    for (const Case& c : cases) {
        const Image source = gradient(c.size.width, c.size.height);
        for (const Orientation o : everyOrientation) {
            SCOPED_TRACE(testing::Message() << c.size.width << "x" << c.size.height
                                            << " orientation " << static_cast<int>(o));
            const auto expected = source.cropped(c.part)->withOrientation(o).upright();
            ASSERT_TRUE(expected);
            const auto made = orientedCrop(source, c.part, o, 2.0);
            ASSERT_TRUE(made);
            EXPECT_EQ(made->pixelSize(), expected.value().pixelSize());
            EXPECT_EQ(made->orientation(), Orientation::up);
            EXPECT_DOUBLE_EQ(made->scale(), 2.0);
            EXPECT_EQ(allPixels(*made), allPixels(expected.value()));
        }
    }
}

TEST(ImageTransforms, NothingIsMadeOfAnEmptyPictureOrAPartOutsideIt) {
    EXPECT_FALSE(orientedCrop(Image(), {0, 0, 4, 4}, Orientation::up));
    EXPECT_FALSE(reducedCrop(Image(), {0, 0, 4, 4}, 2, Orientation::up));
    const Image source = gradient(4, 4);
    EXPECT_FALSE(orientedCrop(source, {5, 0, 3, 3}, Orientation::right));
    EXPECT_FALSE(reducedCrop(source, {0, 4.6, 3, 3}, 2, Orientation::up));
}

// Blocks of 2 x 2 averaged, the right column and bottom row of the 5 x 3 part over what they
// hold; then turned.
TEST(ImageTransforms, ReducedCropAveragesEachBlockIncludingTheEdgeOnes) {
    // Stored 6 x 4; the part is columns 1...5 and rows 1...3.
    std::vector<std::uint32_t> pixels(24, rgb(255, 255, 255));
    const auto set = [&](int x, int y, std::uint32_t value) {
        pixels[static_cast<std::size_t>(y * 6 + x)] = value;
    };
    // Block (0, 0): columns 1-2, rows 1-2.
    set(1, 1, rgb(0, 0, 0));
    set(2, 1, rgb(100, 0, 0));
    set(1, 2, rgb(0, 200, 0));
    set(2, 2, rgb(0, 0, 40));
    // Block (2, 0): column 5 alone, rows 1-2.
    set(5, 1, rgb(10, 20, 30));
    set(5, 2, rgb(30, 40, 50));
    // Block (0, 1): row 3 alone, columns 1-2.
    set(1, 3, rgb(7, 7, 7));
    set(2, 3, rgb(9, 9, 9));
    const Image source = makeImage(6, 4, pixels, 1.0, Orientation::up);

    const auto small = reducedCrop(source, {1, 1, 5, 3}, 2, Orientation::up);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->pixelSize(), (PixelSize{3, 2}));
    EXPECT_EQ(small->pixel(0, 0), rgb(25, 50, 10));
    EXPECT_EQ(small->pixel(2, 0), rgb(20, 30, 40));
    EXPECT_EQ(small->pixel(0, 1), rgb(8, 8, 8));
    EXPECT_EQ(small->pixel(1, 1), rgb(255, 255, 255));

    // Turned a quarter clockwise, the first stored column becomes the top row, read upwards.
    const auto turned = reducedCrop(source, {1, 1, 5, 3}, 2, Orientation::right);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->pixelSize(), (PixelSize{2, 3}));
    EXPECT_EQ(turned->pixel(0, 0), rgb(8, 8, 8));
    EXPECT_EQ(turned->pixel(1, 0), rgb(25, 50, 10));
    EXPECT_EQ(turned->pixel(1, 2), rgb(20, 30, 40));

    // A factor of 1 copies the part.
    const auto same = reducedCrop(source, {1, 1, 5, 3}, 1, Orientation::up);
    ASSERT_TRUE(same);
    EXPECT_EQ(allPixels(*same), allPixels(*source.cropped({1, 1, 5, 3})));
}

// A block larger than the samples: a left half black and a right half white average to grey
// whichever pixels are sampled, and a block of one colour stays that colour.
TEST(ImageTransforms, ALargeBlockIsAveragedFromSpreadSamples) {
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 128; ++x)
            pixels.push_back(x < 32 ? rgb(0, 0, 0) : x < 64 ? rgb(255, 255, 255) : rgb(0, 90, 0));
    const Image source = makeImage(128, 64, pixels, 1.0, Orientation::up);
    const auto small = reducedCrop(source, {0, 0, 128, 64}, 64, Orientation::up);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->pixelSize(), (PixelSize{2, 1}));
    EXPECT_EQ(small->pixel(0, 0), rgb(128, 128, 128));
    EXPECT_EQ(small->pixel(1, 0), rgb(0, 90, 0));
}

TEST(ImageTransforms, CoveringReductionIsTheLargestWholeFactorThatStillCovers) {
    EXPECT_EQ(coveringReduction({3024, 4032}, {100, 133}), 30);
    EXPECT_EQ(coveringReduction({3024, 4032}, {100, 200}), 20);
    EXPECT_EQ(coveringReduction({50, 50}, {100, 100}), 1);
    EXPECT_EQ(coveringReduction({50, 50}, {}), 1);
}
