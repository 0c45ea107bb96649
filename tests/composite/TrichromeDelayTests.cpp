#include "composite/TrichromeDelay.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

using namespace std::chrono_literals;
using prisel::TrichromeDelay;

namespace {

// A frame of 3 x 2 pixels whose planes are rows of 4 bytes (one byte of padding each), every
// sample of each channel holding the same value, and the padding a marker that must survive.
struct TinyFrame {
    static constexpr int width = 3, height = 2, stride = 4;
    std::array<std::vector<std::uint8_t>, 3> planes;

    TinyFrame(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        const std::uint8_t values[3] = {red, green, blue};
        for (std::size_t c = 0; c < 3; ++c) {
            planes[c].assign(stride * height, 0xEE);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    planes[c][y * stride + x] = values[c];
        }
    }
    kit::RgbPlanes view(std::chrono::nanoseconds time) {
        kit::RgbPlanes frame;
        frame.width = width;
        frame.height = height;
        for (std::size_t c = 0; c < 3; ++c) {
            frame.planes[c] = planes[c].data();
            frame.strides[c] = stride;
        }
        frame.time = time;
        return frame;
    }
    // The channel's value, when every pixel has the same one; -1 otherwise or when the padding
    // was written.
    int channel(std::size_t c) const {
        for (int y = 0; y < height; ++y) {
            if (planes[c][y * stride + width] != 0xEE)
                return -1;
            for (int x = 0; x < width; ++x)
                if (planes[c][y * stride + x] != planes[c][0])
                    return -1;
        }
        return planes[c][0];
    }
};

// Frame i has red i, green 100 + i and blue 200 - i, at `times[i]`.
struct EffectRun {
    std::vector<std::array<int, 3>> out;
    std::vector<std::size_t> held;
};
EffectRun runFrames(TrichromeDelay& effect, const std::vector<std::chrono::nanoseconds>& times) {
    EffectRun run;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const auto n = static_cast<std::uint8_t>(i);
        TinyFrame frame(n, static_cast<std::uint8_t>(100 + n), static_cast<std::uint8_t>(200 - n));
        kit::RgbPlanes view = frame.view(times[i]);
        EXPECT_TRUE(effect.apply(view).ok());
        run.out.push_back({frame.channel(0), frame.channel(1), frame.channel(2)});
        run.held.push_back(effect.heldFrames());
    }
    return run;
}

std::vector<std::chrono::nanoseconds> evenTimes(int count, std::chrono::nanoseconds step,
                                                std::chrono::nanoseconds jitter = 0ns) {
    std::vector<std::chrono::nanoseconds> times;
    for (int i = 0; i < count; ++i)
        times.push_back(i * step + (i % 2 ? jitter : -jitter));
    return times;
}

} // namespace

TEST(TrichromeDelay, RedComesFromTwoDelaysBackGreenFromOneAndBlueStays) {
    // 10 frames a second: a delay of 0.3 s is 3 frames. Times a little off the grid, as
    // rounded timestamps are, still find the frame meant.
    struct Case {
        std::chrono::nanoseconds delay;
        int frames;
        std::chrono::nanoseconds jitter;
    };
    for (const Case c :
         {Case{300ms, 12, 0ns}, Case{300ms, 12, 1ms}, Case{100ms, 5, 0ns}, Case{200ms, 9, 2ms}}) {
        TrichromeDelay effect(c.delay);
        const EffectRun run = runFrames(effect, evenTimes(c.frames, 100ms, c.jitter));
        const int k = static_cast<int>(std::lround(c.delay / 100ms));
        for (int i = 0; i < c.frames; ++i) {
            SCOPED_TRACE(testing::Message() << "delay " << c.delay.count() << " frame " << i);
            EXPECT_EQ(run.out[i][0], std::max(i - 2 * k, 0)) << "red";
            EXPECT_EQ(run.out[i][1], 100 + std::max(i - k, 0)) << "green";
            EXPECT_EQ(run.out[i][2], 200 - i) << "blue";
        }
    }
}

TEST(TrichromeDelay, KeepsOnlyTheFramesOfTwiceTheDelay) {
    TrichromeDelay effect(300ms);
    const EffectRun run = runFrames(effect, evenTimes(40, 100ms));
    // Frames 2 x 3 back up to the current one.
    for (std::size_t i = 0; i < run.held.size(); ++i)
        EXPECT_LE(run.held[i], 7u) << "frame " << i;
    EXPECT_EQ(run.held.back(), 7u);
    EXPECT_EQ(effect.heldBytes(), 7u * 2 * TinyFrame::width * TinyFrame::height);
}

TEST(TrichromeDelay, AFrameOfAnotherSizeStartsAfresh) {
    TrichromeDelay effect(100ms);
    (void)runFrames(effect, evenTimes(4, 100ms));
    // One pixel: the earlier frames of six pixels cannot be its source.
    std::array<std::uint8_t, 3> pixel = {7, 8, 9};
    kit::RgbPlanes frame;
    frame.width = frame.height = 1;
    for (std::size_t c = 0; c < 3; ++c) {
        frame.planes[c] = &pixel[c];
        frame.strides[c] = 1;
    }
    frame.time = 400ms;
    ASSERT_TRUE(effect.apply(frame).ok());
    EXPECT_EQ(pixel, (std::array<std::uint8_t, 3>{7, 8, 9}));
    EXPECT_EQ(effect.heldFrames(), 1u);
}

TEST(TrichromeDelay, ADelayThatWouldHoldTooMuchFailsAndSaysWhy) {
    // Room for three frames' two planes of 6 bytes: a window of 7 frames does not fit.
    TrichromeDelay effect(300ms, 3 * 2 * 6);
    bool failed = false;
    for (int i = 0; i < 10 && !failed; ++i) {
        TinyFrame frame(1, 2, 3);
        kit::RgbPlanes view = frame.view(i * 100ms);
        const auto applied = effect.apply(view);
        if (!applied) {
            failed = true;
            EXPECT_NE(applied.error().message.find("shorter delay"), std::string::npos);
        }
    }
    EXPECT_TRUE(failed);
    EXPECT_LE(effect.heldBytes(), 3u * 2 * 6);
}
