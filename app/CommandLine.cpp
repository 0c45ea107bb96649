#include "app/CommandLine.h"

#include "Camera/CameraViewController.h"
#include "app/AppDelegate.h"
#include "camera-library/CameraImpl.h"
#include "camera-library/PreviewView.h"
#include "composite/PriselModelImpl.h"
#include "kit/dispatch/Clock.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ImageCodec.h"
#include "kit/io/FileIO.h"
#include "kit/photos/PhotoLibrary.h"
#include "kit/platform/ApplicationMain.h"
#include "kit/platform/OffscreenBackend.h"
#include "kit/platform/SdlBackend.h"
#include "kit/ui/Button.h"
#include "kit/ui/View.h"
#include "ui-library/Config.h"
#include "ui-library/EditViewController.h"
#include "ui-library/Router.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace prisel {

namespace {

namespace fs = std::filesystem;

constexpr const char* mainUsage = "usage: prisel [--help] [--version] [<command> [<args>]]";
constexpr const char* appUsage =
    "usage: prisel [--camera CAMERA] [--library DIR] [--save-dir DIR] [--size WxH]";
constexpr const char* mergeUsage =
    "usage: prisel merge CYAN MAGENTA YELLOW -o OUT [--quality N] [--force]";
constexpr const char* demoUsage = "usage: prisel demo --out DIR [--camera CAMERA]";

constexpr const char* mainHelp = R"(Prisel, a trichrome camera.

  prisel [--camera CAMERA] [--library DIR] [--save-dir DIR] [--size WxH]
      Open the camera window. --camera picks the camera: auto (a PipeWire camera,
      else the first webcam, else the built-in scene camera), pipewire (the first
      PipeWire camera) or pipewire:NAME (the node NAME), scene, or a device such
      as /dev/video0.
      --library is the photo library folder (default: the pictures folder);
      --save-dir is where the editor saves (default: Prisel in the pictures
      folder); --size is the window size in points (default 390x844).

Commands:
  prisel merge CYAN MAGENTA YELLOW -o OUT [--quality N] [--force]
      Merge three exposures into one picture: red from CYAN, green from MAGENTA,
      blue from YELLOW. See `prisel merge --help`.
  prisel demo --out DIR [--camera CAMERA]
      Run the app without a display: three shutter taps with the scene camera,
      the merge, and the editor's Save into DIR, with a screenshot of each pass
      and of the editor.

Options:
  --help       show this text
  --version    show the version
)";

constexpr const char* mergeHelp = R"(Merge three exposures into one trichrome picture.

The cyan pass gives the red channel, the magenta pass the green channel and the
yellow pass the blue channel. Inputs are PNG or JPEG files (EXIF orientation is
applied); a pass of another size is scaled to the cyan pass's size.

Options:
  -o, --output OUT   the picture to write; .png, .jpg or .jpeg
  --quality N        JPEG quality, 1 to 100 (default 92)
  --force            replace OUT when it exists
  --help             show this text

Exit status: 0 on success, 1 when an input cannot be read or OUT cannot be
written (one line on stderr says which and why), 2 for wrong arguments.
OUT is written atomically: it is either the whole picture or left untouched.
)";

int usageError(const char* usage, const std::string& why) {
    std::fprintf(stderr, "prisel: %s\n%s\n", why.c_str(), usage);
    return 2;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "prisel: %s\n", message.c_str());
    return 1;
}

std::optional<kit::ImageFormat> formatForPath(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".png")
        return kit::ImageFormat::png;
    if (ext == ".jpg" || ext == ".jpeg")
        return kit::ImageFormat::jpeg;
    return std::nullopt;
}

kit::Result<std::vector<std::uint8_t>> encode(const kit::Image& image, kit::ImageFormat format,
                                              int quality) {
    if (format == kit::ImageFormat::png)
        return kit::encodePng(image);
    kit::JpegOptions options;
    options.quality = quality;
    return kit::encodeJpeg(image, options);
}

// Runs the merge through the composite model, exactly as the capture screen does, and waits
// for its completion (which arrives on a pool thread).
std::optional<kit::Image> mergeThroughModel(kit::Image cyan, kit::Image magenta,
                                            kit::Image yellow) {
    auto model = PriselModelImpl::create();
    model->setCyanImage(std::move(cyan));
    model->setMagentaImage(std::move(magenta));
    model->setYellowImage(std::move(yellow));
    std::promise<std::optional<kit::Image>> merged;
    auto result = merged.get_future();
    model->mergeImages(
        [&merged](std::optional<kit::Image> image) { merged.set_value(std::move(image)); });
    return result.get();
}

kit::Result<kit::Image> decodeUpright(const fs::path& path) {
    auto decoded = kit::decodeImageFile(path);
    if (!decoded)
        return decoded.error();
    return decoded.value().upright();
}

int runMerge(const std::vector<std::string_view>& args) {
    std::vector<fs::path> inputs;
    std::optional<fs::path> output;
    int quality = 92;
    bool force = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        auto takeValue = [&](std::string_view name) -> std::optional<std::string_view> {
            if (i + 1 >= args.size())
                return std::nullopt;
            (void)name;
            return args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(mergeHelp, stdout);
            std::printf("\n%s\n", mergeUsage);
            return 0;
        } else if (arg == "-o" || arg == "--output") {
            auto value = takeValue(arg);
            if (!value || value->empty())
                return usageError(mergeUsage, "-o needs a file name");
            output = fs::path(std::string(*value));
        } else if (arg == "--quality") {
            auto value = takeValue(arg);
            int parsed = 0;
            const auto* end = value ? value->data() + value->size() : nullptr;
            if (!value || std::from_chars(value->data(), end, parsed).ptr != end || parsed < 1 ||
                parsed > 100)
                return usageError(mergeUsage, "--quality needs a number from 1 to 100");
            quality = parsed;
        } else if (arg == "--force") {
            force = true;
        } else if (arg.size() > 1 && arg.front() == '-') {
            return usageError(mergeUsage, "unknown option " + std::string(arg));
        } else {
            inputs.emplace_back(std::string(arg));
        }
    }
    if (inputs.size() != 3)
        return usageError(mergeUsage, "merge needs exactly three pictures");
    if (!output)
        return usageError(mergeUsage, "merge needs -o OUT");
    const auto format = formatForPath(*output);
    if (!format)
        return usageError(mergeUsage, "OUT must end in .png, .jpg or .jpeg");

    std::error_code ec;
    if (!force && fs::exists(fs::symlink_status(*output, ec)))
        return failure(output->string() + ": already exists (use --force to replace it)");

    // Decode the three passes side by side: two on the pool, one here.
    auto decodeOnPool = [](fs::path path) {
        auto task = std::make_shared<std::packaged_task<kit::Result<kit::Image>()>>(
            [path = std::move(path)] { return decodeUpright(path); });
        auto future = task->get_future();
        kit::DispatchQueue::global().async([task] { (*task)(); });
        return future;
    };
    auto cyanFuture = decodeOnPool(inputs[0]);
    auto magentaFuture = decodeOnPool(inputs[1]);
    auto yellow = decodeUpright(inputs[2]);
    auto cyan = cyanFuture.get();
    auto magenta = magentaFuture.get();
    for (const auto* decoded : {&cyan, &magenta, &yellow})
        if (!decoded->ok())
            return failure(decoded->error().message);

    auto merged = mergeThroughModel(std::move(cyan).value(), std::move(magenta).value(),
                                    std::move(yellow).value());
    if (!merged)
        return failure("the three pictures could not be merged");

    auto bytes = encode(*merged, *format, quality);
    merged.reset();
    if (!bytes)
        return failure(output->string() + ": " + bytes.error().message);
    auto written = kit::writeFileAtomically(
        *output, bytes.value(), force ? kit::ExistingFile::replace : kit::ExistingFile::keep);
    if (!written)
        return failure(written.error().message);
    return 0;
}

// The screen's centre of a view, in window points.
kit::Point centreInWindow(const kit::View& view) {
    return view.convertPointTo(view.bounds().center(), nullptr);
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

// The whole capture cycle on the real screen, without a display: launch, three shutter taps
// a second apart on the scene clock, the merge, the editor and its Save into DIR, with a
// screenshot of each pass and of the editor.
int runDemo(const std::vector<std::string_view>& args) {
    std::optional<fs::path> outDir;
    camlib::SourceChoice choice = camlib::SourceChoice::scene();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::printf("Run the app without a display: take three frames with the built-in\n"
                        "scene camera (or, with --camera, auto: a PipeWire camera, else the\n"
                        "first webcam, else the scene; pipewire or pipewire:NAME; or a device\n"
                        "such as /dev/video0) by tapping the shutter, let\n"
                        "the editor save the merged picture into DIR, and write a screenshot\n"
                        "of each pass and of the editor beside it. Prints each file written.\n\n"
                        "%s\n",
                        demoUsage);
            return 0;
        }
        if (args[i] == "--out" && i + 1 < args.size() && !args[i + 1].empty()) {
            outDir = fs::path(std::string(args[++i]));
        } else if (args[i] == "--camera" && i + 1 < args.size()) {
            auto parsed = camlib::SourceChoice::parse(args[++i]);
            if (!parsed)
                return usageError(
                    demoUsage,
                    "--camera takes auto, scene, pipewire, pipewire:NAME or a device path");
            choice = *parsed;
        } else {
            return usageError(demoUsage, "unexpected argument " + std::string(args[i]));
        }
    }
    if (!outDir)
        return usageError(demoUsage, "demo needs --out DIR");

    std::error_code ec;
    fs::create_directories(*outDir, ec);
    if (ec)
        return failure(outDir->string() + ": cannot create the folder: " + ec.message());

    camlib::CameraImpl::setSourceChoice(choice);
    uilib::Config::shared().setSaveFolderOverride(*outDir);
    std::vector<fs::path> written;
    std::optional<fs::path> saved;
    uilib::EditViewController::setSaveObserver([&saved](const fs::path& path) { saved = path; });
    struct Cleanup {
        ~Cleanup() {
            uilib::EditViewController::setSaveObserver({});
            uilib::Config::shared().setSaveFolderOverride(std::nullopt);
        }
    } cleanup;

    kit::OffscreenBackend backend;
    // The scene moves on a clock of its own, set a second further before each tap, so the
    // passes are a second apart without waiting for one.
    auto sceneClock = std::make_shared<kit::ManualClock>(1000.0);
    std::shared_ptr<camlib::CameraImpl> camera;
    std::weak_ptr<CameraViewController> screenRef;
    auto delegate = std::make_shared<AppDelegate>();
    delegate->configureCrashReporting = [] {};
    delegate->makeRootViewController = [&] {
        camlib::CameraImpl::Options options;
        options.choice = choice;
        options.sceneClock = sceneClock;
        // Nobody watches the preview here; a few frames a second keep the off-screen loop from
        // drawing frame after frame while it waits on the camera.
        options.scenePreviewFrameRate = 4;
        camera = std::make_shared<camlib::CameraImpl>(options);
        CameraViewController::Services services;
        services.camera = camera;
        auto screen = CameraViewController::create(std::move(services));
        screenRef = screen;
        return screen;
    };
    if (!backend.launch(delegate))
        return failure("the app did not finish launching");
    auto screen = screenRef.lock();
    if (!screen || !screen->shutterButton)
        return failure("the capture screen did not load");

    const auto screenshot = [&](const std::string& name) -> bool {
        const fs::path path = *outDir / name;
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
    const char* passNames[] = {"cyan", "magenta", "yellow"};
    for (int pass = 0; pass < 3; ++pass) {
        sceneClock->set(1000.0 + pass);
        backend.tap(centreInWindow(*screen->shutterButton));
        const int expected = pass + 1;
        // The shutter is enabled again once the camera has answered, with a frame or none.
        runUntil(backend, [&] { return screen->shutterButton->isEnabled(); });
        const bool taken = screen->priselShutterState().value() == expected % 4 ||
                           (expected == 3 && screen->router().editViewController() != nullptr);
        if (!taken) {
            const std::string why = camera ? camera->availability().detail : std::string();
            return failure(std::string("the camera delivered no ") + passNames[pass] + " frame" +
                           (why.empty() ? "" : ": " + why));
        }
        if (pass < 2 && !screenshot(std::string("pass-") + passNames[pass] + ".png"))
            return 1;
    }
    if (!runUntil(backend, [&] { return screen->router().editViewController() != nullptr; }))
        return failure("the three frames could not be merged");
    backend.advance(0.5);
    if (!screenshot("pass-yellow-editor.png"))
        return 1;

    auto editor = screen->router().editViewController();
    if (!editor || !editor->saveButton())
        return failure("the editor did not open");
    backend.tap(centreInWindow(*editor->saveButton()));
    if (!runUntil(
            backend, [&] { return saved.has_value() || !editor->isSaving(); }, 60) ||
        !saved)
        return failure("the editor could not save the picture into " + outDir->string());
    backend.advance(0.5);
    if (!screenshot("after-save.png"))
        return 1;

    std::printf("%s\n", saved->c_str());
    for (const auto& path : written)
        std::printf("%s\n", path.c_str());
    return 0;
}

int runApp(const std::vector<std::string_view>& args, int argc, char** argv) {
    kit::SdlBackend::Options window;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const bool hasValue = i + 1 < args.size() && !args[i + 1].empty();
        if (arg == "--camera" && hasValue) {
            auto choice = camlib::SourceChoice::parse(args[++i]);
            if (!choice)
                return usageError(
                    appUsage,
                    "--camera takes auto, scene, pipewire, pipewire:NAME or a device path");
            camlib::CameraImpl::setSourceChoice(*choice);
        } else if (arg == "--library" && hasValue) {
            kit::PhotoLibrary::shared().setLibraryFolder(fs::path(std::string(args[++i])));
        } else if (arg == "--save-dir" && hasValue) {
            uilib::Config::shared().setSaveFolderOverride(fs::path(std::string(args[++i])));
        } else if (arg == "--size" && hasValue) {
            const std::string_view text = args[++i];
            const auto x = text.find('x');
            int w = 0, h = 0;
            const bool parsed =
                x != std::string_view::npos &&
                std::from_chars(text.data(), text.data() + x, w).ec == std::errc() &&
                std::from_chars(text.data() + x + 1, text.data() + text.size(), h).ec ==
                    std::errc() &&
                w >= 200 && h >= 300 && w <= 8192 && h <= 8192;
            if (!parsed)
                return usageError(appUsage,
                                  "--size takes WIDTHxHEIGHT in points, at least 200x300");
            window.windowSize = {static_cast<double>(w), static_cast<double>(h)};
        } else {
            return usageError(appUsage, "unexpected argument " + std::string(arg));
        }
    }
    return kit::applicationMain(argc, argv, std::make_shared<AppDelegate>(), window);
}

} // namespace

int runCommandLine(int argc, char** argv) {
    std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
    if (args.empty() ||
        (args.front().starts_with("--") && args.front() != "--help" && args.front() != "--version"))
        return runApp(args, argc, argv);
    const std::string_view command = args.front();
    const std::vector<std::string_view> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(mainHelp, stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("prisel %s\n", PRISEL_VERSION);
        return 0;
    }
    if (command == "merge")
        return runMerge(rest);
    if (command == "demo")
        return runDemo(rest);
    return usageError(mainUsage, "unknown command " + std::string(command));
}

} // namespace prisel
