#include "camera-library/Scene.h"
#include "kit/image/ImageCodec.h"
#include "kit/io/FileIO.h"
#include "tests/app/RunCommandLine.h"
#include "tests/support/Files.h"
#include "tests/support/Pixels.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::rgb;

namespace {

using apptest::Outcome;
using apptest::runCommandLine;

void writePng(const fs::path& path, const kit::Image& image) {
    auto bytes = kit::encodePng(image);
    ASSERT_TRUE(bytes.ok());
    testsupport::writeFile(path, bytes.value());
}

int lineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Three passes whose merge is known: red 200 from cyan, green 90 from magenta, blue 60 from
// yellow. The magenta pass is twice the size, so it is scaled into the cyan pass's frame.
class MergeCommand : public testing::Test {
  protected:
    void SetUp() override {
        writePng(cyan, testsupport::solidImage(4, 3, rgb(200, 10, 30)));
        writePng(magenta, testsupport::solidImage(8, 6, rgb(180, 90, 40)));
        writePng(yellow, testsupport::solidImage(4, 3, rgb(170, 80, 60)));
    }
    testsupport::TempDir dir;
    fs::path cyan = dir / "c.png", magenta = dir / "m.png", yellow = dir / "y.png";
};

} // namespace

TEST(CommandLine, HelpAndVersionPrintToStdoutAndSucceed) {
    for (auto args : {std::vector<std::string>{"--help"}, {"--version"}, {"merge", "--help"}}) {
        const Outcome o = runCommandLine(args);
        EXPECT_EQ(o.status, 0) << args.front();
        EXPECT_FALSE(o.out.empty()) << args.front();
        EXPECT_TRUE(o.err.empty()) << args.front();
    }
    EXPECT_NE(runCommandLine({"--version"}).out.find(PRISEL_VERSION), std::string::npos);
}

TEST(CommandLine, HelpNamesTheEnvironmentAndTheFilesTheAppUses) {
    const std::string help = runCommandLine({"--help"}).out;
    for (const char* name :
         {"Environment:", "PRISEL_SCALE", "GDK_SCALE", "Xft.dpi", "PRISEL_RESOURCES",
          "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_PICTURES_DIR",
          "Files:", "prisel/settings.json", "prisel/library.sqlite", "prisel/crashes"})
        EXPECT_NE(help.find(name), std::string::npos) << name;
}

TEST(CommandLine, AMissingValueOrAnArgumentAfterVersionIsAUsageError) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    const Case cases[] = {
        {{"--size"}, "prisel: --size is missing its value\n"},
        {{"--library"}, "prisel: --library is missing its value\n"},
        {{"--library", "--size", "300x600"}, "prisel: --library is missing its value\n"},
        {{"--save-dir"}, "prisel: --save-dir is missing its value\n"},
        {{"--version", "extra"}, "prisel: --version takes no arguments, not extra\n"},
    };
    for (const Case& c : cases) {
        const Outcome o = runCommandLine(c.args);
        EXPECT_EQ(o.status, 2) << testing::PrintToString(c.args);
        EXPECT_TRUE(o.err.starts_with(c.reason)) << o.err;
        EXPECT_NE(o.err.find("usage:"), std::string::npos) << o.err;
        EXPECT_TRUE(o.out.empty()) << o.out;
    }
}

TEST_F(MergeCommand, WritesTheTrichromeMergeInTheFormatOfTheExtension) {
    for (const char* name : {"out.png", "out.JPG"}) {
        const fs::path out = dir / name;
        const Outcome o =
            runCommandLine({"merge", cyan, magenta, yellow, "-o", out, "--quality", "100"});
        ASSERT_EQ(o.status, 0) << o.err;
        auto merged = kit::decodeImageFile(out);
        ASSERT_TRUE(merged.ok()) << merged.error().message;
        EXPECT_EQ(merged.value().pixelSize(), (kit::PixelSize{4, 3}));
        const std::uint32_t px = merged.value().pixel(1, 1);
        const int r = px >> 16 & 0xff, g = px >> 8 & 0xff, b = px & 0xff;
        const int tolerance = std::string(name) == "out.png" ? 0 : 3;
        EXPECT_NEAR(r, 200, tolerance) << name;
        EXPECT_NEAR(g, 90, tolerance) << name;
        EXPECT_NEAR(b, 60, tolerance) << name;
    }
}

TEST_F(MergeCommand, WrongArgumentsAreUsageErrors) {
    const std::string out = dir / "out.png";
    const std::vector<std::vector<std::string>> cases = {
        {"merge", cyan, magenta, "-o", out},
        {"merge", cyan, magenta, yellow},
        {"merge", cyan, magenta, yellow, "-o", dir / "out.gif"},
        {"merge", cyan, magenta, yellow, "-o", out, "--quality", "0"},
        {"merge", cyan, magenta, yellow, "-o", out, "--quality", "high"},
        {"merge", cyan, magenta, yellow, "-o", out, "--bogus"},
        {"merge", cyan, magenta, yellow, "-o", out, "--align=yes"},
        {"merge", cyan, magenta, yellow, "-o"},
        {"frobnicate"},
        {"--size", "10x10"},
        {"--camera", "front"},
        {"--unknown-option"},
    };
    for (const auto& args : cases) {
        const Outcome o = runCommandLine(args);
        EXPECT_EQ(o.status, 2) << testing::PrintToString(args);
        EXPECT_NE(o.err.find("usage:"), std::string::npos) << testing::PrintToString(args);
    }
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(MergeCommand, BadInputFailsWithOneLineNamingTheFileAndWritesNothing) {
    std::ofstream(dir / "corrupt.png") << "\x89PNG\r\n\x1a\n and then nothing useful";
    std::ofstream(dir / "text.jpg") << "plain text";
    const std::string out = dir / "out.png";
    for (const fs::path& bad :
         {dir / "missing.png", dir / "corrupt.png", dir / "text.jpg", dir.path()}) {
        const Outcome o = runCommandLine({"merge", cyan, bad, yellow, "-o", out});
        EXPECT_EQ(o.status, 1) << bad;
        EXPECT_EQ(lineCount(o.err), 1) << o.err;
        EXPECT_NE(o.err.find(bad.filename().string()), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(out)) << bad;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 5)
        << "no temporary file may be left behind";
}

TEST_F(MergeCommand, AnExistingOutputIsKeptUnlessForced) {
    const fs::path out = dir / "out.png";
    std::ofstream(out) << "precious";
    const Outcome refused = runCommandLine({"merge", cyan, magenta, yellow, "-o", out});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(lineCount(refused.err), 1);
    EXPECT_NE(refused.err.find("out.png"), std::string::npos);
    EXPECT_EQ(fs::file_size(out), 8u);
    const Outcome forced = runCommandLine({"merge", cyan, magenta, yellow, "-o", out, "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(kit::decodeImageFile(out).ok());
}

TEST_F(MergeCommand, AlignOnPlainPassesMergesThemAsTheyAreAndSaysSoOncePerPass) {
    const fs::path out = dir / "out.png";
    const Outcome o = runCommandLine({"merge", cyan, magenta, yellow, "-o", out, "--align"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "prisel: The magenta frame is used as it is: too little detail to line up.\n"
                     "prisel: The yellow frame is used as it is: too little detail to line up.\n");
    auto merged = kit::decodeImageFile(out);
    ASSERT_TRUE(merged.ok()) << merged.error().message;
    EXPECT_EQ(merged.value().pixelSize(), (kit::PixelSize{4, 3}));
    EXPECT_EQ(merged.value().pixel(1, 1), rgb(200, 90, 60));
}

TEST(MergeCommandAlign, LinesMovedPassesOfOtherSizesUpWithTheCyanPass) {
    // Three views of a real photograph (python-matplotlib-data), each from a camera moved a
    // little; the magenta one at half the resolution.
    auto decoded =
        kit::decodeImageFile("/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg");
    ASSERT_TRUE(decoded.ok()) << "the sample photograph is missing: run scripts/setup";
    const kit::Image photo = decoded.value().upright();
    const auto view = [&](int x, int y) {
        return photo.cropped(kit::Rect(x, y, 360, 270)).value_or(kit::Image());
    };
    testsupport::TempDir dir;
    const kit::Image cyanView = view(60, 150);
    writePng(dir / "c.png", cyanView);
    writePng(dir / "m.png", view(73, 141).scaled({180, 135}).value_or(kit::Image()));
    writePng(dir / "y.png", view(50, 158));
    // How far the green and blue of the merge lie from the cyan view's own, on average.
    const auto offset = [&](const fs::path& out) {
        auto merged = kit::decodeImageFile(out);
        EXPECT_TRUE(merged.ok());
        if (!merged.ok())
            return 1e9;
        EXPECT_EQ(merged.value().pixelSize(), cyanView.pixelSize());
        double sum = 0;
        int count = 0;
        for (int y = 40; y < 230; y += 3)
            for (int x = 40; x < 320; x += 3)
                for (int shift : {8, 0}) {
                    const auto channel = [&](std::uint32_t p) {
                        return static_cast<int>(p >> shift & 0xff);
                    };
                    sum += std::abs(channel(merged.value().pixel(x, y)) -
                                    channel(cyanView.pixel(x, y)));
                    ++count;
                }
        return sum / count;
    };
    const Outcome plain =
        runCommandLine({"merge", dir / "c.png", dir / "m.png", dir / "y.png", "-o", dir / "p.png"});
    const Outcome aligned = runCommandLine(
        {"merge", "--align", dir / "c.png", dir / "m.png", dir / "y.png", "-o", dir / "a.png"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(aligned.status, 0) << aligned.err;
    EXPECT_EQ(aligned.err, "") << "both passes were lined up";
    EXPECT_GE(offset(dir / "p.png"), 8);
    EXPECT_LE(offset(dir / "a.png"), 5);
}

TEST(CommandLine, DemoWritesTheMergedSimulatedFramesAndPrintsThePath) {
    testsupport::TempDir dir;
    const fs::path outDir = dir / "nested" / "demo";
    const Outcome o = runCommandLine({"demo", "--out", outDir});
    ASSERT_EQ(o.status, 0) << o.err;
    const fs::path written = o.out.substr(0, o.out.find('\n'));
    EXPECT_EQ(written.parent_path(), outDir);
    auto merged = kit::decodeImageFile(written);
    ASSERT_TRUE(merged.ok()) << merged.error().message;
    EXPECT_FALSE(merged.value().isEmpty());
    EXPECT_EQ(runCommandLine({"demo"}).status, 2);
}

TEST(CommandLine, DemoWithTheSceneCameraMergesThreeStillsASecondApart) {
    testsupport::TempDir dir;
    const Outcome o = runCommandLine({"demo", "--out", dir.path(), "--camera", "scene"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto merged = kit::decodeImageFile(o.out.substr(0, o.out.find('\n')));
    ASSERT_TRUE(merged.ok()) << merged.error().message;
    EXPECT_EQ(merged.value().pixelSize(), (kit::PixelSize{1536, 2048}));
    // Beside one still of the same scene: what stood still keeps its colour, and the moving
    // subjects leave copies that match no single still.
    const camlib::Scene scene = camlib::Scene::backCamera();
    const kit::Rect viewport = camlib::Scene::viewport(camlib::Lens::wide, {1536, 2048});
    const kit::Image still =
        scene.renderFrame(scene.renderBackdrop({1536, 2048}, viewport).value(), viewport, 1000)
            .value();
    long same = 0, changed = 0, samples = 0;
    for (int y = 0; y < 2048; y += 4)
        for (int x = 0; x < 1536; x += 4, ++samples) {
            const std::uint32_t p = merged.value().pixel(x, y), q = still.pixel(x, y);
            int largest = 0;
            for (int shift : {0, 8, 16})
                largest = std::max(largest, std::abs(static_cast<int>((p >> shift) & 0xff) -
                                                     static_cast<int>((q >> shift) & 0xff)));
            same += largest <= 2;
            changed += largest > 60;
        }
    EXPECT_GT(same, samples * 7 / 10);
    EXPECT_GT(changed, samples / 200);

    const Outcome missing =
        runCommandLine({"demo", "--out", dir.path(), "--camera", "/dev/video-not-there"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(lineCount(missing.err), 1);
    EXPECT_NE(missing.err.find("/dev/video-not-there"), std::string::npos);
    EXPECT_EQ(runCommandLine({"demo", "--out", dir.path(), "--camera", "front"}).status, 2);
}
