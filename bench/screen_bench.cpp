// The capture screen's response times, each as one whole interaction on the off-screen
// backend, which lays out and draws exactly as a display would: launch to the first rendered
// frame; a shutter tap to the pass preview shown (the scene camera's capture at 1536 x 2048
// included); the third frame to the editor shown (the merge included). Beside them, in the
// same run, the plain decode of one such frame as a JPEG, and each figure is printed as frames
// of a 60 Hz display.
#include "Camera/CameraViewController.h"
#include "app/AppDelegate.h"
#include "app/Identity.h"
#include "bench/support/BenchMain.h"
#include "camera-library/CameraImpl.h"
#include "camera-library/Lens.h"
#include "camera-library/Scene.h"
#include "kit/dispatch/Clock.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ImageCodec.h"
#include "kit/platform/OffscreenBackend.h"
#include "kit/ui/Button.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Window.h"
#include "ui-library/Config.h"
#include "ui-library/EditViewController.h"
#include "ui-library/Router.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <memory>

namespace {

constexpr double frameOf60HzMs = 1000.0 / 60;
constexpr kit::PixelSize captureSize{1536, 2048};

kit::Image sceneFrame(double seconds) {
    const camlib::Scene scene = camlib::Scene::backCamera();
    const kit::Rect viewport = camlib::Scene::viewport(camlib::Lens::wide, captureSize);
    return scene.renderFrame(scene.renderBackdrop(captureSize, viewport).value(), viewport, seconds)
        .value();
}

void reportFrames(benchmark::State& state, double totalMs) {
    const double perIteration = totalMs / static_cast<double>(state.iterations());
    state.counters["frames_at_60Hz"] = perIteration / frameOf60HzMs;
}

// A launched app on the scene camera, its clock a manual one.
struct LaunchedApp {
    kit::OffscreenBackend backend;
    std::shared_ptr<kit::ManualClock> sceneClock = std::make_shared<kit::ManualClock>(1000.0);
    std::shared_ptr<prisel::AppDelegate> delegate = std::make_shared<prisel::AppDelegate>();
    std::shared_ptr<prisel::CameraViewController> screen;

    explicit LaunchedApp(std::shared_ptr<camlib::Camera> camera = nullptr) {
        delegate->configureCrashReporting = [] {};
        delegate->makeRootViewController = [this, camera] {
            prisel::CameraViewController::Services services;
            if (camera) {
                services.camera = camera;
            } else {
                camlib::CameraImpl::Options options;
                options.choice = camlib::SourceChoice::scene();
                options.sceneClock = sceneClock;
                services.camera = std::make_shared<camlib::CameraImpl>(options);
            }
            screen = prisel::CameraViewController::create(std::move(services));
            return screen;
        };
        backend.launch(delegate);
    }
    ~LaunchedApp() { screen->camera().stopCamera(); }
};

void launchToFirstFrame(benchmark::State& state) {
    double totalMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        LaunchedApp app;
        benchmark::DoNotOptimize(app.backend.snapshot());
        totalMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        state.PauseTiming();
        app.screen->camera().stopCamera();
        state.ResumeTiming();
    }
    reportFrames(state, totalMs);
    state.SetLabel("launch, layout and first draw of the capture screen");
}

void shutterToPassPreview(benchmark::State& state) {
    LaunchedApp app;
    auto& screen = *app.screen;
    double totalMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        app.backend.tap(*screen.shutterButton);
        kit::DispatchQueue::main().runUntil([&] { return screen.shutterButton->isEnabled(); },
                                            std::chrono::seconds(30));
        benchmark::DoNotOptimize(app.backend.snapshot());
        totalMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        state.PauseTiming();
        screen.undo();
        app.backend.settle();
        state.ResumeTiming();
    }
    reportFrames(state, totalMs);
    state.SetLabel("scene capture at 1536x2048, preview slot shown and drawn");
}

// A camera that answers a capture at once with a prepared frame, so that only the screen's
// own work is timed.
class PreparedCamera final : public camlib::Camera {
  public:
    explicit PreparedCamera(kit::Image frame) : m_frame(std::move(frame)) {}
    bool isFrontCamera() const override { return false; }
    void setFrontCamera(bool) override {}
    bool isFlashOn() const override { return false; }
    void setFlashOn(bool) override {}
    kit::Size previewSize() const override { return {3, 4}; }
    bool hasTelephotoCamera() const override { return true; }
    bool hasUltraWideCamera() const override { return true; }
    void setupPreview(kit::View&) override {}
    void startCamera() override {}
    void stopCamera() override {}
    void focus(kit::Point) override {}
    void capture(CaptureCompletion completion) override { completion(m_frame); }
    void flipCamera() override {}
    void switchToTelephotoCamera() override {}
    void switchToUltraWideCamera() override {}
    void switchToWideCamera() override {}
    void toggleFlash() override {}
    void layoutPreview(kit::Rect) override {}

  private:
    kit::Image m_frame;
};

void thirdFrameToEditor(benchmark::State& state) {
    LaunchedApp app(std::make_shared<PreparedCamera>(sceneFrame(1000)));
    auto& screen = *app.screen;
    double totalMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        app.backend.tap(*screen.shutterButton);
        app.backend.tap(*screen.shutterButton);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        app.backend.tap(*screen.shutterButton);
        kit::DispatchQueue::main().runUntil(
            [&] { return screen.router().editViewController() != nullptr; },
            std::chrono::seconds(30));
        app.backend.advance(0);
        benchmark::DoNotOptimize(app.backend.snapshot());
        totalMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        state.PauseTiming();
        screen.router().editViewController()->close();
        app.backend.advance(1);
        state.ResumeTiming();
    }
    reportFrames(state, totalMs);
    state.SetLabel("merge of three 1536x2048 frames, editor presented and drawn");
}

void referenceDecodeOneFrame(benchmark::State& state) {
    kit::JpegOptions options;
    options.quality = 92;
    const auto jpeg = kit::encodeJpeg(sceneFrame(1000), options).value();
    double totalMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(kit::decodeImage(jpeg, "frame"));
        totalMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
    }
    reportFrames(state, totalMs);
    state.SetLabel("reference: decode of one 1536x2048 JPEG frame");
}

} // namespace

BENCHMARK(referenceDecodeOneFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(launchToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(shutterToPassPreview)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(thirdFrameToEditor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
int main(int argc, char** argv) {
    // The screen reads the app's layout file from the app's resource folder.
    kit::setApplicationIdentity(prisel::identity());
    return benchsupport::runBenchmarks(argc, argv, {.reference = "referenceDecodeOneFrame"});
}
