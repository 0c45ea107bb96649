/*
 * Tests the `video` command, which writes a copy of a clip whose colour channels lag one another
 * by a delay. Clips are made with a GStreamer pipeline. The command runs in this process through
 * runCommandLine, or as a separate program where the environment or signals matter. Outputs are
 * probed, decoded frame by frame and compared with their inputs, and each test checks what the
 * command leaves in the temporary folder.
 */
#include "tests/app/RunCommandLine.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/VideoClips.h"
#include "tests/support/XvfbServer.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using apptest::Outcome;
using apptest::runCommandLine;

constexpr int clipWidth = 160, clipHeight = 120;

// A clip of colour bars that slide three pixels a frame, so that every frame differs from its
// neighbours everywhere along the bars' edges; H.264 in MP4, with a tone when `sound`.
fs::path makeClip(const fs::path& path, int frames, const std::string& rate, bool sound,
                  int width = clipWidth, int height = clipHeight) {
    // Builds the GStreamer pipeline text: a sliding SMPTE pattern of `frames` buffers, encoded at
    // a fixed quantizer and muxed to MP4. The audio branch, when present, joins the same muxer
    // through `mux.`.
    std::ostringstream description;
    description << "videotestsrc num-buffers=" << frames
                << " pattern=smpte horizontal-speed=3 ! video/x-raw,width=" << width
                << ",height=" << height << ",framerate=" << rate
                << " ! x264enc pass=qual quantizer=8 ! mp4mux name=mux ! filesink location=\""
                << path.string() << "\"";
    if (sound) {
        // As long as the video, in buffers of 441 samples (10 ms).
        int numerator = 0, denominator = 1;
        // A rate without a slash leaves the denominator at 1.
        std::sscanf(rate.c_str(), "%d/%d", &numerator, &denominator);
        // Buffers are 10 ms each. 45 frames at 30/1 give 45 * 1 * 100 / 30 = 150 buffers, or 1.5
        // s, and 24 frames at 30000/1001 give 2402400 / 30000 = 80.
        const int buffers = frames * denominator * 100 / numerator;
        description << " audiotestsrc num-buffers=" << buffers
                    << " samplesperbuffer=441 freq=440 ! audio/x-raw,rate=44100,channels=2"
                       " ! avenc_aac ! mux.";
    }
    const auto problem = testsupport::runPipeline(description.str());
    EXPECT_FALSE(problem) << *problem;
    // Returns `path`, so the call names the clip it made.
    return path;
}

// The mean difference of one channel between two frames of one size, over the means of blocks
// of 8 x 8 pixels: what 4:2:0 chroma does to the sharp edges of a frame is averaged out, while a
// frame shifted by three pixels still differs along every edge.
double channelDifference(const testsupport::DecodedFrame& a, const testsupport::DecodedFrame& b,
                         int channel) {
    constexpr int block = 8;
    double sum = 0;
    int blocks = 0;
    // Only whole blocks count, so a 160 x 120 frame gives 20 x 15 = 300 blocks. Sizes are taken
    // from `a`, so `b` must be at least as large.
    for (int by = 0; by + block <= a.height; by += block)
        for (int bx = 0; bx + block <= a.width; bx += block, ++blocks) {
            int difference = 0;
            for (int y = by; y < by + block; ++y)
                for (int x = bx; x < bx + block; ++x)
                    difference += a.sample(x, y, channel) - b.sample(x, y, channel);
            // Dividing by 64 gives a mean per pixel.
            sum += std::abs(difference) / double(block * block);
        }
    return sum / blocks;
}

std::set<std::string> folderNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

int lineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class VideoCommand : public testing::Test {
  protected:
    // temp is declared before dir, so it is built first and dir can copy its path.
    testsupport::TempDir temp;
    fs::path dir = temp.path();
};

} // namespace

TEST_F(VideoCommand, EveryFrameTakesRedAndGreenFromTheFramesTheDelayAsksFor) {
    struct Case {
        std::string out;
        std::string rate;
        int frames;
        std::vector<std::string> delay; // the option, or none for the default
        int delayFrames;                // the delay in frames at that rate
        bool sound;
        std::string container, videoCodec, audioCodec;
        double tolerance; // the codec's mean error on these bars
    };
    // At 25/1, 0.2 s is 5 frames, and at 30000/1001, 0.1 s is 2.997 frames, taken as 3. The
    // default case's 15 frames at 30/1 are half a second.
    const Case cases[] = {
        {"default.mp4",
         "30/1",
         45,
         {},
         15,
         true,
         "video/quicktime",
         "video/x-h264",
         "audio/mpeg",
         5},
        {"short.webm",
         "25/1",
         30,
         {"--delay", "0.2"},
         5,
         true,
         "video/webm",
         "video/x-vp9",
         "audio/x-opus",
         6},
        {"ntsc.m4v",
         "30000/1001",
         24,
         {"--delay", "0.1"},
         3,
         false,
         "video/quicktime",
         "video/x-h264",
         "",
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const fs::path in = makeClip(dir / ("in-" + c.out + ".mp4"), c.frames, c.rate, c.sound);
        const fs::path out = dir / c.out;
        std::vector<std::string> args = {"video", in, "-o", out};
        args.insert(args.end(), c.delay.begin(), c.delay.end());
        const Outcome o = runCommandLine(args);
        ASSERT_EQ(o.status, 0) << o.err;

        // Not a terminal: one line for each tenth, in order.
        std::string expectedLines;
        for (int tenth = 1; tenth <= 10; ++tenth)
            expectedLines += "prisel: " + c.out + ": " + std::to_string(tenth * 10) + " %";
        std::string shownLines;
        std::istringstream lines(o.err);
        // Keeps each line up to its first comma, so the time left is not compared, and joins the
        // lines without newlines.
        for (std::string line; std::getline(lines, line);)
            shownLines += line.substr(0, line.find(','));
        EXPECT_EQ(shownLines, expectedLines) << o.err;

        const auto inDescription = testsupport::describeVideo(in);
        const auto outDescription = testsupport::describeVideo(out);
        ASSERT_TRUE(outDescription.readable);
        EXPECT_EQ(outDescription.container, c.container);
        EXPECT_EQ(outDescription.videoCodec, c.videoCodec);
        EXPECT_EQ(outDescription.audioCodec, c.audioCodec);
        EXPECT_EQ(outDescription.width, clipWidth);
        EXPECT_EQ(outDescription.height, clipHeight);
        // Compares the rates as fractions by cross-multiplying, so 30000/1001 matches an equal
        // fraction written with other numbers.
        EXPECT_EQ(outDescription.rateNumerator * inDescription.rateDenominator,
                  inDescription.rateNumerator * outDescription.rateDenominator);
        // Durations must agree within 0.03 s, about one frame at 30 fps.
        EXPECT_NEAR(outDescription.duration, inDescription.duration, 0.03);
        if (c.sound) {
            const double inSound = testsupport::decodedAudioDuration(in);
            EXPECT_GT(inSound, 0.5);
            EXPECT_NEAR(testsupport::decodedAudioDuration(out), inSound, 0.1);
        }

        const auto inFrames = testsupport::decodeFrames(in);
        const auto outFrames = testsupport::decodeFrames(out);
        ASSERT_EQ(inFrames.size(), static_cast<std::size_t>(c.frames));
        ASSERT_EQ(outFrames.size(), inFrames.size());
        for (int n = 0; n < c.frames; ++n) {
            SCOPED_TRACE(testing::Message() << "frame " << n);
            const auto& frame = outFrames[n];
            // The same times, from wherever each file's first frame starts.
            EXPECT_NEAR(static_cast<double>(frame.time - outFrames[0].time),
                        static_cast<double>(inFrames[n].time - inFrames[0].time), 1e6);
            // Each channel is nearest to the frame the delay asks for, and near it within the
            // codec's error.
            const int wanted[3] = {std::max(n - 2 * c.delayFrames, 0),
                                   std::max(n - c.delayFrames, 0), n};
            for (int channel = 0; channel < 3; ++channel) {
                std::vector<double> differences;
                for (const auto& source : inFrames)
                    differences.push_back(channelDifference(frame, source, channel));
                // Finds the index of the input frame whose channel is closest. It must be the
                // wanted one, and that difference must be within the codec's tolerance.
                const auto nearest =
                    std::min_element(differences.begin(), differences.end()) - differences.begin();
                EXPECT_EQ(nearest, wanted[channel]) << "channel " << channel;
                EXPECT_LT(differences[wanted[channel]], c.tolerance) << "channel " << channel;
            }
        }
        // No ".NAME.tmp" file may remain beside the output.
        EXPECT_EQ(folderNames(dir).count("." + c.out + ".tmp"), 0u);
    }
    // Nothing but the clips and the outputs.
    EXPECT_EQ(folderNames(dir).size(), 6u);
}

TEST_F(VideoCommand, InputsThatCannotBeReadFailWithOneLineNamingTheFileAndWriteNothing) {
    // The inputs are text in an .mp4, a folder named .mp4 and an AAC-only MP4. The first case's
    // file is never made.
    std::ofstream(dir / "notes.mp4") << "these are notes, not a video";
    fs::create_directory(dir / "folder.mp4");
    const auto problem = testsupport::runPipeline(
        "audiotestsrc num-buffers=20 ! avenc_aac ! mp4mux ! filesink location=\"" +
        (dir / "tone.mp4").string() + "\"");
    ASSERT_FALSE(problem) << *problem;
    struct Case {
        fs::path in;
        std::string says;
    };
    const Case cases[] = {
        {dir / "missing.mp4", "No such file or directory"},
        {dir / "notes.mp4", "not a video file that can be read"},
        {dir / "folder.mp4", "not a regular file"},
        {dir / "tone.mp4", "has no video"},
    };
    // Each failure must leave the folder as it was, with no output or temporary file.
    const auto before = folderNames(dir);
    for (const Case& c : cases) {
        const Outcome o = runCommandLine({"video", c.in, "-o", dir / "out.mp4"});
        // Status 1 for a file problem, against 2 for the usage errors below.
        EXPECT_EQ(o.status, 1) << c.in;
        EXPECT_EQ(lineCount(o.err), 1) << o.err;
        EXPECT_NE(o.err.find("prisel: " + c.in.string() + ": " + c.says), std::string::npos)
            << o.err;
        EXPECT_EQ(folderNames(dir), before);
    }
}

TEST_F(VideoCommand, AMissingDecoderIsNamedAndNothingIsWritten) {
    const fs::path in = makeClip(dir / "in.mp4", 10, "30/1", false);
    // Every H.264 decoder ranked out of decodebin's reach, as on a system without one.
    testsupport::ScopedEnvironment ranks("GST_PLUGIN_FEATURE_RANK",
                                         "avdec_h264:NONE,openh264dec:NONE");
    // Points GStreamer at a new registry file in the temporary folder. That is why registry.bin is
    // the one file besides the clip afterwards.
    testsupport::ScopedEnvironment registry("GST_REGISTRY",
                                            (temp.path() / "registry.bin").string());
    // Runs the built program as its own process, so GStreamer starts with the variables above.
    const auto run =
        testsupport::runProgram({PRISEL_BINARY, "video", in, "-o", dir / "out.mp4"}, 120);
    EXPECT_EQ(run.status, 1) << run.output;
    // The error names the file and the missing H.264 plugin on a single line of output.
    EXPECT_NE(run.output.find(in.string() + ": cannot be decoded: the GStreamer plugin for H.264"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(lineCount(run.output), 1) << run.output;
    EXPECT_EQ(folderNames(dir), (std::set<std::string>{"in.mp4", "registry.bin"}));
}

TEST_F(VideoCommand, OutputsThatCannotBeWrittenAreReportedAndExistingOnesKeptUnlessForced) {
    // A short 6-frame clip, since the checks are on the outputs.
    const fs::path in = makeClip(dir / "in.mp4", 6, "30/1", false);
    std::ofstream(dir / "plain") << "a file";
    std::ofstream(dir / "kept.mp4") << "an earlier video";
    struct Case {
        fs::path out;
        std::string says;
    };
    // A folder that does not exist, a plain file used as a folder, and an existing output without
    // --force.
    const Case cases[] = {
        {dir / "missing" / "out.mp4", (dir / "missing" / "out.mp4").string() + ": the folder " +
                                          (dir / "missing").string() + " does not exist"},
        {dir / "plain" / "out.mp4", (dir / "plain" / "out.mp4").string() + ": " +
                                        (dir / "plain").string() + " is not a folder"},
        {dir / "kept.mp4",
         (dir / "kept.mp4").string() + ": already exists (use --force to replace it)"},
    };
    for (const Case& c : cases) {
        const Outcome o = runCommandLine({"video", in, "-o", c.out});
        EXPECT_EQ(o.status, 1) << c.out;
        EXPECT_EQ(lineCount(o.err), 1) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    }
    // None of the failures created a file, and kept.mp4 still holds its earlier text.
    EXPECT_EQ(folderNames(dir), (std::set<std::string>{"in.mp4", "plain", "kept.mp4"}));
    std::ifstream kept(dir / "kept.mp4");
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "an earlier video");

    // With --force the existing file is replaced by a real video of all 6 frames.
    const Outcome forced = runCommandLine({"video", in, "-o", dir / "kept.mp4", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(testsupport::decodeFrames(dir / "kept.mp4").size(), 6u);
}

TEST_F(VideoCommand, WrongArgumentsAreUsageErrors) {
    // The files named need not exist, and each case must end with status 2 and the usage line. The
    // cases are no input, no -o, two inputs, an .avi output, delays of 0, -1, 11, "half", "nan" or
    // none, and a --quality of 9.
    const std::vector<std::vector<std::string>> cases = {
        {"video"},
        {"video", "in.mp4"},
        {"video", "in.mp4", "other.mp4", "-o", "out.mp4"},
        {"video", "in.mp4", "-o", "out.avi"},
        {"video", "in.mp4", "-o", "out.mp4", "--delay", "0"},
        {"video", "in.mp4", "-o", "out.mp4", "--delay", "-1"},
        {"video", "in.mp4", "-o", "out.mp4", "--delay", "11"},
        {"video", "in.mp4", "-o", "out.mp4", "--delay", "half"},
        {"video", "in.mp4", "-o", "out.mp4", "--delay", "nan"},
        {"video", "in.mp4", "-o", "out.mp4", "--delay"},
        {"video", "in.mp4", "-o", "out.mp4", "--quality", "9"},
    };
    for (const auto& args : cases) {
        const Outcome o = runCommandLine(args);
        EXPECT_EQ(o.status, 2) << testing::PrintToString(args);
        EXPECT_NE(o.err.find("usage: prisel video IN -o OUT"), std::string::npos) << o.err;
    }
    // --help is not an error: it returns status 0 and writes the help to stdout.
    const Outcome help = runCommandLine({"video", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--delay SECONDS"), std::string::npos);
    const Outcome mainHelp = runCommandLine({"--help"});
    EXPECT_NE(mainHelp.out.find("prisel video IN -o OUT"), std::string::npos);
}

TEST_F(VideoCommand, AnInterruptedRunLeavesNothingBehind) {
    // Long enough to be caught midway: the run is interrupted once it reports a tenth done.
    const fs::path in = makeClip(dir / "in.mp4", 300, "30/1", true, 320, 240);
    const fs::path log = temp.path() / "stderr.txt";
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        testsupport::ChildProcess run;
        // exec replaces the shell with prisel, so the signal reaches prisel itself. stderr goes to
        // the log file polled below.
        ASSERT_TRUE(
            run.start({"/bin/sh", "-c",
                       std::string("exec '") + PRISEL_BINARY + "' video '" + in.string() +
                           "' -o '" + (dir / "out.mp4").string() + "' 2>'" + log.string() + "'"}));
        bool started = false;
        // Checks the log every 10 ms, up to 6000 times, which is about a minute.
        for (int i = 0; i < 6000 && !started; ++i) {
            std::ifstream err(log);
            std::string text((std::istreambuf_iterator<char>(err)), {});
            started = text.find("10 %") != std::string::npos;
            if (!started)
                ::poll(nullptr, 0, 10);
        }
        ASSERT_TRUE(started);
        ASSERT_TRUE(run.signal(signal));
        // A run stopped by either signal must end with a non-zero status.
        EXPECT_NE(run.wait(60), 0);
        // Only the input and the log remain: no output and no temporary file.
        EXPECT_EQ(folderNames(dir), (std::set<std::string>{"in.mp4", "stderr.txt"}));
    }
}
