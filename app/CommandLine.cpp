#include "app/CommandLine.h"

#include "app/Commands.h"
#include "app/Identity.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace prisel {

namespace {

constexpr std::string_view mainUsage = "usage: prisel [--help] [--version] [<command> [<args>]]";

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

} // namespace

int usageError(std::string_view usage, const std::string& why) {
    std::fprintf(stderr, "prisel: %s\n%.*s\n", why.c_str(), static_cast<int>(usage.size()),
                 usage.data());
    return 2;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "prisel: %s\n", message.c_str());
    return 1;
}

int runCommandLine(int argc, char** argv) {
    kit::setApplicationIdentity(identity());
    const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
    if (args.empty() ||
        (args.front().starts_with("--") && args.front() != "--help" && args.front() != "--version"))
        return runWindowCommand(args, argc, argv);
    const std::string_view command = args.front();
    const std::span<const std::string_view> rest = std::span(args).subspan(1);
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(mainHelp, stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("prisel %s\n", PRISEL_VERSION);
        return 0;
    }
    if (command == "merge")
        return runMergeCommand(rest);
    if (command == "demo")
        return runDemoCommand(rest);
    return usageError(mainUsage, "unknown command " + std::string(command));
}

} // namespace prisel
