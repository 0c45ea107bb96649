/*
 * Exercises the program's command line: help and version text, usage errors, and the merge command
 * that combines cyan, magenta and yellow passes into one picture. It also exercises the demo
 * command, which runs the capture screen on a simulated or scene camera. Most cases call
 * runCommandLine inside the test process and read its exit status, stdout and stderr; some run the
 * built binary in a child process, under an address-space limit or to see crash reporting. Status
 * 0 means success, 1 a failure reported as one stderr line naming the file, and 2 a usage error.
 * Merge outputs are decoded and compared with the composite model's own merge of the same passes.
 */
#include "camera-library/Scene.h"
#include "composite/PriselModelImpl.h"
#include "kit/image/ImageCodec.h"
#include "kit/io/FileIO.h"
#include "kit/ui/Device.h"
#include "tests/app/RunCommandLine.h"
#include "tests/support/Files.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/Pixels.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/SensorProxyMock.h"
#include "tests/support/SkySide.h"
#include "tests/support/TempDir.h"
#include "ui-library/EditViewController.h"
#include "ui-library/Palette.h"
#include "ui-library/SettingsStore.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;
using testsupport::rgb;

namespace {

using apptest::Outcome;
using apptest::runCommandLine;

// ASSERT here only returns from this helper, so a caller carries on after a failed encode and
// finds the fault in its own later checks.
void writePng(const fs::path& path, const kit::Image& image) {
    auto bytes = kit::encodePng(image);
    ASSERT_TRUE(bytes.ok());
    testsupport::writeFile(path, bytes.value());
}

// Passes of more rows than the merge keeps in flight, in bands of 16 that end short.
constexpr int passWidth = 37, passHeight = 601;

// Counts newlines, so a one-line message ending in a newline counts 1.
int lineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Runs the real program with at most `limit` bytes of address space; its exit status (128 plus
// the signal when one ended it) and what it wrote to stderr.
Outcome runUnderMemoryLimit(std::vector<std::string> args, std::size_t limit) {
    // The binary's path becomes argv[0]; argv points into args, so args must stay alive until
    // execv.
    args.insert(args.begin(), PRISEL_BINARY);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, "pipe failed", {}};
    const pid_t pid = fork();
    // Runs in the child only. Soft and hard limits are both set, so the program cannot raise its
    // own address space again.
    if (pid == 0) {
        const rlimit bound{limit, limit};
        setrlimit(RLIMIT_AS, &bound);
        // stderr goes to the pipe and stdout to /dev/null, so only error text is captured.
        dup2(fds[1], 2);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(fds[0]);
        close(fds[1]);
        execv(argv[0], argv.data());
        // Reached only if execv fails; _exit skips the handlers and buffers copied from the
        // parent, and 127 reports the failed start.
        _exit(127);
    }
    // The parent must close its write end, or read would never see end of file.
    close(fds[1]);
    std::string err;
    char buffer[512];
    // Reads until end of file, retrying on EINTR and giving up on any other error.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        err.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal reports 128 plus the signal: an abort (SIGABRT, 6) gives 134,
    // which tests can tell from an exit status of 1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), err, {}};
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
    // A fresh temporary folder per test holds these three passes; the later file counts include
    // them.
    fs::path cyan = dir / "c.png", magenta = dir / "m.png", yellow = dir / "y.png";
};

} // namespace

TEST(CommandLine, HelpAndVersionPrintToStdoutAndSucceed) {
    // merge --help is answered by the sub-command and, like the top-level flags, writes only to
    // stdout.
    for (auto args : {std::vector<std::string>{"--help"}, {"--version"}, {"merge", "--help"}}) {
        const Outcome o = runCommandLine(args);
        EXPECT_EQ(o.status, 0) << args.front();
        EXPECT_FALSE(o.out.empty()) << args.front();
        EXPECT_TRUE(o.err.empty()) << args.front();
    }
    // The version the build defines must appear in the --version text.
    EXPECT_NE(runCommandLine({"--version"}).out.find(PRISEL_VERSION), std::string::npos);
}

TEST(CommandLine, HelpNamesTheEnvironmentAndTheFilesTheAppUses) {
    const std::string help = runCommandLine({"--help"}).out;
    // Only presence is checked, not order or surrounding wording.
    for (const char* name :
         {"Environment:", "PRISEL_SCALE", "GDK_SCALE", "Xft.dpi", "PRISEL_RESOURCES",
          "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_PICTURES_DIR",
          "Files:", "prisel/settings.json", "prisel/library.sqlite", "prisel/crashes"})
        EXPECT_NE(help.find(name), std::string::npos) << name;
}

TEST(CommandLine, HelpListsTheEditorsKeysAndEverySettingWithItsValues) {
    const std::string help = runCommandLine({"--help"}).out;
    // Expects the heading to exist: substr throws std::out_of_range when find returns npos.
    const std::string editorKeys = help.substr(help.find("Keys in the editor:"));
    // Each shortcut line must appear indented by two spaces and on a line of its own.
    std::istringstream keyLines(uilib::EditViewController::shortcutsText());
    for (std::string line; std::getline(keyLines, line);)
        EXPECT_NE(editorKeys.find("  " + line + "\n"), std::string::npos) << line;

    // Every key the settings file holds, as the store writes it, with each value it takes.
    testsupport::TempDir dir;
    std::ostringstream warnings;
    // Saving one setting writes the file with the keys the store holds, which gives the list of
    // keys the help must describe.
    uilib::SettingsStore store(dir / "settings.json", warnings);
    ASSERT_TRUE(store.setDarkTheme(false).ok());
    const auto written = nlohmann::json::parse(testsupport::readText(dir / "settings.json"));
    ASSERT_TRUE(written.is_object());
    ASSERT_NE(help.find("Files:"), std::string::npos);
    const std::string files = help.substr(help.find("Files:"));
    // An entry starts on a line indented by eight spaces, with the key followed by a space.
    const auto describedAt = [&](const std::string& key) {
        return files.find("\n        " + key + " ");
    };
    for (const auto& [key, value] : written.items()) {
        SCOPED_TRACE(key);
        const auto at = describedAt(key);
        ASSERT_NE(at, std::string::npos);
        // The key's description runs to the next line that starts another entry.
        auto end = at + 1;
        // A newline, eight spaces and then a ninth space is a continuation of the entry, so the
        // search moves past it. A line whose ninth character is not a space starts the next entry
        // and ends this description.
        while ((end = files.find("\n        ", end)) != std::string::npos && files[end + 9] == ' ')
            ++end;
        const std::string description = files.substr(at, end - at);
        std::vector<std::string> values;
        // Booleans take true and false; any other key needs its values listed here by hand, and an
        // unlisted key fails the check below.
        if (value.is_boolean())
            values = {"true", "false"};
        else if (key == "saveFormat")
            values = {"\"jpeg\"", "\"png\""};
        else if (key == "startDelay")
            for (const int delay : uilib::SettingsStore::startDelays)
                values.push_back(std::to_string(delay));
        else if (key == "captureInterval")
            values = {"0", "0.5", "1", "2"};
        EXPECT_FALSE(values.empty()) << "a key whose values this test does not know";
        for (const std::string& v : values)
            EXPECT_NE(description.find(v), std::string::npos) << v << " in " << description;
    }
}

TEST(CommandLine, AMissingValueOrAnArgumentAfterVersionIsAUsageError) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    // An option followed by another option reports its value missing rather than taking the option
    // as its value, and --version rejects any argument after it.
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
        // The reason comes first, prefixed with the program name, followed by the usage text.
        EXPECT_TRUE(o.err.starts_with(c.reason)) << o.err;
        EXPECT_NE(o.err.find("usage:"), std::string::npos) << o.err;
        EXPECT_TRUE(o.out.empty()) << o.out;
    }
}

TEST_F(MergeCommand, WritesTheTrichromeMergeInTheFormatOfTheExtension) {
    // PNG output must match exactly, while JPEG at quality 100 may drift by up to 3 per channel.
    // The upper-case extension must still select JPEG.
    for (const char* name : {"out.png", "out.JPG"}) {
        const fs::path out = dir / name;
        const Outcome o =
            runCommandLine({"merge", cyan, magenta, yellow, "-o", out, "--quality", "100"});
        ASSERT_EQ(o.status, 0) << o.err;
        auto merged = kit::decodeImageFile(out);
        ASSERT_TRUE(merged.ok()) << merged.error().message;
        EXPECT_EQ(merged.value().pixelSize(), (kit::PixelSize{4, 3}));
        const std::uint32_t px = merged.value().pixel(1, 1);
        // Pixels are read as ARGB words: red in bits 16 to 23, green in 8 to 15 and blue in 0 to
        // 7.
        const int r = px >> 16 & 0xff, g = px >> 8 & 0xff, b = px & 0xff;
        const int tolerance = std::string(name) == "out.png" ? 0 : 3;
        EXPECT_NEAR(r, 200, tolerance) << name;
        EXPECT_NEAR(g, 90, tolerance) << name;
        EXPECT_NEAR(b, 60, tolerance) << name;
    }
}

namespace {

// The composite model's merge of three frames, as the capture screen makes it.
kit::Image modelMerge(const kit::Image (&passes)[3]) {
    // Builds the reference merge as the capture screen does: passes[0] is cyan, [1] magenta and
    // [2] yellow.
    auto model = prisel::PriselModelImpl::create();
    model->setCyanImage(passes[0]);
    model->setMagentaImage(passes[1]);
    model->setYellowImage(passes[2]);
    // The merge answers through a completion; the promise blocks this thread until the answer
    // comes.
    std::promise<std::optional<kit::Image>> merged;
    model->mergeImages(
        [&](std::optional<kit::Image> image) { merged.set_value(std::move(image)); });
    auto image = merged.get_future().get();
    // No merged image ends the whole test binary instead of returning an empty picture that a
    // comparison might accept.
    if (!image)
        std::abort();
    return std::move(*image);
}

} // namespace

// Passes of one size are merged as they are decoded; passes with transparency go through the
// composite model instead. Either way the file holds the model's merge.
namespace {

// A pass of the merge tests' size whose every pixel differs from its neighbours, opaque or with
// half alpha on a few pixels (premultiplied, each channel halved).
kit::Image gradientPass(int seed, bool translucent) {
    // Row-major, passHeight rows of passWidth pixels; 601 rows are 37 full bands of 16 plus a last
    // band of 9.
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < passHeight; ++y)
        for (int x = 0; x < passWidth; ++x) {
            // Each channel is masked to a byte, and the seed shifts red and blue by one and green
            // by three per unit, so the seeds used give distinct passes.
            const std::uint32_t r = static_cast<std::uint32_t>(x * 7 + seed) & 0xff;
            const std::uint32_t g = static_cast<std::uint32_t>(y * 9 + seed * 3) & 0xff;
            const std::uint32_t b = static_cast<std::uint32_t>(x * y + seed) & 0xff;
            // Half alpha falls on every fifth column from x = 3, and only below row 15, so the
            // first band of 16 rows stays opaque; a red of 100 is stored as 50 with alpha 0x80.
            const bool half = translucent && x % 5 == 3 && y > 15;
            pixels.push_back(half ? (0x80u << 24 | (r / 2) << 16 | (g / 2) << 8 | b / 2)
                                  : rgb(r, g, b));
        }
    return testsupport::makeImage(passWidth, passHeight, pixels);
}

// The PNG with an eXIf chunk after its pixels giving this orientation (a TIFF body with the
// one tag), which a reader only meets once the rows are read.
std::vector<std::uint8_t> withLateOrientation(std::vector<std::uint8_t> png, int orientation) {
    const std::uint8_t chunk[] = {
        0,   0,   0,   26, 'e',  'X',  'I',
        'f', 'M', 'M', 0,  42,   0,    0,
        0,   8,   0,   1,  0x01, 0x12, 0,
        3,   0,   0,   0,  1,    0,    static_cast<std::uint8_t>(orientation),
        0,   0,   0,   0,  0,    0};
    // The CRC covers the chunk type and data but not the four length bytes, so it is computed from
    // index 4.
    std::vector<std::uint8_t> body(std::begin(chunk) + 4, std::end(chunk));
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    std::vector<std::uint8_t> inserted(std::begin(chunk), std::end(chunk));
    // Appended most significant byte first, as PNG stores its integers.
    for (int shift = 24; shift >= 0; shift -= 8)
        inserted.push_back(static_cast<std::uint8_t>(crc >> shift));
    // A PNG ends with its 12-byte IEND chunk (length, type and CRC, four bytes each), so the new
    // chunk lands after the image data.
    png.insert(png.end() - 12, inserted.begin(), inserted.end()); // before IEND
    return png;
}

} // namespace

// For each set of passes, the expected picture is the model's merge of the passes decoded from
// their own PNGs, encoded and decoded once more. It has then been through the same PNG round trip
// as the program's output.
TEST_F(MergeCommand, PassesOfOneSizeGiveTheModelsMergeWhetherOpaqueOrNot) {
    constexpr int width = passWidth, height = passHeight;
    const auto pass = gradientPass;
    for (const bool translucent : {false, true}) {
        const kit::Image passes[] = {pass(11, translucent), pass(50, translucent),
                                     pass(99, translucent)};
        const fs::path files[] = {dir / "p0.png", dir / "p1.png", dir / "p2.png"};
        kit::Image decoded[3];
        for (int i = 0; i < 3; ++i) {
            writePng(files[i], passes[i]);
            // The reference uses the decoded files, not the generated images, so any change the
            // PNG round trip makes is in both.
            decoded[i] = kit::decodeImageFile(files[i]).value();
        }
        const auto expected = kit::decodeImage(kit::encodePng(modelMerge(decoded)).value(), "");
        ASSERT_TRUE(expected.ok());
        const fs::path out = dir / "merged.png";
        const Outcome o =
            runCommandLine({"merge", files[0], files[1], files[2], "-o", out, "--force"});
        ASSERT_EQ(o.status, 0) << o.err;
        auto merged = kit::decodeImageFile(out);
        ASSERT_TRUE(merged.ok()) << merged.error().message;
        ASSERT_EQ(merged.value().pixelSize(), (kit::PixelSize{width, height}));
        int plainPicks = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint32_t got = merged.value().pixel(x, y);
                // Any single differing pixel stops the comparison and reports its position.
                ASSERT_EQ(got, expected.value().pixel(x, y))
                    << x << "," << y << (translucent ? " translucent" : "");
                // Counts pixels equal to a plain channel pick: cyan's red, magenta's green and
                // yellow's blue, fully opaque.
                plainPicks +=
                    got == (0xff000000u | (passes[0].pixel(x, y) & 0xff0000u) |
                            (passes[1].pixel(x, y) & 0xff00u) | (passes[2].pixel(x, y) & 0xffu));
            }
        // Opaque passes: each channel taken as it is; translucent ones are blended.
        if (translucent)
            EXPECT_LT(plainPicks, width * height);
        else
            EXPECT_EQ(plainPicks, width * height);
    }
}

// A pass whose fault shows only after rows of it were merged: data cut short fails the merge as
// at the start, and an orientation told after the pixels is applied as for any other pass.
TEST_F(MergeCommand, APassThatShowsAFaultMidwayFailsCleanlyOrIsTurnedAsTold) {
    const fs::path files[] = {dir / "p0.png", dir / "p1.png", dir / "p2.png"};
    std::vector<std::uint8_t> bytes[3];
    for (int i = 0; i < 3; ++i)
        bytes[i] = kit::encodePng(gradientPass(20 + 40 * i, false)).value();
    const fs::path out = dir / "merged.png";

    // A pass cut short, in each place and at several points, as PNG and as JPEG, merged into
    // either format: the encoder is stopped wherever its output has got to.
    const fs::path jpegFiles[] = {dir / "p0.jpg", dir / "p1.jpg", dir / "p2.jpg"};
    std::vector<std::uint8_t> jpegBytes[3];
    for (int i = 0; i < 3; ++i)
        jpegBytes[i] = kit::encodeJpeg(gradientPass(20 + 40 * i, false)).value();
    // Two outputs, two input formats, three places and four cut points make 48 runs. Each run
    // rewrites all three inputs whole and then cuts only one.
    for (const char* output : {"merged.png", "merged.jpg"})
        for (const bool jpegInput : {false, true})
            for (int place = 0; place < 3; ++place)
                for (const int percent : {2, 30, 66, 90}) {
                    const auto& inputs = jpegInput ? jpegFiles : files;
                    for (int i = 0; i < 3; ++i)
                        testsupport::writeFile(inputs[i], jpegInput ? jpegBytes[i] : bytes[i]);
                    auto cut = jpegInput ? jpegBytes[place] : bytes[place];
                    // Keeps the first part of the file: at 30%, a 10,000-byte pass keeps 3,000
                    // bytes.
                    cut.resize(cut.size() * static_cast<std::size_t>(percent) / 100);
                    testsupport::writeFile(inputs[place], cut);
                    const fs::path target = dir / output;
                    const Outcome o =
                        runCommandLine({"merge", inputs[0], inputs[1], inputs[2], "-o", target});
                    const std::string what = std::string(output) + " from " +
                                             inputs[place].filename().string() + " cut at " +
                                             std::to_string(percent) + "%";
                    // Every cut must fail with status 1 and one line containing the cut file's
                    // name followed by ": ", and must leave no output file.
                    EXPECT_EQ(o.status, 1) << what;
                    EXPECT_EQ(lineCount(o.err), 1) << what << ": " << o.err;
                    EXPECT_NE(o.err.find(inputs[place].filename().string() + ": "),
                              std::string::npos)
                        << what << ": " << o.err;
                    EXPECT_FALSE(fs::exists(target)) << what;
                }
    // The JPEG inputs are removed, so the final file count covers only the PNG passes.
    for (const auto& file : jpegFiles)
        fs::remove(file);

    // Upside down (3): the size stays, so only the late eXIf tells.
    testsupport::writeFile(files[1], bytes[1]);
    testsupport::writeFile(files[2], withLateOrientation(bytes[2], 3));
    // The reference decodes upright, so its yellow pass is turned as the late orientation says.
    kit::DecodeOptions upright;
    upright.upright = true;
    kit::Image decoded[3];
    for (int i = 0; i < 3; ++i)
        decoded[i] = kit::decodeImageFile(files[i], upright).value();
    // The turned pass's first pixel no longer matches the generated one; seed 100 is the one used
    // for index 2 (20 + 40 × 2).
    ASSERT_NE(decoded[2].pixel(0, 0), gradientPass(100, false).pixel(0, 0)) << "turned";
    // All three PNG inputs now hold whole passes, yellow with its late orientation, and the
    // program's merge must equal the model's merge of the upright decodes.
    testsupport::writeFile(files[0], bytes[0]);
    const Outcome o = runCommandLine({"merge", files[0], files[1], files[2], "-o", out});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto merged = kit::decodeImageFile(out);
    ASSERT_TRUE(merged.ok()) << merged.error().message;
    EXPECT_EQ(merged.value(), modelMerge(decoded));
    // Seven entries: the three setup passes, the three pass files and the merged output.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 7)
        << "no temporary file may be left behind";
}

// The program's merge is ready to leave a crash report before it reads a pass; a command line
// run inside a test process leaves the process's signals and the state folder alone.
TEST_F(MergeCommand, TheProgramsMergeReportsCrashesAndAnInProcessRunDoesNot) {
    // Points the state folder at a temporary one, so the appearance of the crash folder can be
    // checked.
    testsupport::TempDir state;
    testsupport::ScopedEnvironment stateHome("XDG_STATE_HOME", state.path().string());
    const fs::path reports = state / "prisel" / "crashes";
    // In process, the merge succeeds but must not create the crashes folder.
    const Outcome inProcess = runCommandLine({"merge", cyan, magenta, yellow, "-o", dir / "a.png"});
    ASSERT_EQ(inProcess.status, 0) << inProcess.err;
    EXPECT_FALSE(fs::exists(reports));
    // The binary, run as its own process, creates the crashes folder even though its merge
    // succeeds.
    const auto run = testsupport::runProgram(
        {PRISEL_BINARY, "merge", cyan, magenta, yellow, "-o", dir / "b.png"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(fs::is_directory(reports));
}

TEST_F(MergeCommand, WrongArgumentsAreUsageErrors) {
    const std::string out = dir / "out.png";
    // Covers too few passes, a missing -o, an unknown extension, bad quality values, unknown
    // options, a value given with "=" to a flag, a lone -o, an unknown command and top-level
    // arguments the program rejects.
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
    // None of the failing runs may have created the output.
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(MergeCommand, AQualityOutOfRangeIsSaidToBeSoEvenWhenNegative) {
    const std::string out = dir / "out.jpg";
    // A negative number must get the range message, not be read as another option that leaves
    // --quality missing its value.
    for (const char* quality : {"-5", "0", "101"}) {
        const Outcome o =
            runCommandLine({"merge", cyan, magenta, yellow, "-o", out, "--quality", quality});
        EXPECT_EQ(o.status, 2) << quality;
        EXPECT_NE(o.err.find("--quality needs a number from 1 to 100"), std::string::npos)
            << quality << ": " << o.err;
        EXPECT_EQ(o.err.find("missing"), std::string::npos) << quality << ": " << o.err;
    }
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(MergeCommand, BadInputFailsWithOneLineNamingTheFileAndWritesNothing) {
    // A PNG signature followed by junk passes a signature check but fails in decoding.
    std::ofstream(dir / "corrupt.png") << "\x89PNG\r\n\x1a\n and then nothing useful";
    std::ofstream(dir / "text.jpg") << "plain text";
    const std::string out = dir / "out.png";
    // A missing file, a corrupt PNG, text named .jpg and a folder given as a pass, each in the
    // magenta place.
    for (const fs::path& bad :
         {dir / "missing.png", dir / "corrupt.png", dir / "text.jpg", dir.path()}) {
        const Outcome o = runCommandLine({"merge", cyan, bad, yellow, "-o", out});
        EXPECT_EQ(o.status, 1) << bad;
        EXPECT_EQ(lineCount(o.err), 1) << o.err;
        EXPECT_NE(o.err.find(bad.filename().string()), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(out)) << bad;
    }
    // Five entries: the three setup passes plus corrupt.png and text.jpg.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 5)
        << "no temporary file may be left behind";
}

TEST_F(MergeCommand, MergesPassesWithASidePastTheDrawingBackendsLimit) {
    // 40,000 x 8 pixels beside 64 x 48 ones, as the first pass (setting the merged size) and
    // as another.
    const fs::path wide = dir / "wide.png";
    writePng(wide, testsupport::solidImage(40000, 8, rgb(180, 90, 40)));
    const fs::path small = dir / "small.png";
    writePng(small, testsupport::solidImage(64, 48, rgb(200, 10, 30)));
    struct Case {
        fs::path cyan, magenta;
        kit::PixelSize merged;
    };
    // The first (cyan) pass sets the merged size, so the wide pass is scaled down to 64 by 48 in
    // one case and the small one up to 40,000 by 8 in the other.
    for (const Case& c : {Case{small, wide, {64, 48}}, Case{wide, small, {40000, 8}}}) {
        const fs::path out = dir / "out.png";
        fs::remove(out);
        const Outcome o = runCommandLine({"merge", c.cyan, c.magenta, yellow, "-o", out});
        ASSERT_EQ(o.status, 0) << o.err;
        auto merged = kit::decodeImageFile(out);
        ASSERT_TRUE(merged.ok()) << merged.error().message;
        EXPECT_EQ(merged.value().pixelSize(), c.merged);
        const std::uint32_t centre = merged.value().pixel(c.merged.width / 2, c.merged.height / 2);
        // Each channel comes from its own pass: red is 200 when cyan is the small pass and 180
        // otherwise, green is 10 or 90 likewise from magenta, and blue is always 60 from yellow.
        EXPECT_EQ(centre, rgb(c.cyan == small ? 200 : 180, c.magenta == small ? 10 : 90, 60));
    }
}

TEST_F(MergeCommand, RunningShortOfMemoryIsAnErrorNamingTheFileNeverAnAbort) {
    if (!testsupport::addressSpaceLimitsWork())
        GTEST_SKIP() << "address-space limits do not hold in this build";
    // The least address space in which the program merges the small passes at all (its code,
    // libraries and thread stacks): the limits below are counted from there.
    constexpr std::size_t mb = 1 << 20;
    const fs::path small = dir / "small.png";
    // Bisects the limit between 16 MB and 4 GB until the bracket is within 8 MB; high ends as the
    // smallest tried limit under which the small merge succeeded.
    std::size_t low = 16 * mb, high = 4096 * mb;
    // If even the upper bound fails, no limit can be measured here.
    if (runUnderMemoryLimit({"merge", cyan, magenta, yellow, "-o", small}, high).status != 0)
        GTEST_SKIP() << "the program does not run even with 4 GB of address space";
    while (high - low > 8 * mb) {
        const std::size_t middle = (low + high) / 2;
        fs::remove(small);
        const Outcome o =
            runUnderMemoryLimit({"merge", cyan, magenta, yellow, "-o", small}, middle);
        (o.status == 0 ? high : low) = middle;
    }

    // A 12-megapixel first pass beside small ones: 48 MB for each frame of the merge.
    const fs::path big = dir / "big.png";
    writePng(big, testsupport::solidImage(4000, 3000, rgb(200, 10, 30)));
    int failures = 0, successes = 0;
    // Eleven limits from high to high plus 400 MB in 40 MB steps. Each must end in success or in
    // one line about memory, never in another status such as 134 from an abort.
    for (std::size_t extra = 0; extra <= 400 * mb; extra += 40 * mb) {
        const fs::path out = dir / "out.png";
        fs::remove(out);
        const Outcome o =
            runUnderMemoryLimit({"merge", big, magenta, yellow, "-o", out}, high + extra);
        const std::string limit = std::to_string((high + extra) / mb) + " MB: ";
        ASSERT_TRUE(o.status == 0 || o.status == 1)
            << limit << "status " << o.status << ", " << o.err;
        if (o.status == 0) {
            ++successes;
            EXPECT_TRUE(kit::decodeImageFile(out).ok()) << limit;
            continue;
        }
        ++failures;
        EXPECT_EQ(lineCount(o.err), 1) << limit << o.err;
        EXPECT_NE(o.err.find("memory"), std::string::npos) << limit << o.err;
        // Any of the three passes may be named, depending on where memory ran out.
        const bool namesAPass = o.err.find("big.png: ") != std::string::npos ||
                                o.err.find("m.png: ") != std::string::npos ||
                                o.err.find("y.png: ") != std::string::npos;
        EXPECT_TRUE(namesAPass) << limit << o.err;
        // A failed run must leave no partial output behind.
        EXPECT_FALSE(fs::exists(out)) << limit;
    }
    // Both outcomes must occur, so the range spans the point where the big merge starts to fit.
    EXPECT_GT(failures, 0) << "no limit was tight enough to fail";
    EXPECT_GT(successes, 0) << "no limit was loose enough to succeed";
}

TEST_F(MergeCommand, AnOutputFolderThatCannotTakeTheFileIsReportedBeforeAnyDecoding) {
    // The first pass cannot be decoded at all: only a check made before decoding reports the
    // folder.
    std::ofstream(dir / "broken.png") << "not a picture";
    std::ofstream(dir / "plain") << "a file";
    struct Case {
        fs::path out;
        std::string says;
    };
    const Case cases[] = {
        {dir / "missing" / "out.png",
         "the folder " + (dir / "missing").string() + " does not exist"},
        {dir / "plain" / "out.png", (dir / "plain").string() + " is not a folder"},
    };
    for (const Case& c : cases) {
        const Outcome o =
            runCommandLine({"merge", dir / "broken.png", magenta, yellow, "-o", c.out});
        EXPECT_EQ(o.status, 1) << c.out;
        EXPECT_EQ(lineCount(o.err), 1) << o.err;
        // The line is the output path, ": ", then the reason, for example "<dir>/plain/out.png:
        // <dir>/plain is not a folder".
        EXPECT_NE(o.err.find(c.out.string() + ": " + c.says), std::string::npos) << o.err;
    }
}

TEST_F(MergeCommand, AnExistingOutputIsKeptUnlessForced) {
    const fs::path out = dir / "out.png";
    std::ofstream(out) << "precious";
    const Outcome refused = runCommandLine({"merge", cyan, magenta, yellow, "-o", out});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(lineCount(refused.err), 1);
    EXPECT_NE(refused.err.find("out.png"), std::string::npos);
    // Eight bytes is "precious", so the refused run left the file untouched.
    EXPECT_EQ(fs::file_size(out), 8u);
    // A read-only file stays read-only when replaced.
    fs::permissions(out, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Outcome forced = runCommandLine({"merge", cyan, magenta, yellow, "-o", out, "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(kit::decodeImageFile(out).ok());
    // The replaced file keeps the old permissions and ends up read-only again.
    EXPECT_EQ(fs::status(out).permissions(),
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(MergeCommand, WritesOutputNamesAsLongAsTheFolderHolds) {
    // 251 letters plus ".png" make 255 bytes, the common file-name limit on Linux file systems.
    // The merge must still succeed and leave only this file beside the three passes.
    const fs::path out = dir / (std::string(251, 'o') + ".png"); // 255 bytes
    const Outcome o = runCommandLine({"merge", cyan, magenta, yellow, "-o", out});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(kit::decodeImageFile(out).ok());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4)
        << "no temporary file may be left behind";
}

// Solid passes have no detail to match, so magenta and yellow are merged unaligned with one notice
// each. Cyan is the reference and gets none, and the pixel equals the plain merge's.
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
    const kit::Image photo = decoded.value().upright().value();
    const auto view = [&](int x, int y) {
        // An out-of-bounds crop gives an empty image, which then fails the size checks instead of
        // stopping the test.
        return photo.cropped(kit::Rect(x, y, 360, 270)).value_or(kit::Image());
    };
    testsupport::TempDir dir;
    const kit::Image cyanView = view(60, 150);
    writePng(dir / "c.png", cyanView);
    // Magenta's view is 13 pixels right of and 9 above cyan's and is halved to 180 by 135;
    // yellow's is 10 left and 8 below.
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
        // Samples every third pixel inside a 40-pixel margin, comparing green (shift 8) and blue
        // (shift 0), the channels the other two passes supply.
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
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Unaligned, the shifted passes leave green and blue at least 8 levels off on average;
    // aligned, they must come within 5.
    EXPECT_GE(offset(dir / "p.png"), 8);
    // Here the alignment is linked in; the program loads it as a module on first use.
    const Outcome aligned = runCommandLine(
        {"merge", "--align", dir / "c.png", dir / "m.png", dir / "y.png", "-o", dir / "a.png"});
    ASSERT_EQ(aligned.status, 0) << aligned.err;
    EXPECT_EQ(aligned.err, "") << "both passes were lined up";
    EXPECT_LE(offset(dir / "a.png"), 5);
    const auto program =
        testsupport::runProgram({PRISEL_BINARY, "merge", "--align", dir / "c.png", dir / "m.png",
                                 dir / "y.png", "-o", dir / "program.png"});
    ASSERT_EQ(program.status, 0) << program.output;
    EXPECT_EQ(program.output, "") << "both passes were lined up by the program";
    EXPECT_LE(offset(dir / "program.png"), 5);
}

TEST(MergeCommandAlign, APassNoTurnOrTiltLinesUpIsMergedAsItIsAndNamesTheCause) {
    auto decoded =
        kit::decodeImageFile("/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg");
    ASSERT_TRUE(decoded.ok()) << "the sample photograph is missing: run scripts/setup";
    const kit::Image photo = decoded.value().upright().value();
    const auto view = [&](int x, int y) {
        return photo.cropped(kit::Rect(x, y, 360, 270)).value_or(kit::Image());
    };
    // The magenta pass pieced together from two views 12 pixels apart: its left half is one,
    // its right half the other, and no single transform lines both up.
    const kit::Image left = view(66, 152);
    // The two views are 12 pixels apart across and 4 down; columns left of 180 take the first and
    // the rest the second.
    const kit::Image right = view(54, 148);
    auto pieced = kit::PixelBuffer::allocate({360, 270});
    ASSERT_TRUE(pieced);
    for (int y = 0; y < 270; ++y)
        for (int x = 0; x < 360; ++x)
            pieced->row(y)[x] = (x < 180 ? left : right).pixel(x, y);
    testsupport::TempDir dir;
    writePng(dir / "c.png", view(60, 150));
    writePng(dir / "m.png", kit::Image(std::move(*pieced)));
    writePng(dir / "y.png", view(50, 158));
    const std::string notice = "prisel: The magenta frame is used as it is: the frames differ by "
                               "more than the camera's turn or tilt can explain.\n";
    const Outcome o = runCommandLine(
        {"merge", "--align", dir / "c.png", dir / "m.png", dir / "y.png", "-o", dir / "a.png"});
    ASSERT_EQ(o.status, 0) << o.err;
    // Only magenta gets the notice; yellow is a single shifted view and lines up.
    EXPECT_EQ(o.err, notice);
    EXPECT_TRUE(kit::decodeImageFile(dir / "a.png").ok());
    const auto program =
        testsupport::runProgram({PRISEL_BINARY, "merge", "--align", dir / "c.png", dir / "m.png",
                                 dir / "y.png", "-o", dir / "program.png"});
    ASSERT_EQ(program.status, 0) << program.output;
    EXPECT_EQ(program.output, notice);
}

TEST(CommandLine, DemoWritesTheMergedSimulatedFramesAndPrintsThePath) {
    testsupport::TempDir dir;
    // Nested folders that do not exist yet; demo must create them.
    const fs::path outDir = dir / "nested" / "demo";
    const Outcome o = runCommandLine({"demo", "--out", outDir});
    ASSERT_EQ(o.status, 0) << o.err;
    // The first line of stdout is the path of the merged picture.
    const fs::path written = o.out.substr(0, o.out.find('\n'));
    EXPECT_EQ(written.parent_path(), outDir);
    auto merged = kit::decodeImageFile(written);
    ASSERT_TRUE(merged.ok()) << merged.error().message;
    EXPECT_FALSE(merged.value().isEmpty());
    // demo without --out is a usage error.
    EXPECT_EQ(runCommandLine({"demo"}).status, 2);
}

TEST(CommandLine, DemoTakesItsPassesWhateverTheTimerSettingsAndShowsNoFlash) {
    struct Case {
        const char* settings;
    };
    const Case cases[] = {
        {R"({"darkTheme": true})"},
        {R"({"startDelay": 3})"},
        {R"({"captureInterval": 0.5})"},
        {R"({"startDelay": 10, "captureInterval": 2, "darkTheme": false, "ghostOverlay": true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        testsupport::TempDir dir;
        testsupport::writeFile(dir / "config" / "prisel" / "settings.json",
                               std::string(c.settings));
        {
            // Settings are read from the temporary config home only while this scope lasts.
            testsupport::ScopedEnvironment config("XDG_CONFIG_HOME", (dir / "config").string());
            // Read from there now, and read afresh from the usual place whatever happens.
            struct Reload {
                // Reloads on entry so the shared store reads the test file, and again on exit,
                // even when a failed ASSERT returns early, so later cases and tests see the usual
                // settings.
                Reload() { uilib::SettingsStore::reloadShared(); }
                ~Reload() { uilib::SettingsStore::reloadShared(); }
            } reload;
            // The bars as the screen paints them with these settings, with nothing over them.
            const std::uint32_t bar = uilib::palette::appBar().premultipliedArgb();
            const Outcome o = runCommandLine({"demo", "--out", dir / "out"});
            ASSERT_EQ(o.status, 0) << o.err;
            for (const char* name : {"pass-cyan.png", "pass-magenta.png"}) {
                SCOPED_TRACE(name);
                auto shot = kit::decodeImageFile(dir / "out" / name);
                ASSERT_TRUE(shot.ok()) << shot.error().message;
                const kit::PixelSize size = shot.value().pixelSize();
                // A point of the header left of the flash button, and one of the footer below
                // the buttons.
                const int x = size.width / 4;
                // Sampled a quarter of the way across, at 2.5% and 97.5% of the height; an exact
                // match with the bar colour shows nothing was drawn over the bars when the pass
                // was taken.
                EXPECT_EQ(shot.value().pixel(x, size.height * 25 / 1000), bar);
                EXPECT_EQ(shot.value().pixel(x, size.height * 975 / 1000), bar);
            }
        }
    }
}

// The scene camera on a phone held each way up: the saved picture is upright (the scene's sky
// at its top) and, for a quarter turn, landscape; its pixels are turned, so any viewer shows
// it so.
TEST(CommandLine, DemoWithThePhoneHeldAnyWayUpSavesItsPictureUpright) {
    const struct {
        const char* orientation;
        kit::PixelSize size;
    } cases[] = {
        {"normal", {1536, 2048}},
        {"left-up", {2048, 1536}},
        {"right-up", {2048, 1536}},
        {"bottom-up", {1536, 2048}},
    };
    // A quarter turn swaps width and height: upright 1536 by 2048 becomes 2048 by 1536 for left-up
    // and right-up.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        testsupport::TempDir dir;
        const Outcome o =
            runCommandLine({"demo", "--out", dir.path(), "--orientation", c.orientation});
        ASSERT_EQ(o.status, 0) << o.err;
        auto saved = kit::decodeImageFile(o.out.substr(0, o.out.find('\n')));
        ASSERT_TRUE(saved.ok()) << saved.error().message;
        EXPECT_EQ(saved.value().orientation(), kit::Orientation::up);
        EXPECT_EQ(saved.value().pixelSize(), c.size);
        // The sky must lie at the top whichever way the phone was held.
        EXPECT_EQ(testsupport::skySide(saved.value()), "top");
    }
    // The override the demo sets for --orientation must be cleared when the demo ends.
    EXPECT_EQ(kit::Device::current().orientationOverride(), std::nullopt) << "the demo's own";
    testsupport::TempDir dir;
    // Only the four names are accepted; "left" is a usage error whose message lists them.
    const Outcome wrong = runCommandLine({"demo", "--out", dir.path(), "--orientation", "left"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("--orientation takes normal, left-up, right-up or bottom-up"),
              std::string::npos)
        << wrong.err;
}

// iio-sensor-proxy on the system bus, set to each orientation in turn: the demo's passes are
// taken as the accelerometer says the phone is held, and each saved picture is upright. Without
// the service on the bus nothing changes and nothing is said.
TEST(CommandLine, DemoTakesHowThePhoneIsHeldFromTheSensorService) {
    if (!testsupport::PrivateBus::isAvailable() || !testsupport::SensorProxyMock::isAvailable())
        GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed (scripts/setup "
                        "installs both)";
    testsupport::PrivateBus bus;
    ASSERT_TRUE(bus.start());
    // Points the system bus at the private one for this test, so the demo can only find the mock
    // service.
    testsupport::ScopedEnvironment systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    const auto savedPicture = [](const Outcome& o) {
        return kit::decodeImageFile(o.out.substr(0, o.out.find('\n')));
    };
    {
        // Without the sensor service the demo keeps the upright portrait size and prints nothing
        // to stderr.
        SCOPED_TRACE("no service");
        testsupport::TempDir dir;
        const Outcome o = runCommandLine({"demo", "--out", dir.path()});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        auto saved = savedPicture(o);
        ASSERT_TRUE(saved.ok()) << saved.error().message;
        EXPECT_EQ(saved.value().pixelSize(), (kit::PixelSize{1536, 2048}));
        EXPECT_EQ(testsupport::skySide(saved.value()), "top");
    }
    testsupport::SensorProxyMock proxy(bus.address());
    // The mock starts at normal; the cases move through each orientation and end back at normal.
    ASSERT_TRUE(proxy.start("normal"));
    const struct {
        const char* orientation;
        kit::PixelSize size;
    } cases[] = {
        {"left-up", {2048, 1536}},
        {"bottom-up", {1536, 2048}},
        {"right-up", {2048, 1536}},
        {"normal", {1536, 2048}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        ASSERT_TRUE(proxy.setOrientation(c.orientation));
        testsupport::TempDir dir;
        const Outcome o = runCommandLine({"demo", "--out", dir.path()});
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        auto saved = savedPicture(o);
        ASSERT_TRUE(saved.ok()) << saved.error().message;
        EXPECT_EQ(saved.value().pixelSize(), c.size);
        EXPECT_EQ(testsupport::skySide(saved.value()), "top");
        // Once the demo's screen is gone, the service must have no claimers left.
        EXPECT_TRUE(proxy.claimers().empty()) << "released when the screen went";
    }
}

TEST(CommandLine, DemoWithAMissingHomeSaysWhichFolderIsMissing) {
    testsupport::TempDir dir;
    const fs::path home = dir / "no-such-home";
    testsupport::ScopedEnvironment homeVariable("HOME", home.string());
    // Unsetting these makes the pictures folder come from HOME, as HOME/Pictures, which is what
    // the message must name.
    testsupport::ScopedEnvironment config("XDG_CONFIG_HOME", std::nullopt);
    testsupport::ScopedEnvironment pictures("XDG_PICTURES_DIR", std::nullopt);
    const Outcome o = runCommandLine({"demo", "--out", dir / "out"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(lineCount(o.err), 1) << o.err;
    EXPECT_NE(o.err.find((home / "Pictures").string()), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("does not exist"), std::string::npos) << o.err;
}

TEST(CommandLine, DemoWithTheSceneCameraMergesThreeStillsASecondApart) {
    testsupport::TempDir dir;
    const Outcome o = runCommandLine({"demo", "--out", dir.path(), "--camera", "scene"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto merged = kit::decodeImageFile(o.out.substr(0, o.out.find('\n')));
    ASSERT_TRUE(merged.ok()) << merged.error().message;
    // The scene camera's merged picture has the upright portrait size.
    EXPECT_EQ(merged.value().pixelSize(), (kit::PixelSize{1536, 2048}));
    // Beside one still of the same scene: what stood still keeps its colour, and the moving
    // subjects leave copies that match no single still.
    const camlib::Scene scene = camlib::Scene::backCamera();
    // Renders one still of the same scene with the wide lens's viewport at the merge's size, for
    // comparison.
    const kit::Rect viewport = camlib::Scene::viewport(camlib::Lens::wide, {1536, 2048});
    const kit::Image still =
        scene.renderFrame(scene.renderBackdrop({1536, 2048}, viewport).value(), viewport, 1000)
            .value();
    long same = 0, changed = 0, samples = 0;
    // Samples every fourth pixel. A sample counts as the same when no channel differs by more than
    // 2, and as changed when one differs by more than 60.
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
    // Over 70% of samples must match the still, and over 0.5% must differ strongly.
    EXPECT_GT(same, samples * 7 / 10);
    EXPECT_GT(changed, samples / 200);

    // A device path that does not exist fails with status 1 and one line naming it, while "front"
    // is a usage error for this option.
    const Outcome missing =
        runCommandLine({"demo", "--out", dir.path(), "--camera", "/dev/video-not-there"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(lineCount(missing.err), 1);
    EXPECT_NE(missing.err.find("/dev/video-not-there"), std::string::npos);
    EXPECT_EQ(runCommandLine({"demo", "--out", dir.path(), "--camera", "front"}).status, 2);
}
