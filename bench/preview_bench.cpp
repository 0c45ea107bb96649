// The live preview's cost per frame on one core, beside the 33 ms a frame may take at 30
// frames a second: the scene camera drawing its subjects over the kept backdrop, a webcam
// frame converted from RGB24 and scaled to the preview, and a PipeWire camera's frame (YUY2 as
// webcams send it, NV12 as phone cameras do) converted to RGB24 and scaled; each then handed to
// the main thread and shown. The goal is at most a quarter of the interval. A plain copy of one
// preview frame is measured in the same run as a floor.
#include "camera-library/FrameConversion.h"
#include "camera-library/PixelLayout.h"
#include "camera-library/PreviewChannel.h"
#include "camera-library/PreviewView.h"
#include "camera-library/Scene.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ImageCodec.h"
#include "kit/image/PixelBuffer.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A 390 x 520 point preview on a screen of scale 2.
constexpr kit::PixelSize previewPixels{780, 1040};
constexpr double frameIntervalNs = 1e9 / 30;

// The hand-off as CameraImpl does it: a one-frame slot, a main-queue post, the preview view.
struct HandOff {
    std::shared_ptr<camlib::PreviewView> view = camlib::PreviewView::create();
    std::shared_ptr<camlib::PreviewChannel> channel =
        camlib::PreviewChannel::create([view = view](camlib::PreviewChannel::Delivery delivery) {
            if (delivery.frame)
                view->showFrame(std::move(*delivery.frame));
        });

    void deliver(kit::Image frame) {
        channel->publishFrame(frame.withScale(2));
        kit::DispatchQueue::main().drain();
    }
};

void sceneFrame(benchmark::State& state, const camlib::Scene& scene) {
    const kit::Rect viewport = camlib::Scene::viewport(camlib::Lens::wide, previewPixels);
    const kit::Image backdrop = scene.renderBackdrop(previewPixels, viewport).value();
    HandOff handOff;
    double seconds = 1000;
    for (auto _ : state) {
        auto frame = scene.renderFrame(backdrop, viewport, seconds);
        handOff.deliver(std::move(frame).value());
        seconds += 1 / 30.0;
    }
    benchmark::DoNotOptimize(handOff.view->currentFrame());
}

void sceneBackFrame(benchmark::State& state) {
    sceneFrame(state, camlib::Scene::backCamera());
    state.SetLabel("back scene, 780x1040");
}

void sceneFrontFrame(benchmark::State& state) {
    sceneFrame(state, camlib::Scene::frontCamera());
    state.SetLabel("front scene, 780x1040");
}

// A 1280 x 720 RGB24 frame with detail everywhere, as libv4lconvert leaves it.
std::vector<std::uint8_t> webcamData() {
    std::vector<std::uint8_t> data(1280 * 720 * 3);
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 1280; ++x) {
            std::uint8_t* p = &data[(static_cast<std::size_t>(y) * 1280 + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 7 + y * 3);
            p[1] = static_cast<std::uint8_t>(x ^ y);
            p[2] = static_cast<std::uint8_t>(x * y / 64);
        }
    return data;
}

void webcamFrame(benchmark::State& state) {
    const std::vector<std::uint8_t> data = webcamData();
    const camlib::Rgb24Frame frame{data, {1280, 720}};
    HandOff handOff;
    for (auto _ : state) {
        auto preview = camlib::fillFromRgb24(frame, {0, 0, 1280, 720}, previewPixels);
        handOff.deliver(std::move(*preview));
    }
    benchmark::DoNotOptimize(handOff.view->currentFrame());
    state.SetLabel("1280x720 RGB24 to 780x1040");
}

// A 1280 x 720 frame as a PipeWire camera sends it, with detail everywhere, converted and
// scaled as PipeWireSource does for each frame.
void pipewireFrame(benchmark::State& state, camlib::PixelLayout layout) {
    const kit::PixelSize size{1280, 720};
    const std::size_t stride = camlib::minimumStride(layout, size.width);
    const std::size_t bytes = layout == camlib::PixelLayout::nv12
                                  ? stride * static_cast<std::size_t>(size.height) * 3 / 2
                                  : stride * static_cast<std::size_t>(size.height);
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + i / 1280 * 3);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(size.area()) * 3);
    HandOff handOff;
    for (auto _ : state) {
        const auto planes = camlib::planesInOneBuffer(layout, size, data, stride);
        if (!planes || !camlib::convertToRgb24(layout, size, *planes, rgb))
            state.SkipWithError("the frame did not convert");
        const camlib::Rgb24Frame frame{rgb, size};
        auto preview = camlib::fillFromRgb24(frame, {0, 0, 1280, 720}, previewPixels);
        handOff.deliver(std::move(*preview));
    }
    benchmark::DoNotOptimize(handOff.view->currentFrame());
}

void pipewireYuy2Frame(benchmark::State& state) {
    pipewireFrame(state, camlib::PixelLayout::yuy2);
    state.SetLabel("1280x720 YUY2 to 780x1040");
}

void pipewireNv12Frame(benchmark::State& state) {
    pipewireFrame(state, camlib::PixelLayout::nv12);
    state.SetLabel("1280x720 NV12 to 780x1040");
}

// Decoding a 1280 x 720 JPEG of camera-like detail with libjpeg-turbo: a stand-in for
// libv4lconvert's MJPEG decode, which needs a device to run, so that the webcam's whole
// per-frame cost can be told (this plus webcamFrame).
void mjpegDecode(benchmark::State& state) {
    const std::vector<std::uint8_t> rgb = webcamData();
    auto buffer = kit::PixelBuffer::allocate({1280, 720}, kit::PixelBuffer::Fill::uninitialized);
    for (std::size_t i = 0; i < buffer->pixelCount(); ++i)
        buffer->data()[i] = 0xff000000u | std::uint32_t{rgb[i * 3]} << 16 |
                            std::uint32_t{rgb[i * 3 + 1]} << 8 | rgb[i * 3 + 2];
    kit::JpegOptions options;
    options.quality = 85;
    const auto jpeg = kit::encodeJpeg(kit::Image(std::move(*buffer)), options).value();
    for (auto _ : state)
        benchmark::DoNotOptimize(kit::decodeImage(jpeg, "frame"));
    state.SetLabel("1280x720 JPEG, libjpeg-turbo");
}

// Once per preview size, side and lens, not per frame.
void sceneBackdrop(benchmark::State& state) {
    const camlib::Scene scene = camlib::Scene::backCamera();
    const kit::Rect viewport = camlib::Scene::viewport(camlib::Lens::wide, previewPixels);
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.renderBackdrop(previewPixels, viewport));
    state.SetLabel("once per size and lens");
}

void copyPreviewFrame(benchmark::State& state) {
    const std::size_t bytes = static_cast<std::size_t>(previewPixels.area()) * 4;
    std::vector<std::uint8_t> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel("memcpy of 780x1040x4 bytes");
}

// Prints each per-frame median beside the frame interval and the copy floor.
class RatioReporter final : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
                continue;
            // CPU time in nanoseconds, whatever unit the run is shown in.
            const double ns =
                run.GetAdjustedCPUTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            m_medians.emplace_back(run.run_name.function_name, ns);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        double copyNs = 0;
        for (const auto& [name, ns] : m_medians)
            if (name == "copyPreviewFrame")
                copyNs = ns;
        double webcamNs = 0, decodeNs = 0, yuy2Ns = 0, nv12Ns = 0;
        for (const auto& [name, ns] : m_medians) {
            if (name == "copyPreviewFrame")
                continue;
            if (name == "webcamFrame")
                webcamNs = ns;
            if (name == "mjpegDecode")
                decodeNs = ns;
            if (name == "pipewireYuy2Frame")
                yuy2Ns = ns;
            if (name == "pipewireNv12Frame")
                nv12Ns = ns;
            const bool perFrame = name != "sceneBackdrop";
            std::printf("%s / 33.3 ms frame interval = %.3f%s", name.c_str(), ns / frameIntervalNs,
                        perFrame ? " (goal <= 0.25)" : " (once, not per frame)");
            if (copyNs > 0)
                std::printf("; / one frame copy = %.1f", ns / copyNs);
            std::printf("\n");
        }
        if (webcamNs > 0 && decodeNs > 0)
            std::printf("MJPEG webcam frame (decode + webcamFrame) / 33.3 ms = %.3f\n",
                        (webcamNs + decodeNs) / frameIntervalNs);
        // The slower of the two PipeWire formats, beside the V4L2 path's RGB24 frame.
        if (yuy2Ns > 0 && nv12Ns > 0 && webcamNs > 0)
            std::printf("pipewire frame 1280x720 / frame interval = %.3f (goal <= 0.25); "
                        "V4L2 frame 1280x720 / frame interval = %.3f\n",
                        std::max(yuy2Ns, nv12Ns) / frameIntervalNs, webcamNs / frameIntervalNs);
    }

  private:
    std::vector<std::pair<std::string, double>> m_medians;
};

} // namespace

BENCHMARK(copyPreviewFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(sceneBackFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(sceneFrontFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(webcamFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(pipewireYuy2Frame)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(pipewireNv12Frame)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(mjpegDecode)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(sceneBackdrop)->Unit(benchmark::kMillisecond)->Repetitions(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
