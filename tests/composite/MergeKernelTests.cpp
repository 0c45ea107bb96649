// The merge kernel against the drawing it stands for: each pass's channel drawn into a
// transparent bitmap, cyan normally, magenta and yellow with the difference blend.
#include "composite/MergeKernel.h"
#include "kit/image/ImageContext.h"
#include "kit/image/ImageContextScope.h"
#include "tests/support/Pixels.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// Random premultiplied pixels; `opaqueShare` of them opaque, the rest of any alpha, with runs
// long enough for the vectorised blocks of opaque pixels to be taken.
kit::Image randomFrame(std::uint32_t seed, int width, int height, double opaqueShare) {
    // The fixed seed makes each frame reproducible, so a failing case can be rerun as is.
    std::minstd_rand random(seed);
    std::uniform_real_distribution<double> share(0, 1);
    std::vector<std::uint32_t> pixels;
    bool opaque = true;
    for (int i = 0; i < width * height; ++i) {
        // Opacity is chosen once per group of 8 pixels, so opaque pixels come in runs aligned to
        // multiples of 8. With opaqueShare 0.5, each group of 8 is opaque with probability one
        // half.
        if (i % 8 == 0)
            opaque = share(random) < opaqueShare;
        // With opaqueShare 0.0 a pixel can still be opaque, whenever the draw gives 255.
        const std::uint32_t a = opaque ? 255 : random() % 256;
        std::uint32_t pixel = a << 24;
        // Each colour byte is drawn from 0..a, so the pixel stays premultiplied. For example, a =
        // 100 gives channels of at most 100, and a = 0 gives a pixel of all zeros.
        for (int shift = 0; shift < 24; shift += 8)
            pixel |= (a == 0 ? 0 : random() % (a + 1)) << shift;
        pixels.push_back(pixel);
    }
    return testsupport::makeImage(width, height, pixels);
}

// Builds the expected merge by drawing: frame 0 keeps only red, and frames 1 and 2 keep only green
// and blue. They are drawn in that order onto a transparent context of frame 0's size at scale 1.
kit::Image drawnMerge(const std::array<kit::Image, 3>& frames) {
    const kit::Size size = frames[0].size();
    kit::ImageContextScope scope(size, kit::Backdrop::transparent, 1.0);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions returning
    // void.
    EXPECT_NE(scope.context(), nullptr);
    const kit::Rect rect(kit::Point{}, size);
    kit::drawImage(frames[0].keepingChannels({.red = true}), rect, kit::BlendMode::normal);
    kit::drawImage(frames[1].keepingChannels({.green = true}), rect, kit::BlendMode::difference);
    kit::drawImage(frames[2].keepingChannels({.blue = true}), rect, kit::BlendMode::difference);
    return scope.context()->image().value();
}

} // namespace

TEST(MergeKernel, WholeFramesAndRowsGiveTheDrawnMergeExactly) {
    // Small frames run on the calling thread, large ones in bands over the pool.
    for (const auto& [width, height] : {std::pair{37, 11}, std::pair{1100, 1000}})
        for (const double opaqueShare : {1.0, 0.5, 0.0}) {
            // Different seeds give each pass its own pixels while keeping every run reproducible.
            const std::array<kit::Image, 3> frames{randomFrame(1, width, height, opaqueShare),
                                                   randomFrame(2, width, height, opaqueShare),
                                                   randomFrame(3, width, height, opaqueShare)};
            const kit::Image expected = drawnMerge(frames);
            const auto merged = prisel::mergeFrames(frames[0], frames[1], frames[2]);
            ASSERT_TRUE(merged.ok()) << merged.error().message;
            EXPECT_EQ(merged.value(), expected) << width << "x" << height << ", " << opaqueShare;

            // Room for two output rows, the second starting at index width.
            std::vector<std::uint32_t> rows(static_cast<std::size_t>(width) * 2);
            // For 37x11 this is y = 5, offset 185; y + 1 = 6 is still inside the frame.
            const int y = height / 2;
            const auto offset = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            // The second result row is checked against frame row y + 1, so the rows are read and
            // written width pixels apart.
            prisel::mergeRows({frames[0].pixels() + offset, frames[1].pixels() + offset,
                               frames[2].pixels() + offset, static_cast<std::size_t>(width)},
                              width, 2, rows.data(), static_cast<std::size_t>(width));
            for (int x = 0; x < width; ++x) {
                // ASSERT stops at the first wrong pixel instead of reporting a whole row of them.
                ASSERT_EQ(rows[static_cast<std::size_t>(x)], expected.pixel(x, y)) << x;
                ASSERT_EQ(rows[static_cast<std::size_t>(width + x)], expected.pixel(x, y + 1)) << x;
            }
        }
}

TEST(MergeKernel, OpaqueChannelsGiveWhatTheRowsGive) {
    constexpr int width = 301;
    const std::array<kit::Image, 3> frames{randomFrame(4, width, 1, 1.0),
                                           randomFrame(5, width, 1, 1.0),
                                           randomFrame(6, width, 1, 1.0)};
    // Byte planes taken with shifts of 16, 8 and 0 for frames 0, 1 and 2. The cast keeps only the
    // low byte of each shifted pixel.
    std::array<std::vector<std::uint8_t>, 3> planes;
    for (std::size_t p = 0; p < 3; ++p)
        for (int x = 0; x < width; ++x)
            planes[p].push_back(
                static_cast<std::uint8_t>(frames[p].pixel(x, 0) >> (16 - 8 * static_cast<int>(p))));
    // With opaqueShare 1.0 every pixel has alpha 255, so the plane path and the row path must
    // agree on every pixel.
    std::vector<std::uint32_t> fromPlanes(width), fromRows(width);
    prisel::mergeOpaqueChannels(planes[0].data(), planes[1].data(), planes[2].data(), width,
                                fromPlanes.data());
    prisel::mergeRows({frames[0].pixels(), frames[1].pixels(), frames[2].pixels(), width}, width, 1,
                      fromRows.data(), width);
    EXPECT_EQ(fromPlanes, fromRows);
}

TEST(MergeKernel, FramesOfDifferentSizesAreRefused) {
    // The heights 4, 5 and 4 differ, so the merge must return an error instead of a frame.
    const auto merged = prisel::mergeFrames(randomFrame(1, 4, 4, 1), randomFrame(2, 4, 5, 1),
                                            randomFrame(3, 4, 4, 1));
    EXPECT_FALSE(merged.ok());
}
