#include "app/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "camera-library/CameraImpl.h"
#include "composite/PriselModelImpl.h"
#include "device/MockCamera.h"
#include "kit/dispatch/Clock.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ImageCodec.h"
#include "kit/io/FileIO.h"

namespace prisel {

namespace {

namespace fs = std::filesystem;

constexpr const char* mainUsage = "usage: prisel [--help] [--version] <command> [<args>]";
constexpr const char* mergeUsage =
    "usage: prisel merge CYAN MAGENTA YELLOW -o OUT [--quality N] [--force]";
constexpr const char* demoUsage = "usage: prisel demo --out DIR [--camera auto|scene|DEVICE]";

constexpr const char* mainHelp = R"(Prisel, a trichrome camera.

Commands:
  prisel merge CYAN MAGENTA YELLOW -o OUT [--quality N] [--force]
      Merge three exposures into one picture: red from CYAN, green from MAGENTA,
      blue from YELLOW. See `prisel merge --help`.
  prisel demo --out DIR [--camera auto|scene|DEVICE]
      Take three frames with the simulated camera (or, with --camera, with the
      webcam or the built-in scene camera), merge them and write the picture
      into DIR.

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
    if (ext == ".png") return kit::ImageFormat::png;
    if (ext == ".jpg" || ext == ".jpeg") return kit::ImageFormat::jpeg;
    return std::nullopt;
}

kit::Result<std::vector<std::uint8_t>> encode(const kit::Image& image, kit::ImageFormat format,
                                              int quality) {
    if (format == kit::ImageFormat::png) return kit::encodePng(image);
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
    model->mergeImages([&merged](std::optional<kit::Image> image) { merged.set_value(std::move(image)); });
    return result.get();
}

kit::Result<kit::Image> decodeUpright(const fs::path& path) {
    auto decoded = kit::decodeImageFile(path);
    if (!decoded) return decoded.error();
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
            if (i + 1 >= args.size()) return std::nullopt;
            (void)name;
            return args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(mergeHelp, stdout);
            std::printf("\n%s\n", mergeUsage);
            return 0;
        } else if (arg == "-o" || arg == "--output") {
            auto value = takeValue(arg);
            if (!value || value->empty()) return usageError(mergeUsage, "-o needs a file name");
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
    if (inputs.size() != 3) return usageError(mergeUsage, "merge needs exactly three pictures");
    if (!output) return usageError(mergeUsage, "merge needs -o OUT");
    const auto format = formatForPath(*output);
    if (!format) return usageError(mergeUsage, "OUT must end in .png, .jpg or .jpeg");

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
        if (!decoded->ok()) return failure(decoded->error().message);

    auto merged = mergeThroughModel(std::move(cyan).value(), std::move(magenta).value(),
                                    std::move(yellow).value());
    if (!merged) return failure("the three pictures could not be merged");

    auto bytes = encode(*merged, *format, quality);
    merged.reset();
    if (!bytes) return failure(output->string() + ": " + bytes.error().message);
    auto written = kit::writeFileAtomically(
        *output, bytes.value(), force ? kit::ExistingFile::replace : kit::ExistingFile::keep);
    if (!written) return failure(written.error().message);
    return 0;
}

// Three frames from CameraImpl, a second apart: the scene camera follows a clock of its own
// that is moved on between the captures, so no second passes; a webcam takes what it sees.
// Empty when a frame did not come, with the reason in `why`.
std::vector<kit::Image> captureWithCamera(const camlib::SourceChoice& choice, std::string& why) {
    camlib::CameraImpl::setSourceChoice(choice);
    camlib::CameraImpl::Options options;
    options.choice = choice;
    auto clock = std::make_shared<kit::ManualClock>(1000.0);
    options.sceneClock = clock;
    auto camera = std::make_shared<camlib::CameraImpl>(options);
    camera->startCamera();
    std::vector<kit::Image> frames;
    for (int pass = 0; pass < 3; ++pass) {
        clock->set(1000 + pass);
        bool done = false;
        camera->capture([&](std::optional<kit::Image> frame) {
            done = true;
            if (frame) frames.push_back(std::move(*frame));
        });
        kit::DispatchQueue::main().runUntil([&] { return done; });
        if (frames.size() != static_cast<std::size_t>(pass) + 1) break;
    }
    camera->stopCamera();
    kit::DispatchQueue::main().drain();
    if (frames.size() == 3) return frames;
    why = camera->availability().detail;
    return {};
}

int runDemo(const std::vector<std::string_view>& args) {
    std::optional<fs::path> outDir;
    std::optional<camlib::SourceChoice> camera;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::printf("Take three frames with the simulated camera, merge them and write the\n"
                        "picture into DIR, printing its path. --camera takes them a second\n"
                        "apart with a real camera instead: auto (the first webcam, else the\n"
                        "built-in scene), scene, or a device such as /dev/video0.\n\n%s\n",
                        demoUsage);
            return 0;
        }
        if (args[i] == "--out" && i + 1 < args.size() && !args[i + 1].empty()) {
            outDir = fs::path(std::string(args[++i]));
        } else if (args[i] == "--camera" && i + 1 < args.size()) {
            camera = camlib::SourceChoice::parse(args[++i]);
            if (!camera)
                return usageError(demoUsage, "--camera takes auto, scene or a device path");
        } else {
            return usageError(demoUsage, "unexpected argument " + std::string(args[i]));
        }
    }
    if (!outDir) return usageError(demoUsage, "demo needs --out DIR");

    std::error_code ec;
    fs::create_directories(*outDir, ec);
    if (ec) return failure(outDir->string() + ": cannot create the folder: " + ec.message());

    std::vector<kit::Image> frames;
    if (camera) {
        std::string why;
        frames = captureWithCamera(*camera, why);
        if (frames.empty())
            return failure("the camera delivered no picture" + (why.empty() ? "" : ": " + why));
    } else {
        MockCamera simulated;
        for (int pass = 0; pass < 3; ++pass) {
            simulated.capture([&frames](std::optional<kit::Image> frame) {
                if (frame) frames.push_back(std::move(*frame));
            });
        }
        if (frames.size() != 3) return failure("the simulated camera delivered no picture");
    }
    auto merged = mergeThroughModel(frames[0], frames[1], frames[2]);
    frames.clear();
    if (!merged) return failure("the three frames could not be merged");

    const fs::path out = *outDir / "prisel-demo.png";
    auto bytes = kit::encodePng(*merged);
    if (!bytes) return failure(out.string() + ": " + bytes.error().message);
    auto written = kit::writeFileAtomically(out, bytes.value(), kit::ExistingFile::replace);
    if (!written) return failure(written.error().message);
    std::printf("%s\n", out.c_str());
    return 0;
}

} // namespace

int runCommandLine(int argc, char** argv) {
    std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
    if (args.empty()) return usageError(mainUsage, "no command given");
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
    if (command == "merge") return runMerge(rest);
    if (command == "demo") return runDemo(rest);
    return usageError(mainUsage, "unknown command " + std::string(command));
}

} // namespace prisel
