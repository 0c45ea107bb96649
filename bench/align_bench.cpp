// Lining the passes up, on three 4032 x 3024 JPEG frames of one scene (made once under the
// build folder from the photograph in python-matplotlib-data: enlarged, with grain, moved a
// little from pass to pass, and with a subject in a new place in each):
//  - Align: the alignment of the decoded frames, beside PlainMerge, the composite merge of the
//    same frames. Its counters give how far, in pixels, the transforms found are from the
//    frames' known motions.
//  - AlignTilted: the same for three frames (made in memory) of a hand that also tilted the
//    camera by 1.3 to 1.8 degrees between the passes, beside Align.
//  - AlignedMergeWithCodecs: what `prisel merge --align` does in-process (decode the three
//    JPEGs side by side, align, merge, encode the JPEG), beside PlainMergeWithCodecs, the same
//    without aligning.
//    Their processor times (all threads) are compared too, a figure that other programs on the
//    same cores disturb less.
//  - Peak memory of each of those two whole jobs, each in a fresh process of its own, beside
//    seven frames' worth of pixels.
#include "bench/support/BenchMain.h"
#include "composite/PassAlignment.h"
#include "composite/PriselModelImpl.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ImageCodec.h"
#include "kit/io/FileIO.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr kit::PixelSize frameSize{4032, 3024};
constexpr const char* photoPath = "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg";
const fs::path cacheRoot = PRISEL_BENCH_CACHE;
const std::array<fs::path, 3> framePaths = {cacheRoot / "cyan.jpg", cacheRoot / "magenta.jpg",
                                            cacheRoot / "yellow.jpg"};

// How each frame sees the scene: the camera tilted about its horizontal and vertical axes
// (through its centre, with a focal length of the frame's width), then about the frame's centre
// a turn and a zoom, then a shift.
struct Motion {
    double dx, dy, degrees, zoom;
    double tiltDown = 0, tiltRight = 0;
};
const std::array<Motion, 3> motions = {Motion{0, 0, 0, 1}, Motion{30, -20, 1, 1.005},
                                       Motion{-25, 35, -1.5, 0.995}};
// A hand that also tilts the camera by 1.3 to 1.8 degrees between the passes.
const std::array<Motion, 3> tiltedMotions = {Motion{0, 0, 0, 1},
                                             Motion{25, -15, 0.8, 1.003, 1.3, -1.5},
                                             Motion{-20, 30, -1, 0.998, -1.8, 1.4}};

// The map from cyan-frame points to the frame's points that show the same part of the scene.
cv::Matx33d motionMap(const Motion& m) {
    const double cx = frameSize.width / 2.0;
    const double cy = frameSize.height / 2.0;
    const double f = frameSize.width;
    const cv::Matx33d k(f, 0, cx, 0, f, cy, 0, 0, 1);
    const double down = m.tiltDown * std::numbers::pi / 180;
    const double right = m.tiltRight * std::numbers::pi / 180;
    const cv::Matx33d aboutX(1, 0, 0, 0, std::cos(down), -std::sin(down), 0, std::sin(down),
                             std::cos(down));
    const cv::Matx33d aboutY(std::cos(right), 0, std::sin(right), 0, 1, 0, -std::sin(right), 0,
                             std::cos(right));
    const double turn = m.degrees * std::numbers::pi / 180;
    const double c = m.zoom * std::cos(turn);
    const double s = m.zoom * std::sin(turn);
    const cv::Matx33d similarity(c, -s, cx + m.dx - c * cx + s * cy, s, c,
                                 cy + m.dy - s * cx - c * cy, 0, 0, 1);
    return similarity * k * aboutY * aboutX * k.inv();
}

// The largest distance, over the frame's corners, between where `found` and the frame's motion
// place a point of the cyan frame.
double residual(const prisel::Homography& found, const Motion& m) {
    const cv::Matx33d truth = motionMap(m);
    const double w = frameSize.width;
    const double h = frameSize.height;
    double worst = 0;
    for (const auto& [x, y] :
         {std::pair{0.0, 0.0}, std::pair{w, 0.0}, std::pair{0.0, h}, std::pair{w, h}}) {
        const cv::Vec3d t = truth * cv::Vec3d(x, y, 1);
        const kit::Point f = found.apply({x, y});
        worst = std::max(worst, std::hypot(f.x - t[0] / t[2], f.y - t[1] / t[2]));
    }
    return worst;
}

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "align_bench: %s\n", why.c_str());
    std::exit(1);
}

// The scene the frames show: the photograph enlarged to a little more than a frame.
cv::Mat makeScene() {
    auto decoded = kit::decodeImageFile(photoPath);
    if (!decoded)
        die(std::string(photoPath) + ": " + decoded.error().message + " (run scripts/setup)");
    const kit::Image photo = decoded.value().upright().value();
    const cv::Mat small(photo.pixelSize().height, photo.pixelSize().width, CV_8UC4,
                        const_cast<std::uint32_t*>(photo.pixels()));
    const double enlargement = (frameSize.width + 400.0) / small.cols;
    cv::Mat scene;
    cv::resize(small, scene, cv::Size(), enlargement, enlargement, cv::INTER_CUBIC);
    return scene;
}

// The three frames of the scene as the motions see it, each with the subject in a place of its
// own and grain of its own, as JPEGs.
std::array<std::vector<std::uint8_t>, 3> makeFrameFiles(const std::array<Motion, 3>& frameMotions) {
    const cv::Mat scene = makeScene();
    const std::array<cv::Point, 3> places = {cv::Point(400, 1500), cv::Point(2000, 300),
                                             cv::Point(2600, 1700)};
    cv::Mat subject;
    cv::flip(scene(cv::Rect(scene.cols / 3, scene.rows / 4, 1000, 1000)), subject, 1);
    cv::RNG random(14);
    std::array<std::vector<std::uint8_t>, 3> files;
    for (std::size_t i = 0; i < 3; ++i) {
        // Frame point q shows the scene at motion^-1 (q), offset to the window in the middle of
        // the scene (OpenCV's pixel centres lie half a pixel from the corner coordinates').
        const double ox = (scene.cols - frameSize.width) / 2.0;
        const double oy = (scene.rows - frameSize.height) / 2.0;
        const cv::Matx33d toScene = cv::Matx33d(1, 0, ox - 0.5, 0, 1, oy - 0.5, 0, 0, 1) *
                                    motionMap(frameMotions[i]).inv() *
                                    cv::Matx33d(1, 0, 0.5, 0, 1, 0.5, 0, 0, 1);
        cv::Mat frame;
        cv::warpPerspective(scene, frame, cv::Mat(toScene),
                            cv::Size(frameSize.width, frameSize.height),
                            cv::INTER_CUBIC | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
        subject.copyTo(frame(cv::Rect(places[i], subject.size())));
        cv::Mat grain(frame.size(), CV_16SC4);
        random.fill(grain, cv::RNG::NORMAL, 0, 3);
        cv::Mat grainy;
        frame.convertTo(grainy, CV_16SC4);
        grainy += grain;
        grainy.convertTo(frame, CV_8UC4);
        frame |= cv::Scalar(0, 0, 0, 255);

        auto buffer = kit::PixelBuffer::allocate(frameSize);
        std::memcpy(buffer->data(), frame.data, buffer->pixelCount() * 4);
        kit::JpegOptions options;
        options.quality = 92;
        auto bytes = kit::encodeJpeg(kit::Image(std::move(*buffer)), options);
        if (!bytes)
            die("could not encode a frame");
        files[i] = std::move(bytes.value());
    }
    return files;
}

// Writes the three frames unless an earlier run did.
void makeFrames() {
    if (fs::exists(cacheRoot / ".complete"))
        return;
    fs::create_directories(cacheRoot);
    const auto files = makeFrameFiles(motions);
    for (std::size_t i = 0; i < 3; ++i)
        if (!kit::writeFileAtomically(framePaths[i], files[i]))
            die("could not write " + framePaths[i].string());
    if (!kit::writeFileAtomically(cacheRoot / ".complete", std::vector<std::uint8_t>{}))
        die("could not finish " + cacheRoot.string());
}

kit::Image decode(const fs::path& path) {
    auto decoded = kit::decodeImageFile(path);
    if (!decoded)
        die(path.string() + ": " + decoded.error().message);
    return decoded.value().upright().value();
}

// Decodes the three frames as the merge command does: two on the global queue, one here.
std::array<kit::Image, 3> decodeFrames() {
    auto onPool = [](fs::path path) {
        auto task = std::make_shared<std::packaged_task<kit::Image()>>(
            [path = std::move(path)] { return decode(path); });
        auto future = task->get_future();
        kit::DispatchQueue::global().async([task] { (*task)(); });
        return future;
    };
    auto cyan = onPool(framePaths[0]);
    auto magenta = onPool(framePaths[1]);
    kit::Image yellow = decode(framePaths[2]);
    return {cyan.get(), magenta.get(), std::move(yellow)};
}

const std::array<kit::Image, 3>& decodedFrames() {
    static const std::array<kit::Image, 3> frames = decodeFrames();
    return frames;
}

kit::Image merge(kit::Image cyan, kit::Image magenta, kit::Image yellow) {
    auto model = prisel::PriselModelImpl::create();
    model->setCyanImage(std::move(cyan));
    model->setMagentaImage(std::move(magenta));
    model->setYellowImage(std::move(yellow));
    std::promise<std::optional<kit::Image>> done;
    model->mergeImages(
        [&done](std::optional<kit::Image> image) { done.set_value(std::move(image)); });
    auto merged = done.get_future().get();
    if (!merged)
        die("the merge gave no image");
    return *merged;
}

// The whole job of the merge command, without writing the file; the JPEG's size.
std::size_t mergeWithCodecs(bool align) {
    auto frames = decodeFrames();
    std::optional<kit::Image> merged;
    if (align) {
        // The magenta and yellow frames as taken go once aligned.
        prisel::AlignedPasses aligned =
            prisel::alignPasses(frames[0], std::move(frames[1]), std::move(frames[2]));
        if (!aligned.magenta.isAligned() || !aligned.yellow.isAligned())
            die("the bench frames were not aligned");
        merged =
            merge(frames[0], std::move(aligned.magenta.image), std::move(aligned.yellow.image));
    } else {
        merged = merge(frames[0], frames[1], frames[2]);
    }
    frames = {};
    kit::JpegOptions options;
    options.quality = 92;
    const auto bytes = kit::encodeJpeg(*merged, options);
    if (!bytes)
        die("the merged picture could not be encoded");
    return bytes.value().size();
}

void PlainMerge(benchmark::State& state) {
    const auto& f = decodedFrames();
    for (auto _ : state) {
        const kit::Image merged = merge(f[0], f[1], f[2]);
        benchmark::DoNotOptimize(merged.pixels());
    }
}
BENCHMARK(PlainMerge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void Align(benchmark::State& state) {
    const auto& f = decodedFrames();
    for (auto _ : state) {
        const prisel::AlignedPasses aligned = prisel::alignPasses(f[0], f[1], f[2]);
        if (!aligned.magenta.isAligned() || !aligned.yellow.isAligned()) {
            state.SkipWithError("the bench frames were not aligned");
            break;
        }
        benchmark::DoNotOptimize(aligned.yellow.image.pixels());
        state.counters["magenta_px"] = residual(*aligned.magenta.transform, motions[1]);
        state.counters["yellow_px"] = residual(*aligned.yellow.transform, motions[2]);
    }
}
BENCHMARK(Align)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The frames of a hand that tilted the camera, decoded; made in memory when first asked for.
const std::array<kit::Image, 3>& tiltedFrames() {
    static const std::array<kit::Image, 3> frames = [] {
        const auto files = makeFrameFiles(tiltedMotions);
        std::array<kit::Image, 3> decoded;
        for (std::size_t i = 0; i < 3; ++i) {
            auto image = kit::decodeImage(files[i], "frame.jpg");
            if (!image)
                die("a tilted frame could not be decoded");
            decoded[i] = std::move(image.value());
        }
        return decoded;
    }();
    return frames;
}

// The alignment of the tilted frames; its counters give how far, in pixels, the transforms
// found are from the frames' known motions at the corners.
void AlignTilted(benchmark::State& state) {
    const auto& f = tiltedFrames();
    for (auto _ : state) {
        const prisel::AlignedPasses aligned = prisel::alignPasses(f[0], f[1], f[2]);
        if (!aligned.magenta.isAligned() || !aligned.yellow.isAligned()) {
            state.SkipWithError("the tilted frames were not aligned");
            break;
        }
        benchmark::DoNotOptimize(aligned.yellow.image.pixels());
        state.counters["magenta_px"] = residual(*aligned.magenta.transform, tiltedMotions[1]);
        state.counters["yellow_px"] = residual(*aligned.yellow.transform, tiltedMotions[2]);
    }
}
BENCHMARK(AlignTilted)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The processor time of the whole process (all its threads), in milliseconds.
double processorMilliseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Processor time per iteration of the whole jobs, for a figure that other programs sharing the
// cores disturb less than the real time.
std::map<std::string, std::vector<double>> processorTimes;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void PlainMergeWithCodecs(benchmark::State& state) {
    for (auto _ : state) {
        const double start = processorMilliseconds();
        benchmark::DoNotOptimize(mergeWithCodecs(false));
        processorTimes["PlainMergeWithCodecs"].push_back(processorMilliseconds() - start);
    }
}
BENCHMARK(PlainMergeWithCodecs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void AlignedMergeWithCodecs(benchmark::State& state) {
    for (auto _ : state) {
        const double start = processorMilliseconds();
        benchmark::DoNotOptimize(mergeWithCodecs(true));
        processorTimes["AlignedMergeWithCodecs"].push_back(processorMilliseconds() - start);
    }
}
BENCHMARK(AlignedMergeWithCodecs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Runs this program again to do one whole job and report its peak resident memory in KiB.
std::optional<long> peakOfJob(const char* self, const char* job) {
    int out[2];
    if (pipe(out) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string flag = std::string("--peak-memory-job=") + job;
    std::array<char*, 3> argv = {const_cast<char*>(self), const_cast<char*>(flag.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    close(out[0]);
    if (spawned != 0)
        return std::nullopt;
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return std::strtol(text.c_str(), nullptr, 10);
}

} // namespace

int main(int argc, char** argv) {
    makeFrames();
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--peak-memory-job=")) {
            mergeWithCodecs(arg.ends_with("=aligned"));
            // The high-water mark of this process's own memory (getrusage's ru_maxrss would
            // carry over the parent's across exec).
            std::FILE* status = std::fopen("/proc/self/status", "r");
            char line[256];
            while (status && std::fgets(line, sizeof line, status))
                if (std::strncmp(line, "VmHWM:", 6) == 0)
                    std::fputs(line + 6, stdout);
            if (status)
                std::fclose(status);
            return 0;
        }
    }

    const int status =
        benchsupport::runBenchmarks(argc, argv,
                                    {.pairs = {{"Align", "PlainMerge"},
                                               {"AlignTilted", "Align"},
                                               {"AlignedMergeWithCodecs", "PlainMergeWithCodecs"}}},
                                    [] {
                                        // Decoded before timing starts.
                                        decodedFrames();
                                        tiltedFrames();
                                    });
    if (status != 0)
        return status;

    const auto& plainCpu = processorTimes["PlainMergeWithCodecs"];
    const auto& alignedCpu = processorTimes["AlignedMergeWithCodecs"];
    if (!plainCpu.empty() && !alignedCpu.empty())
        benchsupport::printRatio("AlignedMergeWithCodecsProcessorTime",
                                 "PlainMergeWithCodecsProcessorTime", median(alignedCpu),
                                 median(plainCpu), "ms");

    const auto plainPeak = peakOfJob("/proc/self/exe", "plain");
    const auto alignedPeak = peakOfJob("/proc/self/exe", "aligned");
    const double frameKiB = static_cast<double>(frameSize.area()) * 4 / 1024;
    if (plainPeak && alignedPeak) {
        benchsupport::printRatio("AlignedMergePeakMemory", "SevenFrames", *alignedPeak / 1024.0,
                                 7 * frameKiB / 1024, "MiB");
        benchsupport::printRatio("AlignedMergePeakMemory", "PlainMergePeakMemory",
                                 *alignedPeak / 1024.0, *plainPeak / 1024.0, "MiB");
    } else {
        std::fprintf(stderr, "align_bench: a peak-memory job failed\n");
    }
    return 0;
}
