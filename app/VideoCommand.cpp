// `prisel video IN -o OUT [--delay SECONDS]`: the trichrome effect on a video file, each
// frame's green from a moment earlier and its red from twice that.

#include "app/ArgumentParser.h"
#include "app/Commands.h"
#include "app/OutputFile.h"
#include "app/ProgressReport.h"
#include "composite/TrichromeDelay.h"
#include "kit/io/FileIO.h"
#include "kit/io/TerminationSignals.h"
#include "kit/io/Translation.h"
#include "kit/video/VideoTranscoder.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace prisel {

namespace {

namespace fs = std::filesystem;

// Printed after the help text and given to usageError for every argument mistake.
constexpr std::string_view usage = "usage: prisel video IN -o OUT [--delay SECONDS] [--force]";
constexpr double defaultDelay = 0.5;
// The parser refuses a --delay above this; it does not clamp it.
constexpr double longestDelay = 10;

// Built from separately translated paragraphs, each after the first starting with a blank line.
// Printed only for -h or --help.
std::string help() {
    std::string text =
        kit::tr("Give a video the trichrome look: every frame keeps its own blue, takes its\n"
                "green from the frame a delay earlier and its red from the frame twice the\n"
                "delay earlier, so that what stands still keeps its colour and what moves shows\n"
                "coloured copies. The first frames, which have nothing that far back, take the\n"
                "video's first frame.\n");
    text += kit::tr("\n"
                    "IN is any video GStreamer can play. OUT keeps its size, frame rate,\n"
                    "duration and sound; it is H.264 video with AAC sound in MP4 (.mp4, .m4v)\n"
                    "or VP9 video with Opus sound in WebM (.webm), by its extension.\n");
    text += kit::tr("\n"
                    "Options:\n"
                    "  -o, --output OUT   the video to write; .mp4, .m4v or .webm\n"
                    "  --delay SECONDS    the time between the colours, more than 0 and at most\n"
                    "                     10 (default 0.5)\n"
                    "  --force            replace OUT when it exists\n"
                    "  --help             show this text\n");
    text += kit::tr("\n"
                    "While it runs, a bar with the time left shows on a terminal; when stderr\n"
                    "is not a terminal, one line is written for each tenth done.\n");
    text += kit::tr("\n"
                    "Exit status: 0 on success, 1 when IN cannot be read or OUT cannot be\n"
                    "written (one line on stderr says which and why), 2 for wrong arguments.\n"
                    "OUT is written atomically: it is either the whole video or left untouched,\n"
                    "also when the command is interrupted.\n");
    return text;
}

// Filled in by the parser callbacks. An input or output left empty is reported by runVideoCommand
// as a usage error.
struct VideoOptions {
    std::optional<fs::path> input;
    std::optional<fs::path> output;
    double delay = defaultDelay;
    bool force = false;
    // Set when a second positional argument arrives, so that two inputs are reported rather than
    // the last one silently taking over.
    bool extraInput = false;
};

// The extension is lowercased first, so "clip.MP4" picks mp4. Any other extension, or none, gives
// nothing and becomes a usage error.
std::optional<kit::VideoContainer> containerForPath(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".mp4" || ext == ".m4v")
        return kit::VideoContainer::mp4;
    if (ext == ".webm")
        return kit::VideoContainer::webm;
    return std::nullopt;
}

// Why IN cannot be read at all, before any decoding.
std::optional<std::string> inputProblem(const fs::path& input) {
    std::error_code ec;
    const auto status = fs::status(input, ec);
    // Tested before ec, because fs::status also sets ec for a missing file; a missing IN gets the
    // usual ENOENT text.
    if (status.type() == fs::file_type::not_found)
        return input.string() + ": " + kit::errorText(ENOENT);
    if (ec)
        return input.string() + ": " + ec.message();
    // Folders, devices and pipes are refused here, before the transcoder opens anything.
    if (!fs::is_regular_file(status))
        return kit::substitute(kit::tr("{file}: not a regular file"), {{"file", input.string()}});
    return std::nullopt;
}

int transcode(const VideoOptions& options, kit::VideoContainer container) {
    // SIGTERM and SIGINT remove a named temporary file of the write before the program ends.
    kit::installTerminationHandlers();
    const fs::path& input = *options.input;
    const fs::path& output = *options.output;
    // The checks run in this order: input, output folder, existing output. The first problem found
    // is the one reported, and all of them come before any decoding.
    if (const auto problem = inputProblem(input))
        return failure(*problem);
    if (const auto problem = outputFolderProblem(output))
        return failure(output.string() + ": " + *problem);
    if (const auto problem = existingOutputProblem(output, options.force))
        return failure(*problem);

    // The delay in seconds is rounded to whole nanoseconds: 0.5 becomes 500000000 ns.
    TrichromeDelay effect(
        std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(options.delay)));
    // The label is OUT's file name without its folder. Each piece is flushed at once, so every
    // redraw shows while the work goes on.
    ProgressReport progress(ProgressReport::styleForStderr(), output.filename().string(),
                            [](std::string_view text) {
                                std::fwrite(text.data(), 1, text.size(), stderr);
                                std::fflush(stderr);
                            });
    // Elapsed time uses the steady clock, so changes to the wall clock do not disturb the time
    // left.
    const auto started = std::chrono::steady_clock::now();

    kit::VideoTranscodeOptions transcodeOptions;
    transcodeOptions.container = container;
    transcodeOptions.outputName = output;
    // Runs on every decoded frame and changes it in place. An effect error goes back to the
    // transcoder as a kit::Error prefixed with IN's name.
    transcodeOptions.filter = [&effect, &input](kit::RgbPlanes& frame) -> kit::Result<void> {
        auto applied = effect.apply(frame);
        if (!applied)
            return kit::Error{input.string() + ": " + applied.error().message};
        return {};
    };
    // A zero total would divide by zero, so such reports are dropped and no progress is drawn for
    // them.
    transcodeOptions.progress = [&](std::chrono::nanoseconds done, std::chrono::nanoseconds total) {
        if (total.count() > 0)
            progress.update(static_cast<double>(done.count()) / static_cast<double>(total.count()),
                            std::chrono::steady_clock::now() - started);
    };
    // The transcoder writes into the descriptor it is handed. Without --force, the call is asked
    // to keep an OUT that appeared after the earlier check.
    const auto written = kit::produceFileAtomicallyInto(
        output,
        [&](int descriptor) { return kit::transcodeVideo(input, descriptor, transcodeOptions); },
        options.force ? kit::ExistingFile::replace : kit::ExistingFile::keep);
    // Called before an error is reported too, so the error line starts on its own line after the
    // bar.
    progress.finish();
    if (!written)
        return failure(written.error().message);
    return 0;
}

} // namespace

int runVideoCommand(std::span<const std::string_view> arguments) {
    VideoOptions options;
    ArgumentParser parser;
    // -h or --help ends parsing with the stopped outcome, which prints the help text and exits
    // with 0.
    parser.stop({"--help", "-h"});
    parser.option({"-o", "--output"}, kit::tr("-o needs a file name"), [&](std::string_view value) {
        options.output = fs::path(value);
        return true;
    });
    parser.option({"--delay"},
                  kit::tr("--delay needs a number of seconds, more than 0 and at most 10"),
                  [&](std::string_view value) {
                      double delay = 0;
                      const char* end = value.data() + value.size();
                      // from_chars must consume the whole value. "0.5s" stops short of end and is
                      // refused; so are nan, inf, 0 and 10.5 by the checks that follow.
                      const auto parsed = std::from_chars(value.data(), end, delay);
                      if (parsed.ec != std::errc() || parsed.ptr != end || !std::isfinite(delay) ||
                          delay <= 0 || delay > longestDelay)
                          return false;
                      options.delay = delay;
                      return true;
                  });
    parser.flag({"--force"}, [&] { options.force = true; });
    parser.positional([&](std::string_view argument) {
        if (options.input)
            options.extraInput = true;
        // The last positional is kept, but with extraInput set it never reaches transcode.
        options.input = fs::path(argument);
    });
    switch (parser.parse(arguments)) {
    case ArgumentParser::Outcome::stopped:
        std::fputs(help().c_str(), stdout);
        // usage is a string_view with no terminating null, so it is printed with an explicit
        // length.
        std::printf("\n%.*s\n", static_cast<int>(usage.size()), usage.data());
        return 0;
    case ArgumentParser::Outcome::failed:
        return usageError(usage, parser.problem());
    case ArgumentParser::Outcome::parsed:
        break;
    }
    // Zero inputs and two or more share one message.
    if (!options.input || options.extraInput)
        return usageError(usage, kit::tr("video needs exactly one input video"));
    if (!options.output)
        return usageError(usage, kit::tr("video needs -o OUT"));
    // The container is chosen from OUT's extension alone, before any file is touched.
    const auto container = containerForPath(*options.output);
    if (!container)
        return usageError(usage, kit::tr("OUT must end in .mp4, .m4v or .webm"));
    return transcode(options, *container);
}

} // namespace prisel
