/*
 * Dispatches the prisel program's arguments. An empty argument list, or one that starts with a
 * long option other than --help and --version, goes to the window command. Help and version are
 * answered here, and merge, video and demo receive the arguments after their name. Before dispatch
 * it sets the application identity and the translation catalogues, so the messages and the help go
 * through the catalogues. Errors become exit statuses through usageError (2, with a usage line)
 * and failure (1); the three windowless commands install the crash reporter first only when the
 * caller asks.
 */
#include "app/CommandLine.h"

#include "Camera/CameraKeyMap.h"
#include "app/Commands.h"
#include "app/Identity.h"
#include "app/WindowSizes.h"
#include "kit/components/CrashReporter.h"
#include "kit/image/AssetBundle.h"
#include "kit/io/Translation.h"
#include "ui-library/EditViewController.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace prisel {

namespace {

// Shown under each usage error raised here. It is not passed through kit::tr, so the syntax reads
// the same in every language.
constexpr std::string_view mainUsage = "usage: prisel [--help] [--version] [<command> [<args>]]";

// The main help, in blocks that translators take one at a time. help2man turns it into the
// manual page at build time; its section headings ("Options:", "Environment:", "Files:") and
// two-column lists follow what help2man reads.
void printMainHelp() {
    std::fputs(kit::tr("Prisel, a trichrome camera: three exposures, one per colour pass (cyan, "
                       "magenta, yellow), merged into one photograph.\n"),
               stdout);
    // The command syntax lines are printed as they are, outside kit::tr, so only the explanations
    // beneath them are translated.
    std::fputs("\n  prisel [--camera CAMERA] [--library DIR] [--save-dir DIR] [--size WxH]\n"
               "         [--orientation ORIENTATION]\n",
               stdout);
    // Window sizes are in points and may be fractional; int() drops the fraction, so 390.7 by 844
    // prints as 390x844.
    const auto size = [](kit::Size points) {
        return std::to_string(int(points.width)) + "x" + std::to_string(int(points.height));
    };
    // Placeholders are filled after translation, so translators keep {default} and {minimum} in
    // their text and the numbers come from the window size constants.
    std::fputs(
        kit::substitute(
            kit::tr("      Open the camera window. --camera picks the camera: auto (a PipeWire\n"
                    "      camera, else the first webcam, else the built-in scene camera),\n"
                    "      pipewire (the first PipeWire camera) or pipewire:NAME (the node NAME),\n"
                    "      scene, or a device such as /dev/video0. --library is the photo library\n"
                    "      folder (default: the pictures folder); --save-dir is where the editor\n"
                    "      saves (default: Prisel in the pictures folder); --size is the window\n"
                    "      size in points (default {default}, at least {minimum}). A window that\n"
                    "      does not fit the screen is made smaller, keeping its shape.\n"
                    "      --orientation says how the phone is held (normal, left-up, right-up\n"
                    "      or bottom-up) in place of its accelerometer, which is read through\n"
                    "      iio-sensor-proxy when it is there.\n"),
            {{"default", size(defaultWindowSize)}, {"minimum", size(minimumWindowSize)}})
            .c_str(),
        stdout);
    std::fputs(kit::tr("\nCommands:\n"), stdout);
    std::fputs(
        "  prisel merge CYAN MAGENTA YELLOW -o OUT [--align] [--strip] [--quality N] [--force]\n",
        stdout);
    std::fputs(kit::tr("      Merge three exposures into one picture: red from CYAN, green from\n"
                       "      MAGENTA, blue from YELLOW. See `prisel merge --help`.\n"),
               stdout);
    std::fputs("  prisel video IN -o OUT [--delay SECONDS] [--force]\n", stdout);
    std::fputs(kit::tr("      Give a video the trichrome look: red from the frame 2 x SECONDS\n"
                       "      earlier, green from SECONDS earlier (default 0.5), blue from the\n"
                       "      frame itself; MP4 or WebM. See `prisel video --help`.\n"),
               stdout);
    std::fputs("  prisel demo --out DIR [--camera CAMERA] [--orientation ORIENTATION]\n", stdout);
    std::fputs(kit::tr("      Run the app without a display: three shutter taps with the scene\n"
                       "      camera, the merge, and the editor's Save into DIR, with a\n"
                       "      screenshot of each pass and of the editor.\n"),
               stdout);
    std::fputs(kit::tr("\nOptions:\n"
                       "  --help       show this text\n"
                       "  --version    show the version\n"),
               stdout);
    // The same lists the window's help overlay shows (F1).
    const auto printIndented = [](const std::string& lines) {
        // Splits at each newline and prints every line with a two-space indent. When no newline is
        // left, find returns npos and min clamps the end to the size. A trailing newline ends the
        // loop with start equal to the size, so "a", newline, "b", newline prints two lines and no
        // extra blank one.
        for (std::size_t start = 0; start < lines.size();) {
            const auto end = std::min(lines.find('\n', start), lines.size());
            std::printf("  %s\n", lines.substr(start, end - start).c_str());
            start = end + 1;
        }
    };
    std::fputs(kit::tr("\nKeys in the camera window:\n"), stdout);
    printIndented(cameraShortcutsText());
    std::fputs(kit::tr("\nKeys in the editor:\n"), stdout);
    printIndented(uilib::EditViewController::shortcutsText());
    std::fputs(
        kit::tr("\nEnvironment:\n"
                "  PRISEL_SCALE\n"
                "      Pixels per point of the window, from 0.5 to 4. It overrides GDK_SCALE,\n"
                "      which overrides the desktop's scale: the Wayland output's scale, or on\n"
                "      X11 the Xft.dpi resource divided by 96, to the nearest quarter.\n"
                "  PRISEL_RESOURCES\n"
                "      The folder of the app's pictures, colours and layouts (default:\n"
                "      share/prisel beside or above the program's folder).\n"
                "  XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_STATE_HOME\n"
                "      Where settings, the cache and crash reports go (default: ~/.config,\n"
                "      ~/.cache and ~/.local/state).\n"
                "  XDG_PICTURES_DIR\n"
                "      The pictures folder, as user-dirs.dirs in XDG_CONFIG_HOME sets it\n"
                "      (default: ~/Pictures).\n"
                "  WAYLAND_DISPLAY, DISPLAY\n"
                "      The display the window opens on: Wayland when WAYLAND_DISPLAY is\n"
                "      set, else X11.\n"
                "  LANGUAGE, LC_ALL, LC_MESSAGES, LANG\n"
                "      The language of the texts.\n"),
        stdout);
    std::fputs(
        kit::tr("\nFiles:\n"
                "  $XDG_CONFIG_HOME/prisel/settings.json\n"
                "      The settings, a JSON object that the settings screen writes. A key\n"
                "      left out keeps its default; a file that cannot be read is left as\n"
                "      it is, the defaults hold and changes are not saved. The keys:\n"
                "        darkTheme        true (default): the dark look; false: the light\n"
                "        saveFormat       \"jpeg\" (default) or \"png\": how the editor saves\n"
                "        alignPasses      true: the merge lines the magenta and yellow\n"
                "                         passes up with the cyan one (default false)\n"
                "        ghostOverlay     true: the last pass shows faintly over the\n"
                "                         live preview (default false)\n"
                "        startDelay       0 (default), 3 or 10: seconds from a press of\n"
                "                         the shutter to the first pass\n"
                "        captureInterval  0 (default), 0.5, 1 or 2: seconds between the\n"
                "                         passes of one press; 0 takes one pass a press\n"
                "  $XDG_CACHE_HOME/prisel/library.sqlite\n"
                "      The index cache of the photo library; rebuilt when missing.\n"
                "  $XDG_STATE_HOME/prisel/crashes/\n"
                "      Crash reports, one file each; nothing leaves the machine.\n"
                "  $XDG_PICTURES_DIR/Prisel/\n"
                "      The pictures the editor saves.\n"),
        stdout);
}

} // namespace

int usageError(std::string_view usage, const std::string& why) {
    // %.*s takes the length explicitly because a string_view need not end with a null character.
    std::fprintf(stderr, "prisel: %s\n%.*s\n", why.c_str(), static_cast<int>(usage.size()),
                 usage.data());
    return 2;
}

int failure(const std::string& message) {
    // Unlike usageError, prints no usage line and returns 1.
    std::fprintf(stderr, "prisel: %s\n", message.c_str());
    return 1;
}

// One shared text for a bad --orientation value, so callers that take the option can report it in
// the same words.
std::string orientationProblem() {
    return kit::tr("--orientation takes normal, left-up, right-up or bottom-up");
}

int runCommandLine(int argc, char** argv, CrashReporting crashReporting) {
    kit::setApplicationIdentity(identity());
    // The catalogues lie beside the resource folder (share/locale beside share/prisel), in the
    // build tree as when installed.
    kit::setUpTranslations(kit::localeFolderBeside(kit::AssetBundle::main()->folder()));
    // Drops the program name. min(argc, 1) keeps an argc of 0 from reaching past the end and gives
    // an empty list instead.
    const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
    // Anything that is not a command goes to the window. "prisel" and "prisel --camera scene" open
    // it, and an unknown long option such as "--bogus" is left for the window command to judge. A
    // single-dash argument other than -h is not matched here and becomes an unknown command. The
    // window command also gets argc and argv unchanged.
    if (args.empty() ||
        (args.front().starts_with("--") && args.front() != "--help" && args.front() != "--version"))
        return runWindowCommand(args, argc, argv);
    const std::string_view command = args.front();
    const std::span<const std::string_view> rest = std::span(args).subspan(1);
    // Arguments after a help request are ignored, whereas --version, below, refuses them with a
    // usage error.
    if (command == "--help" || command == "-h" || command == "help") {
        printMainHelp();
        return 0;
    }
    if (command == "--version") {
        if (!rest.empty())
            return usageError(
                mainUsage, kit::substitute(kit::tr("--version takes no arguments, not {argument}"),
                                           {{"argument", std::string(rest.front())}}));
        // The version comes from PRISEL_VERSION, the same value the crash reporter is given below.
        std::printf("prisel %s\n", PRISEL_VERSION);
        return 0;
    }
    // Only these three commands install it here, and only when asked; runWindowCommand is not
    // covered by this step.
    if ((command == "merge" || command == "video" || command == "demo") &&
        crashReporting == CrashReporting::on) {
        kit::CrashReporter::setProgramVersion(PRISEL_VERSION);
        kit::CrashReporter::configure();
    }
    if (command == "merge")
        return runMergeCommand(rest);
    if (command == "video")
        return runVideoCommand(rest);
    if (command == "demo")
        return runDemoCommand(rest);
    // Any other first argument, such as "prisel foo" or "prisel -x", ends here with exit status 2.
    return usageError(mainUsage, kit::substitute(kit::tr("unknown command {command}"),
                                                 {{"command", std::string(command)}}));
}

} // namespace prisel
