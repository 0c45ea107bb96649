/*
 * Tests chooseStream against fake devices that list modes as format, size and frame intervals. The
 * cases fix the order of preference: MJPEG first, then the smallest size that reaches 1280 x 720
 * at 30 frames a second, taken at 30 even when faster is offered. If nothing reaches that, the
 * largest size still running at 15 or more is chosen, and failing that, the largest size at its
 * fastest. Sizes that no image could hold and unusable intervals are skipped, and the result is
 * none when nothing usable is left.
 */
#include "camera-library/StreamChoice.h"
#include "tests/camera-library/FakeVideoDevice.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using camlib::FrameInterval;
using camlib::StreamChoice;
using testsupport::FakeVideoDevice;
using Mode = FakeVideoDevice::Mode;

// The fake device stays alive through the shared_ptr for the whole chooseStream call.
std::optional<StreamChoice> choose(std::vector<Mode> modes) {
    auto fake = std::make_shared<FakeVideoDevice>(std::move(modes));
    auto device = fake->open();
    return camlib::chooseStream(*device);
}

// Intervals are seconds per frame as a fraction, so {1, 30} means 30 frames a second and {2, 15}
// means 7.5.
const std::vector<FrameInterval> upTo30{{1, 5}, {1, 15}, {1, 30}};
const std::vector<FrameInterval> upTo60{{1, 60}, {1, 30}};
const std::vector<FrameInterval> only10{{1, 10}};

TEST(StreamChoice, PrefersMjpegAtTheSmallestSizeReaching720pAt30) {
    struct Case {
        const char* what;
        std::vector<Mode> modes;
        StreamChoice expected;
    };
    const camlib::FourCc mjpg = camlib::mjpegFormat, yuyv = camlib::yuyvFormat,
                         rgb = camlib::rgb24Format;
    const std::vector<Case> cases = {
        {"MJPEG reaches 720p30 where YUYV does not",
         {{yuyv, {640, 480}, upTo30}, {yuyv, {1280, 720}, only10}, {mjpg, {1280, 720}, upTo30}},
         {mjpg, {1280, 720}, FrameInterval{1, 30}}},
        {"MJPEG wins even when YUYV reaches it too",
         {{yuyv, {1280, 720}, upTo30}, {mjpg, {1280, 720}, upTo30}},
         {mjpg, {1280, 720}, FrameInterval{1, 30}}},
        {"the smallest size reaching the target, at 30 rather than 60",
         {{mjpg, {1920, 1080}, upTo30}, {mjpg, {1280, 720}, upTo60}, {mjpg, {640, 360}, upTo60}},
         {mjpg, {1280, 720}, FrameInterval{1, 30}}},
        {"without MJPEG, any format reaching the target",
         {{rgb, {640, 480}, upTo30}, {yuyv, {1280, 960}, upTo30}},
         {yuyv, {1280, 960}, FrameInterval{1, 30}}},
        {"nothing reaches it: the largest size still at 15 or more",
         {{yuyv, {1920, 1080}, only10}, {yuyv, {800, 600}, upTo30}, {yuyv, {320, 240}, upTo60}},
         {yuyv, {800, 600}, FrameInterval{1, 30}}},
        {"everything slow: the largest size, at its fastest",
         {{yuyv, {640, 480}, only10}, {yuyv, {1600, 1200}, {{2, 15}, {1, 5}}}},
         {yuyv, {1600, 1200}, FrameInterval{2, 15}}},
        {"sizes without intervals count as reaching 30",
         {{yuyv, {1280, 720}, {}}, {yuyv, {640, 480}, upTo30}},
         {yuyv, {1280, 720}, std::nullopt}},
    };
    for (const Case& c : cases) {
        const auto chosen = choose(c.modes);
        ASSERT_TRUE(chosen) << c.what;
        EXPECT_EQ(*chosen, c.expected) << c.what;
    }
}

TEST(StreamChoice, SkipsSizesNoImageCanHoldAndAnswersNoneForNothingUsable) {
    EXPECT_FALSE(choose({}));
    // A zero width and a 100000 x 100000 size are both skipped, which leaves nothing usable.
    EXPECT_FALSE(choose(
        {{camlib::yuyvFormat, {0, 480}, upTo30}, {camlib::yuyvFormat, {100000, 100000}, upTo30}}));
    // The negative size is skipped. The intervals {0, 0} and {1, 0} are unusable, so 320 x 240 is
    // chosen with no interval.
    const auto chosen = choose({{camlib::yuyvFormat, {-5, 7}, upTo30},
                                {camlib::yuyvFormat, {320, 240}, {{0, 0}, {1, 0}}}});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->size, (kit::PixelSize{320, 240}));
    EXPECT_FALSE(chosen->interval);
}

} // namespace
