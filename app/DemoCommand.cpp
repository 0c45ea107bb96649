// `prisel demo --out DIR`: the whole capture cycle on the real screen, without a display:
// launch, three shutter taps a second apart on the scene clock, the merge, the editor and its
// Save into DIR, with a screenshot of each pass and of the editor.

#include "Camera/CameraViewController.h"
#include "app/AppDelegate.h"
#include "app/ArgumentParser.h"
#include "app/Commands.h"
#include "camera-library/CameraImpl.h"
#include "camera-library/PreviewView.h"
#include "kit/dispatch/Clock.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/io/TerminationSignals.h"
#include "kit/io/Translation.h"
#include "kit/platform/OffscreenBackend.h"
#include "kit/platform/OrientationSensor.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/Button.h"
#include "kit/ui/Device.h"
#include "ui-library/Config.h"
#include "ui-library/EditViewController.h"
#include "ui-library/HUD.h"
#include "ui-library/Router.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace prisel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view usage =
    "usage: prisel demo --out DIR [--camera CAMERA] [--orientation ORIENTATION]";

const char* help() {
    return kit::tr("Run the app without a display: take three frames with the built-in\n"
                   "scene camera (or, with --camera, auto: a PipeWire camera, else the\n"
                   "first webcam, else the scene; pipewire or pipewire:NAME; or a device\n"
                   "such as /dev/video0) by tapping the shutter, let the editor save the\n"
                   "merged picture into DIR, and write a screenshot of each pass and of\n"
                   "the editor beside it. Prints each file written. --orientation says\n"
                   "how the phone is held (normal, left-up, right-up or bottom-up).\n");
}

struct DemoOptions {
    fs::path outDir;
    camlib::SourceChoice choice = camlib::SourceChoice::scene();
    std::optional<kit::DeviceOrientation> orientation;
};

// What the app shows over `screen` to say something went wrong, as one line: an alert
// ("<title>: <message>") keeps taps from reaching the screen, and the progress overlay's error
// says why a merge or a save failed. Either tells why better than anything the demo could guess.
std::optional<std::string> shownProblem(const kit::ViewController& screen) {
    for (auto shown = screen.presentedViewController(); shown;
         shown = shown->presentedViewController()) {
        if (const auto* alert = dynamic_cast<const kit::AlertController*>(shown.get()))
            return alert->title() + ": " + alert->message();
    }
    const uilib::HUD& hud = uilib::HUD::shared();
    if (hud.isVisible() && hud.isShowingError() && !hud.statusText().empty())
        return hud.statusText();
    return std::nullopt;
}

// Runs the main queue until `done` holds (work from the camera's thread or the merge arrives
// there), then lets the off-screen loop lay out and draw. False when `seconds` of real time
// pass first (a camera that never answers).
bool runUntil(kit::OffscreenBackend& backend, const std::function<bool()>& done,
              double seconds = 30) {
    const bool reached = kit::DispatchQueue::main().runUntil(
        done, std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::duration<double>(seconds)));
    backend.settle();
    return reached;
}

int runDemo(const DemoOptions& options) {
    // SIGTERM and SIGINT remove a named temporary file of the save before the program ends.
    kit::installTerminationHandlers();
    const fs::path& outDir = options.outDir;
    std::error_code ec;
    fs::create_directories(outDir, ec);
    if (ec)
        return failure(kit::substitute(kit::tr("{folder}: cannot create the folder: {reason}"),
                                       {{"folder", outDir.string()}, {"reason", ec.message()}}));

    camlib::CameraImpl::setSourceChoice(options.choice);
    uilib::Config::shared().setSaveFolderOverride(outDir);
    kit::Device::current().setOrientationOverride(options.orientation);
    struct Cleanup {
        ~Cleanup() {
            uilib::Config::shared().setSaveFolderOverride(std::nullopt);
            kit::Device::current().setOrientationOverride(std::nullopt);
        }
    } cleanup;

    // The editor the screen opens tells the demo what it saved, through the screen's router.
    std::optional<fs::path> saved;
    auto router = std::make_shared<uilib::Router>();
    router->addSaveObserver([&saved](const fs::path& path) { saved = path; });

    kit::OffscreenBackend backend;
    // How the phone is held, from its accelerometer where iio-sensor-proxy runs, unless
    // --orientation says.
    const kit::DeviceOrientationFeed orientation;
    // The scene moves on a clock of its own, set a second further before each tap, so the
    // passes are a second apart without waiting for one.
    auto sceneClock = std::make_shared<kit::ManualClock>(1000.0);
    std::shared_ptr<camlib::CameraImpl> camera;
    std::weak_ptr<CameraViewController> screenRef;
    auto delegate = std::make_shared<AppDelegate>();
    delegate->configureCrashReporting = [] {};
    delegate->makeRootViewController = [&] {
        camlib::CameraImpl::Options cameraOptions;
        cameraOptions.choice = options.choice;
        cameraOptions.sceneClock = sceneClock;
        // Nobody watches the preview here; a few frames a second keep the off-screen loop from
        // drawing frame after frame while it waits on the camera.
        cameraOptions.scenePreviewFrameRate = 4;
        camera = std::make_shared<camlib::CameraImpl>(cameraOptions);
        CameraViewController::Services services;
        services.camera = camera;
        services.router = router;
        // The demo takes each pass itself, a tap at a time: a self-timer or an interval from
        // the user's settings would turn the first tap into a timed run that takes the passes
        // on the app's clock, which the demo does not wait on.
        services.captureSettings = [] {
            CaptureSettings settings = CameraViewController::userCaptureSettings();
            settings.timer = {};
            return settings;
        };
        auto screen = CameraViewController::create(std::move(services));
        screenRef = screen;
        return screen;
    };
    if (!backend.launch(delegate))
        return failure(kit::tr("the app did not finish launching"));
    auto screen = screenRef.lock();
    if (!screen || !screen->shutterButton)
        return failure(kit::tr("the capture screen did not load"));

    std::vector<fs::path> written;
    const auto screenshot = [&](const std::string& name) -> bool {
        const fs::path path = outDir / name;
        auto result = backend.writeScreenshot(path);
        if (!result) {
            std::fprintf(stderr, "prisel: %s: %s\n", path.c_str(), result.error().message.c_str());
            return false;
        }
        written.push_back(path);
        return true;
    };

    // A camera takes a moment to start streaming (a PipeWire camera connects and agrees on a
    // format first): the first tap waits for its first frame, or for its word that there is none.
    runUntil(backend, [&] {
        return camera->previewView()->currentFrame() || !camera->availability().available;
    });
    // The screen claimed the accelerometer as it appeared; its first reading counts from the
    // first pass on. A service that does not answer leaves the phone upright.
    if (orientation.waitUntilSettled(std::chrono::seconds(5)))
        backend.settle();
    const char* passNames[] = {"cyan", "magenta", "yellow"};
    const char* shownPassNames[] = {kit::trNoop("cyan"), kit::trNoop("magenta"),
                                    kit::trNoop("yellow")};
    // The shutter's flash fades within a fraction of a second of the app's clock; each
    // screenshot waits until it has gone, so that it shows the screen as it stays.
    constexpr double flashFade = 0.5;
    // How long the camera may take to answer a tap, in real time.
    constexpr int captureSeconds = 30;
    for (int pass = 0; pass < 3; ++pass) {
        if (const auto problem = shownProblem(*screen))
            return failure(*problem);
        sceneClock->set(1000.0 + pass);
        backend.tap(*screen->shutterButton);
        const int expected = pass + 1;
        const auto passTaken = [&] {
            return screen->priselShutterState().value() == expected % 4 ||
                   (expected == 3 && screen->router().editViewController() != nullptr);
        };
        // The shutter is enabled again once the camera has answered, with a frame or none.
        const bool answered = runUntil(
            backend, [&] { return screen->shutterButton->isEnabled(); }, captureSeconds);
        if (!passTaken()) {
            const std::string passName = kit::tr(shownPassNames[pass]);
            if (const auto problem = shownProblem(*screen))
                return failure(*problem);
            if (screen->shutterTimer().isRunning())
                return failure(kit::substitute(
                    kit::tr("the shutter started a timed run instead of taking the {pass} pass"),
                    {{"pass", passName}}));
            if (!answered)
                return failure(kit::substitute(
                    kit::tr("the camera did not answer within {seconds} seconds for the {pass} "
                            "pass"),
                    {{"seconds", std::to_string(captureSeconds)}, {"pass", passName}}));
            const std::string why = camera ? camera->availability().detail : std::string();
            const std::string problem = kit::substitute(
                kit::tr("the camera delivered no frame for the {pass} pass"), {{"pass", passName}});
            return failure(why.empty() ? problem : problem + ": " + why);
        }
        if (pass < 2) {
            backend.advance(flashFade);
            if (!screenshot(std::string("pass-") + passNames[pass] + ".png"))
                return 1;
        }
    }
    const auto mergeEnded = [&] {
        return screen->router().editViewController() != nullptr ||
               shownProblem(*screen).has_value();
    };
    if (!runUntil(backend, mergeEnded) || !screen->router().editViewController()) {
        const std::string problem = kit::tr("the three frames could not be merged");
        const auto why = shownProblem(*screen);
        return failure(why ? problem + ": " + *why : problem);
    }
    backend.advance(flashFade);
    if (!screenshot("pass-yellow-editor.png"))
        return 1;

    auto editor = screen->router().editViewController();
    if (!editor || !editor->saveButton())
        return failure(kit::tr("the editor did not open"));
    backend.tap(*editor->saveButton());
    if (!runUntil(
            backend, [&] { return saved.has_value() || !editor->isSaving(); }, 60) ||
        !saved) {
        const std::string problem =
            kit::substitute(kit::tr("the editor could not save the picture into {folder}"),
                            {{"folder", outDir.string()}});
        const auto why = shownProblem(*screen);
        return failure(why ? problem + ": " + *why : problem);
    }
    backend.advance(flashFade);
    if (!screenshot("after-save.png"))
        return 1;

    std::printf("%s\n", saved->c_str());
    for (const auto& path : written)
        std::printf("%s\n", path.c_str());
    return 0;
}

} // namespace

int runDemoCommand(std::span<const std::string_view> arguments) {
    DemoOptions options;
    bool hasOut = false;
    ArgumentParser parser;
    parser.stop({"--help", "-h"});
    parser.option({"--out"}, kit::tr("--out needs a folder"), [&](std::string_view value) {
        options.outDir = fs::path(value);
        hasOut = true;
        return true;
    });
    parser.option({"--camera"},
                  kit::tr("--camera takes auto, scene, pipewire, pipewire:NAME or a device path"),
                  [&](std::string_view value) {
                      const auto choice = camlib::SourceChoice::parse(value);
                      if (choice)
                          options.choice = *choice;
                      return choice.has_value();
                  });
    parser.option({"--orientation"}, orientationProblem(), [&](std::string_view value) {
        options.orientation = kit::deviceOrientationNamed(value);
        return options.orientation.has_value();
    });
    switch (parser.parse(arguments)) {
    case ArgumentParser::Outcome::stopped:
        std::printf("%s\n%.*s\n", help(), static_cast<int>(usage.size()), usage.data());
        return 0;
    case ArgumentParser::Outcome::failed:
        return usageError(usage, parser.problem());
    case ArgumentParser::Outcome::parsed:
        break;
    }
    if (!hasOut)
        return usageError(usage, kit::tr("demo needs --out DIR"));
    return runDemo(options);
}

} // namespace prisel
