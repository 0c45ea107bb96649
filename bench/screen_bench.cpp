// The capture screen's response times where the user waits, each as one whole interaction on
// the off-screen backend, which lays out and draws exactly as a display would, against the
// 30 fps frame interval (33.3 ms, a fixed span):
// - a shutter tap to the pass preview shown and drawn, on the scene camera (1536 x 2048
//   stills) and on a webcam (the fake V4L2 device streaming 1280 x 720 MJPEG at 30 fps);
// - the Done of the cropper on an imported 12-megapixel JPEG to its pass preview shown;
// - the Done of the third such import to the editor shown (the merge included).
// Each repetition times one interaction; the ratios use the median of the repetitions.
// Beside them, launch to the first frame and the plain decode of one camera frame.
#include "Camera/CameraViewController.h"
#include "app/AppDelegate.h"
#include "app/Identity.h"
#include "bench/support/BenchMain.h"
#include "camera-library/CameraImpl.h"
#include "camera-library/Lens.h"
#include "camera-library/Scene.h"
#include "kit/components/ImageCropViewController.h"
#include "kit/components/ImagePickerController.h"
#include "kit/dispatch/Clock.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ImageCodec.h"
#include "kit/platform/OffscreenBackend.h"
#include "kit/ui/Button.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Window.h"
#include "tests/camera-library/FakeVideoDevice.h"
#include "ui-library/Config.h"
#include "ui-library/EditViewController.h"
#include "ui-library/Router.h"

#include <any>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace {

constexpr double frameIntervalMs = 1000.0 / 30;
constexpr kit::PixelSize captureSize{1536, 2048};
constexpr kit::PixelSize photoSize{4032, 3024};
constexpr kit::PixelSize webcamSize{1280, 720};
const std::string webcamPath = "/dev/video0";
constexpr auto patience = std::chrono::seconds(60);

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

kit::Image sceneFrame(kit::PixelSize size, double seconds) {
    const camlib::Scene scene = camlib::Scene::backCamera();
    const kit::Rect viewport = camlib::Scene::viewport(camlib::Lens::wide, size);
    return scene.renderFrame(scene.renderBackdrop(size, viewport).value(), viewport, seconds)
        .value();
}

// A 12-megapixel camera JPEG taken upright, as the library picker hands it over: decoded at
// full size, stored landscape with the EXIF orientation that turns it to portrait.
const kit::Image& photo() {
    static const kit::Image decoded = [] {
        kit::JpegOptions options;
        options.quality = 92;
        const auto jpeg = kit::encodeJpeg(sceneFrame(photoSize, 1000), options).value();
        return kit::decodeImage(jpeg, "photo").value().withOrientation(kit::Orientation::right);
    }();
    return decoded;
}

// A launched app whose screen drives `camera`.
struct LaunchedApp {
    kit::OffscreenBackend backend;
    std::shared_ptr<prisel::AppDelegate> delegate = std::make_shared<prisel::AppDelegate>();
    std::shared_ptr<prisel::CameraViewController> screen;

    explicit LaunchedApp(std::shared_ptr<camlib::Camera> camera) {
        delegate->configureCrashReporting = [] {};
        delegate->makeRootViewController = [this, camera] {
            prisel::CameraViewController::Services services;
            services.camera = camera;
            screen = prisel::CameraViewController::create(std::move(services));
            return screen;
        };
        backend.launch(delegate);
        backend.settle();
    }
    ~LaunchedApp() { screen->camera().stopCamera(); }
    LaunchedApp(const LaunchedApp&) = delete;
    LaunchedApp& operator=(const LaunchedApp&) = delete;

    bool waitFor(const std::function<bool()>& condition) {
        return kit::DispatchQueue::main().runUntil(condition, patience);
    }

    // The picker's pick of `image`, up to the cropper shown.
    std::shared_ptr<kit::ImageCropViewController> openCropper(const kit::Image& image) {
        kit::ImagePickerController picker;
        screen->imagePickerControllerDidFinishPickingMediaWithInfo(
            picker, {{std::string(kit::ImagePickerController::originalImageKey), image}});
        backend.advance(1.0);
        return std::dynamic_pointer_cast<kit::ImageCropViewController>(
            screen->presentedViewController());
    }

    // Done on the cropper, then the main queue until the pass it filled shows its preview.
    void importPass(const kit::Image& image, kit::ImageView& slot) {
        auto crop = openCropper(image);
        if (!crop)
            return;
        crop->done();
        waitFor([&] { return !slot.isHidden() && slot.image().has_value(); });
    }

    // Everything the last interaction left running (full-size work, animations) finished.
    void quieten() {
        waitFor([&] { return !screen->isPassWorkPending(); });
        backend.advance(1.0);
    }
};

std::shared_ptr<camlib::Camera> sceneCamera() {
    camlib::CameraImpl::Options options;
    options.choice = camlib::SourceChoice::scene();
    options.sceneClock = std::make_shared<kit::ManualClock>(1000.0);
    return std::make_shared<camlib::CameraImpl>(options);
}

void launchToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        LaunchedApp app(sceneCamera());
        benchmark::DoNotOptimize(app.backend.snapshot());
        state.SetIterationTime(millisecondsSince(start) / 1000);
        state.PauseTiming();
        app.screen->camera().stopCamera();
        state.ResumeTiming();
    }
    state.SetLabel("launch, layout and first draw of the capture screen");
}

// Lets the preview run for a moment, as a user sees it before pressing.
void watchPreview() {
    kit::DispatchQueue::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
}

// One tap of the shutter to the pass preview drawn, the shutter back on: the magenta pass,
// the cyan one taken before as a user would.
void timeShutter(benchmark::State& state, LaunchedApp& app) {
    auto& screen = *app.screen;
    for (auto _ : state) {
        state.PauseTiming();
        app.backend.tap(*screen.shutterButton);
        app.waitFor([&] { return screen.shutterButton->isEnabled(); });
        watchPreview();
        state.ResumeTiming();
        const auto start = Clock::now();
        app.backend.tap(*screen.shutterButton);
        app.waitFor([&] { return screen.shutterButton->isEnabled(); });
        benchmark::DoNotOptimize(app.backend.snapshot());
        state.SetIterationTime(millisecondsSince(start) / 1000);
        if (screen.priselShutterState() != prisel::PriselShutterState::yellow)
            state.SkipWithError("the shutter took no pass");
        screen.undo();
        screen.undo();
        app.backend.settle();
    }
}

void shutterScene(benchmark::State& state) {
    LaunchedApp app(sceneCamera());
    watchPreview();
    timeShutter(state, app);
    state.SetLabel("scene still at 1536x2048");
}

// The fake device fed 1280 x 720 frames at 30 a second from a thread of its own, as a webcam
// streams them.
class StreamingWebcam {
  public:
    StreamingWebcam()
        : m_device(std::make_shared<testsupport::FakeVideoDevice>(
              std::vector<testsupport::FakeVideoDevice::Mode>{
                  {camlib::mjpegFormat, webcamSize, {{1, 30}}}},
              "Bench webcam")),
          m_factory(std::make_shared<testsupport::FakeVideoDeviceFactory>()) {
        m_factory->add(webcamPath, m_device);
        const kit::Image frame = sceneFrame(webcamSize, 1000);
        m_frame.resize(static_cast<std::size_t>(webcamSize.area()) * 3);
        for (int y = 0; y < webcamSize.height; ++y)
            for (int x = 0; x < webcamSize.width; ++x) {
                const std::uint32_t p = frame.pixel(x, y);
                auto* rgb = &m_frame[(static_cast<std::size_t>(y) * webcamSize.width + x) * 3];
                rgb[0] = static_cast<std::uint8_t>(p >> 16);
                rgb[1] = static_cast<std::uint8_t>(p >> 8);
                rgb[2] = static_cast<std::uint8_t>(p);
            }
        m_feeder = std::thread([this] { feed(); });
    }
    ~StreamingWebcam() {
        m_stop = true;
        m_feeder.join();
    }
    StreamingWebcam(const StreamingWebcam&) = delete;
    StreamingWebcam& operator=(const StreamingWebcam&) = delete;

    [[nodiscard]] std::shared_ptr<camlib::Camera> camera() const {
        camlib::CameraImpl::Options options;
        options.choice = camlib::SourceChoice::device(webcamPath);
        options.devices = m_factory;
        options.pipewire = camlib::PipeWireRemote{};
        return std::make_shared<camlib::CameraImpl>(options);
    }
    [[nodiscard]] testsupport::FakeVideoDevice& device() const { return *m_device; }

  private:
    void feed() {
        auto next = Clock::now();
        while (!m_stop) {
            if (m_device->isStreaming() && m_device->requeueCount() + 2 >= m_pushed) {
                testsupport::FakeVideoDevice::Frame frame;
                frame.data = m_frame;
                m_device->pushFrame(std::move(frame));
                ++m_pushed;
            }
            next += std::chrono::microseconds(33333);
            std::this_thread::sleep_until(next);
        }
    }

    std::shared_ptr<testsupport::FakeVideoDevice> m_device;
    std::shared_ptr<testsupport::FakeVideoDeviceFactory> m_factory;
    std::vector<std::uint8_t> m_frame;
    std::uint64_t m_pushed = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_feeder;
};

void shutterWebcam(benchmark::State& state) {
    StreamingWebcam webcam;
    LaunchedApp app(webcam.camera());
    if (!webcam.device().waitUntilStreaming()) {
        state.SkipWithError("the webcam did not stream");
        return;
    }
    watchPreview();
    timeShutter(state, app);
    state.SetLabel("fake V4L2 webcam, 1280x720 MJPEG at 30 fps");
}

// A camera that shows nothing and takes nothing: the imports fill every pass.
std::shared_ptr<camlib::Camera> idleCamera() {
    camlib::CameraImpl::Options options;
    options.choice = camlib::SourceChoice::scene();
    options.sceneClock = std::make_shared<kit::ManualClock>(1000.0);
    options.scenePreviewFrameRate = 1;
    return std::make_shared<camlib::CameraImpl>(options);
}

void importDoneToPassPreview(benchmark::State& state) {
    (void)photo();
    LaunchedApp app(idleCamera());
    auto& screen = *app.screen;
    for (auto _ : state) {
        state.PauseTiming();
        auto crop = app.openCropper(photo());
        state.ResumeTiming();
        if (!crop) {
            state.SkipWithError("no cropper");
            break;
        }
        const auto start = Clock::now();
        crop->done();
        app.waitFor([&] { return screen.cyanImageView->image().has_value(); });
        benchmark::DoNotOptimize(app.backend.snapshot());
        state.SetIterationTime(millisecondsSince(start) / 1000);
        state.PauseTiming();
        app.quieten();
        screen.undo();
        screen.cyanImageView->setImage(std::nullopt);
        app.backend.settle();
        state.ResumeTiming();
    }
    state.SetLabel("4032x3024 JPEG, cropped to the preview's shape");
}

void thirdImportToEditor(benchmark::State& state) {
    (void)photo();
    LaunchedApp app(idleCamera());
    auto& screen = *app.screen;
    for (auto _ : state) {
        state.PauseTiming();
        app.importPass(photo(), *screen.cyanImageView);
        app.importPass(photo(), *screen.magentaImageView);
        app.quieten();
        auto crop = app.openCropper(photo());
        state.ResumeTiming();
        if (!crop) {
            state.SkipWithError("no cropper");
            break;
        }
        const auto start = Clock::now();
        crop->done();
        app.waitFor([&] { return screen.router().editViewController() != nullptr; });
        app.backend.settle();
        benchmark::DoNotOptimize(app.backend.snapshot());
        state.SetIterationTime(millisecondsSince(start) / 1000);
        state.PauseTiming();
        if (auto editor = screen.router().editViewController())
            editor->close();
        else
            state.SkipWithError("no editor");
        app.quieten();
        state.ResumeTiming();
    }
    state.SetLabel("three 4032x3024 JPEGs, merge and editor shown");
}

void referenceDecodeOneFrame(benchmark::State& state) {
    kit::JpegOptions options;
    options.quality = 92;
    const auto jpeg = kit::encodeJpeg(sceneFrame(captureSize, 1000), options).value();
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(kit::decodeImage(jpeg, "frame"));
        state.SetIterationTime(millisecondsSince(start) / 1000);
    }
    state.SetLabel("decode of one 1536x2048 JPEG frame");
}

// The app's settings, library and caches in a folder of the run's own, not the user's.
void useTemporaryHome() {
    static const std::filesystem::path home = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "screen-bench-XXXXXX");
        const char* made = ::mkdtemp(pattern.data());
        return std::filesystem::path(made ? made : "/tmp");
    }();
    ::setenv("HOME", home.c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                             "XDG_PICTURES_DIR"}) {
        const auto folder = home / name;
        std::filesystem::create_directories(folder);
        ::setenv(name, folder.c_str(), 1);
    }
}

} // namespace

// Each repetition one interaction (a fresh app, except for the decode), so that the ratios
// compare medians of interactions, which a busy machine disturbs least.
template <int repetitions> void interactions(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(repetitions);
}

BENCHMARK(referenceDecodeOneFrame)->Apply(interactions<15>);
BENCHMARK(launchToFirstFrame)->Apply(interactions<7>);
BENCHMARK(shutterScene)->Apply(interactions<15>);
BENCHMARK(shutterWebcam)->Apply(interactions<15>);
BENCHMARK(importDoneToPassPreview)->Apply(interactions<7>);
BENCHMARK(thirdImportToEditor)->Apply(interactions<7>);

int main(int argc, char** argv) {
    useTemporaryHome();
    // The screen reads the app's layout file from the app's resource folder.
    kit::setApplicationIdentity(prisel::identity());
    const std::string interval = "frame interval";
    return benchsupport::runBenchmarks(
        argc, argv,
        {.shares = {
             {"launch to first frame", "launchToFirstFrame", 1, interval, frameIntervalMs},
             {"shutter to pass preview (scene)", "shutterScene", 1, interval, frameIntervalMs},
             {"shutter to pass preview (webcam 1280x720 MJPEG)", "shutterWebcam", 1, interval,
              frameIntervalMs},
             {"import done to pass preview 12MP", "importDoneToPassPreview", 1, interval,
              frameIntervalMs},
             {"third import to editor 12MP", "thirdImportToEditor", 1, interval, frameIntervalMs},
             {"decode of one 1536x2048 JPEG", "referenceDecodeOneFrame", 1, interval,
              frameIntervalMs}}});
}
