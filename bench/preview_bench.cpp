// The live preview's cost per frame on one core, beside the 33 ms a frame may take at 30
// frames a second (the ofFrameInterval column): the scene camera drawing its subjects over the
// kept backdrop, a webcam frame converted from RGB24 and scaled to the preview, and a PipeWire
// camera's frame (YUY2 as webcams send it, NV12 as phone cameras do) converted to RGB24 and
// scaled; each then handed to the main thread and shown. The goal is at most a quarter of the
// interval; a webcam's MJPEG frame costs mjpegDecode and webcamFrame together. A plain copy of one
// preview frame is measured in the same run as the reference.
#include "bench/support/BenchMain.h"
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
constexpr double frameIntervalSeconds = 1.0 / 30;

// The CPU time per iteration as a share of the 33.3 ms frame interval (goal: at most 0.25).
void reportShareOfFrameInterval(benchmark::State& state) {
    state.counters["ofFrameInterval"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * frameIntervalSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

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
    reportShareOfFrameInterval(state);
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
    reportShareOfFrameInterval(state);
    state.SetLabel("1280x720 RGB24 to 780x1040");
}

// A 1280 x 720 frame as a PipeWire camera sends it, with detail everywhere, resampled to the
// preview straight from the camera's pixels as PipeWireSource does for each frame.
void pipewireFrame(benchmark::State& state, camlib::PixelLayout layout) {
    const kit::PixelSize size{1280, 720};
    const std::size_t stride = camlib::minimumStride(layout, size.width);
    const std::size_t bytes = layout == camlib::PixelLayout::nv12
                                  ? stride * static_cast<std::size_t>(size.height) * 3 / 2
                                  : stride * static_cast<std::size_t>(size.height);
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + i / 1280 * 3);
    HandOff handOff;
    for (auto _ : state) {
        const auto planes = camlib::planesInOneBuffer(layout, size, data, stride);
        const auto rows =
            planes ? camlib::RowConverter::create(layout, size, *planes) : std::nullopt;
        auto preview = rows ? camlib::fillFromRows(*rows, size, {0, 0, 1280, 720}, previewPixels)
                            : std::nullopt;
        if (!preview) {
            state.SkipWithError("the frame did not convert");
            break;
        }
        handOff.deliver(std::move(*preview));
    }
    benchmark::DoNotOptimize(handOff.view->currentFrame());
    reportShareOfFrameInterval(state);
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
    reportShareOfFrameInterval(state);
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
    // CPU time: what a frame costs the core that makes it, on a machine others may share.
    return benchsupport::runBenchmarks(
        argc, argv,
        {.time = benchsupport::Ratios::Time::cpu,
         .reference = "copyPreviewFrame",
         // The PipeWire path beside the V4L2 path's RGB24 frame.
         .pairs = {{"pipewireYuy2Frame", "webcamFrame"}, {"pipewireNv12Frame", "webcamFrame"}},
         // The scene camera's 30 frames a second as a share of one core (goal: at most 0.08).
         .shares = {{"scene preview per second", "sceneBackFrame", 30, "one second", 1000}}});
}
