// `prisel video` as a user runs it, a whole process, beside GStreamer's own transcode of the same
// clip without the effect (gst-launch-1.0: decodebin, videoconvert to 4:2:0, x264enc with the
// settings prisel uses, mp4mux), on a 5-second 1080p30 H.264 clip of sliding colour bars. The
// two run in turn, run by run, so that a change of load hits both. The machine may be shared,
// so the ratio compares the processor time (user and system) of each whole process, which
// other loads disturb less than the wall time; the wall-time ratio is printed too.
//
//   video_bench [--runs N]
#include "bench/support/BenchMain.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path cacheRoot = PRISEL_BENCH_CACHE;

struct Times {
    double cpu = 0;  // user and system seconds of the process and its threads
    double wall = 0; // seconds
};

// Runs one whole process; none when it failed.
std::optional<Times> run(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    timespec start{}, end{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return std::nullopt;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return Times{seconds(usage.ru_utime) + seconds(usage.ru_stime),
                 (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 3;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
    fs::create_directories(cacheRoot);
    const fs::path clip = cacheRoot / "bars-1080p30.mp4";
    if (!fs::exists(clip)) {
        std::printf("making the clip (once)...\n");
        const fs::path partial = cacheRoot / "bars-1080p30.partial.mp4";
        if (!run({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=150", "pattern=smpte",
                  "horizontal-speed=4", "!", "video/x-raw,width=1920,height=1080,framerate=30/1",
                  "!", "x264enc", "speed-preset=veryfast", "!", "mp4mux", "!", "filesink",
                  "location=" + partial.string()})) {
            std::printf("video_bench: cannot make the clip (gst-launch-1.0 failed)\n");
            return 1;
        }
        fs::rename(partial, clip);
    }
    const std::string priselOut = (cacheRoot / "prisel-out.mp4").string();
    const std::string gstOut = (cacheRoot / "gstreamer-out.mp4").string();
    const std::vector<std::string> prisel = {PRISEL_BINARY, "video",   clip.string(),
                                             "-o",          priselOut, "--force"};
    const std::vector<std::string> gstreamer = {"gst-launch-1.0",
                                                "-q",
                                                "filesrc",
                                                "location=" + clip.string(),
                                                "!",
                                                "decodebin",
                                                "!",
                                                "videoconvert",
                                                "!",
                                                "video/x-raw,format=I420",
                                                "!",
                                                "x264enc",
                                                "pass=qual",
                                                "quantizer=20",
                                                "!",
                                                "mp4mux",
                                                "!",
                                                "filesink",
                                                "location=" + gstOut};
    std::vector<double> priselCpu, gstCpu, priselWall, gstWall;
    for (int i = 0; i < runs; ++i) {
        const bool priselFirst = i % 2 == 0;
        const auto a = run(priselFirst ? prisel : gstreamer);
        const auto b = run(priselFirst ? gstreamer : prisel);
        if (!a || !b) {
            std::printf("video_bench: a transcode failed\n");
            return 1;
        }
        const Times& p = priselFirst ? *a : *b;
        const Times& g = priselFirst ? *b : *a;
        priselCpu.push_back(p.cpu);
        gstCpu.push_back(g.cpu);
        priselWall.push_back(p.wall);
        gstWall.push_back(g.wall);
    }
    benchsupport::printRatio("prisel video 1080p30", "GStreamer transcode 1080p30",
                             median(priselCpu), median(gstCpu), "s CPU");
    benchsupport::printRatio("prisel video 1080p30 wall time",
                             "GStreamer transcode 1080p30 wall time", median(priselWall),
                             median(gstWall), "s");
    return 0;
}
