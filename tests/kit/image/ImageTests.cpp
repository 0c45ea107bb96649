/*
 * Tests the Image value type: the empty state, point size from pixel size, orientation and scale,
 * and upright for each of the eight EXIF orientations. It also covers cropping, lazy channel masks
 * computed once across threads, equality, PixelBuffer size limits and resampling. The helpers
 * build a 3 x 2 bitmap numbered 1 to 6, so each rearrangement can be read off as a plain list.
 * allPixels reads whole buffers, which also forces lazy pixels to be computed.
 */
#include "kit/image/Image.h"
#include "tests/support/Pixels.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace kit;
using testsupport::makeImage;

namespace {
// A 3 x 2 stored bitmap whose pixels are numbered 1...6, row after row.
Image numbered(Orientation o) {
    // Scale 1.0, so the point size equals the shown pixel size.
    return makeImage(3, 2, {1, 2, 3, 4, 5, 6}, 1.0, o);
}

// Copies area() pixels starting at pixels(). On a channel-masked image this call forces the masked
// pixels to be made.
std::vector<std::uint32_t> allPixels(const Image& image) {
    const auto n = static_cast<std::size_t>(image.pixelSize().area());
    return {image.pixels(), image.pixels() + n};
}
} // namespace

TEST(Image, EmptyImageHasNoPixelsAndZeroSize) {
    const Image empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.size(), Size{});
    EXPECT_EQ(empty.pixels(), nullptr);
    EXPECT_FALSE(empty.cropped(Rect(0, 0, 1, 1)));
}

TEST(Image, SizeInPointsAppliesOrientationAndScale) {
    // 40 x 20 pixels at scale 2 make 20 x 10 points. A quarter turn swaps this to 10 x 20; a half
    // turn keeps it.
    const Image landscape = makeImage(40, 20, {}, 2.0, Orientation::up);
    EXPECT_EQ(landscape.size(), (Size{20, 10}));
    EXPECT_EQ(landscape.withOrientation(Orientation::right).size(), (Size{10, 20}));
    EXPECT_EQ(landscape.withOrientation(Orientation::down).size(), (Size{20, 10}));
    EXPECT_TRUE(landscape.withScale(4).sharesPixelsWith(landscape));
}

TEST(Image, UprightAppliesEachExifOrientation) {
    // Stored:  1 2 3     Each row below is the picture as shown, read row after row.
    //          4 5 6
    struct Case {
        Orientation orientation;
        PixelSize shown;
        std::vector<std::uint32_t> pixels;
    };
    // Example: for right, the shown top row is the first stored column read upwards, 4 then 1, so
    // the picture becomes 2 wide and 3 tall.
    const Case cases[] = {
        {Orientation::up, {3, 2}, {1, 2, 3, 4, 5, 6}},
        {Orientation::upMirrored, {3, 2}, {3, 2, 1, 6, 5, 4}},
        {Orientation::down, {3, 2}, {6, 5, 4, 3, 2, 1}},
        {Orientation::downMirrored, {3, 2}, {4, 5, 6, 1, 2, 3}},
        {Orientation::leftMirrored, {2, 3}, {1, 4, 2, 5, 3, 6}},
        {Orientation::right, {2, 3}, {4, 1, 5, 2, 6, 3}},
        {Orientation::rightMirrored, {2, 3}, {6, 3, 5, 2, 4, 1}},
        {Orientation::left, {2, 3}, {3, 6, 2, 5, 1, 4}},
    };
    for (const auto& c : cases) {
        const Image source = numbered(c.orientation);
        const Image up = source.upright().value();
        EXPECT_EQ(up.orientation(), Orientation::up);
        EXPECT_EQ(up.pixelSize(), c.shown) << static_cast<int>(c.orientation);
        EXPECT_EQ(allPixels(up), c.pixels) << static_cast<int>(c.orientation);
        // upright writes a new buffer; the source's stored order must stay 1 to 6.
        EXPECT_EQ(allPixels(source), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}))
            << "the input must not change";
    }
    // EXIF values outside 1 to 8 (0 and 9 here) fall back to up; 6 maps to right.
    EXPECT_EQ(orientationFromExif(0), Orientation::up);
    EXPECT_EQ(orientationFromExif(9), Orientation::up);
    EXPECT_EQ(orientationFromExif(6), Orientation::right);
}

TEST(Image, CroppedCopiesTheClippedRectangle) {
    // The crop works in stored pixel coordinates, ignoring orientation and scale. The stored 3 x 2
    // clips Rect(1, 0, 5, 1) to columns 1 and 2 of row 0, giving pixels 2 and 3. The copy is reset
    // to up and scale 1.
    const Image source = numbered(Orientation::right).withScale(2);
    const auto crop = source.cropped(Rect(1, 0, 5, 1));
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->pixelSize(), (PixelSize{2, 1}));
    EXPECT_EQ(allPixels(*crop), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(crop->scale(), 1.0);
    EXPECT_EQ(crop->orientation(), Orientation::up);
    // The part starts at the right edge, x = 3 of a 3-wide bitmap, so nothing is left after
    // clipping.
    EXPECT_FALSE(source.cropped(Rect(3, 0, 2, 2)));
    // A part only 0.2 pixels wide yields no image either.
    EXPECT_FALSE(source.cropped(Rect(0, 0, 0.2, 2)));
}

TEST(Image, KeepingChannelsMasksColourAndKeepsAlphaLazily) {
    // Two ARGB pixels, the second half transparent. Keeping red gives the mask 0xffff0000, which
    // keeps alpha and red.
    const Image source = makeImage(2, 1, {0xff102030, 0x80402010});
    const Image red = source.keepingChannels({.red = true});
    ASSERT_TRUE(red.channelSource());
    // The masked image is lazy: it points at the source's buffer and its mask instead of copying.
    EXPECT_EQ(red.channelSource()->pixels, source.pixels());
    EXPECT_EQ(red.channelSource()->mask, 0xffff0000u);
    EXPECT_EQ(allPixels(red), (std::vector<std::uint32_t>{0xff100000, 0x80400000}));
    // Masks combine. Keeping green and blue of a red-only image leaves only alpha: 0xff100000
    // becomes 0xff000000.
    const Image none = red.keepingChannels({.green = true, .blue = true});
    EXPECT_EQ(allPixels(none), (std::vector<std::uint32_t>{0xff000000, 0x80000000}));
    EXPECT_FALSE(source.channelSource());
}

TEST(Image, LazyPixelsAreComputedOnceAcrossThreads) {
    const Image source = testsupport::solidImage(64, 64, 0xff123456);
    const Image green = source.keepingChannels({.green = true});
    // Four threads read pixels() of the same lazy image at once. All must see one pointer, so the
    // masked buffer was made only once.
    std::vector<const std::uint32_t*> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = green.pixels(); });
    for (auto& t : threads)
        t.join();
    for (auto* p : seen)
        EXPECT_EQ(p, seen[0]);
    // Keeping green of 0xff123456 gives 0xff003400.
    EXPECT_EQ(green.pixel(10, 10), 0xff003400u);
}

TEST(Image, EqualityComparesContentAndMetadata) {
    const Image a = makeImage(2, 1, {1, 2});
    EXPECT_EQ(a, makeImage(2, 1, {1, 2}));
    EXPECT_NE(a, makeImage(2, 1, {1, 3}));
    // Same pixels at another scale are unequal, and so are the same two values laid out 1 x 2
    // instead of 2 x 1.
    EXPECT_NE(a, a.withScale(2));
    EXPECT_NE(a, makeImage(1, 2, {1, 2}));
}

TEST(PixelBuffer, RefusesSizesOverTheLimitsBeforeAllocating) {
    // A side over 65500 is refused.
    EXPECT_FALSE(PixelBuffer::allocate({65501, 1}));
    EXPECT_FALSE(PixelBuffer::allocate({1, 65501}));
    // 65500 squared is about 4.29e9, far over 2^28 = 268,435,456.
    EXPECT_FALSE(PixelBuffer::allocate({65500, 65500})); // over 2^28 pixels
    // Zero or negative sides are refused.
    EXPECT_FALSE(PixelBuffer::allocate({0, 10}));
    EXPECT_FALSE(PixelBuffer::allocate({-4, 10}));
    // 4096 x 4096 = 16,777,216 pixels is within the limits, and the buffer comes back zero-filled
    // up to its last pixel.
    auto big = PixelBuffer::allocate({4096, 4096});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->data()[4096 * 4096 - 1], 0u);
}

TEST(Image, ScaledResamplesThePictureAsShown) {
    const Image source =
        makeImage(2, 1, {testsupport::rgb(0, 0, 0), testsupport::rgb(255, 255, 255)}, 2.0,
                  Orientation::right); // shown 1 wide, 2 tall: black on top
    // The result is in shown orientation, 2 x 4 pixels and upright, but keeps the source's scale
    // of 2. Black stays at the top and white at the bottom.
    const auto big = source.scaled({2, 4});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->pixelSize(), (PixelSize{2, 4}));
    EXPECT_EQ(big->orientation(), Orientation::up);
    EXPECT_EQ(big->scale(), 2.0);
    EXPECT_EQ(big->pixel(1, 0), testsupport::rgb(0, 0, 0));
    EXPECT_EQ(big->pixel(0, 3), testsupport::rgb(255, 255, 255));
    // Row 1 lies between the black and white ends, so it must be an interpolated grey, strictly
    // between 0 and 255.
    const std::uint32_t middle = big->pixel(0, 1) & 0xff;
    EXPECT_GT(middle, 0u);
    EXPECT_LT(middle, 255u);
    const auto one = source.scaled({1, 1});
    ASSERT_TRUE(one);
    EXPECT_NEAR(static_cast<int>(one->pixel(0, 0) & 0xff), 128, 8) << "reduced by averaging";
    const Image up = makeImage(2, 1, {1, 2});
    // The size is unchanged and the orientation is already up, so no copy is made.
    EXPECT_TRUE(up.scaled({2, 1})->sharesPixelsWith(up)) << "same size, upright: no copy";
    // An empty source, a zero side or a side over the limit gives nothing.
    EXPECT_FALSE(Image().scaled({1, 1}));
    EXPECT_FALSE(source.scaled({0, 1}));
    EXPECT_FALSE(source.scaled({70000, 1}));
}
