/*
 * Runs the `demo` command against a private PipeWire daemon that serves one virtual 640 x 480 YUY2
 * camera. It then decodes the merged picture named on the command's first output line and samples
 * its colour bars. A missing PipeWire or GStreamer skips the test, and a daemon that does not
 * start fails it.
 */
#include "kit/image/ImageCodec.h"
#include "tests/app/RunCommandLine.h"
#include "tests/support/PipeWireTestDaemon.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <array>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using testsupport::PipeWireTestDaemon;
using testsupport::ScopedEnvironment;

TEST(PipeWireDemo, TheDemoShootsThreeFramesFromAPipeWireCameraAndSavesTheirMerge) {
    PipeWireTestDaemon daemon;
    // GTEST_SKIP and FAIL both return from the test, so no case falls through to the next.
    switch (daemon.start()) {
    case PipeWireTestDaemon::Start::missing:
        GTEST_SKIP() << "PipeWire or GStreamer is not installed (scripts/setup installs them)";
    case PipeWireTestDaemon::Start::failed:
        FAIL() << "the PipeWire daemon did not start\n" << daemon.log();
    case PipeWireTestDaemon::Start::started:
        break;
    }
    ASSERT_TRUE(daemon.addCamera(
        {"demo-camera", "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1"}))
        << daemon.log();
    // The app finds the daemon as any PipeWire client does: through the runtime folder.
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", daemon.runtimeDir().string());
    // This variable and the next are left without a value, so neither can lead the app away from
    // the runtime folder set above.
    ScopedEnvironment pipewireRuntime("PIPEWIRE_RUNTIME_DIR", std::nullopt);
    ScopedEnvironment remote("PIPEWIRE_REMOTE", std::nullopt);

    testsupport::TempDir dir;
    const auto o =
        apptest::runCommandLine({"demo", "--out", dir.path().string(), "--camera", "pipewire"});
    ASSERT_EQ(o.status, 0) << o.err << daemon.log();
    // The first line of stdout is the picture's path. With no newline, find gives npos and substr
    // takes the whole output.
    auto merged = kit::decodeImageFile(o.out.substr(0, o.out.find('\n')));
    ASSERT_TRUE(merged.ok()) << merged.error().message;
    const kit::Image& picture = merged.value();
    ASSERT_EQ(picture.pixelSize(), (kit::PixelSize{640, 480}));
    // Three frames of a still pattern merge into the pattern: its colour bars, white, yellow,
    // cyan, green, magenta, red and blue, each channel full or off.
    constexpr std::array<std::uint32_t, 7> bars{0xffffff, 0xffff00, 0x00ffff, 0x00ff00,
                                                0xff00ff, 0xff0000, 0x0000ff};
    for (int bar = 0; bar < 7; ++bar) {
        // Samples the middle of each of the seven equal bars on row 120: bar 0 at x = 640 / 14 =
        // 45, bar 6 at x = 13 * 640 / 14 = 594.
        const std::uint32_t pixel = picture.pixel((2 * bar + 1) * 640 / 14, 120);
        for (int shift : {16, 8, 0}) {
            const int value = static_cast<int>((pixel >> shift) & 0xff);
            // Full channels must read above 160 and off ones below 90. For yellow, red and green
            // must be high and blue low.
            if ((bars[static_cast<std::size_t>(bar)] >> shift) & 0xff)
                EXPECT_GT(value, 160) << "bar " << bar << std::hex << " " << pixel;
            else
                EXPECT_LT(value, 90) << "bar " << bar << std::hex << " " << pixel;
        }
    }
}

} // namespace
