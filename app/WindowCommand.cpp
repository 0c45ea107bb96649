// `prisel [--camera ...] [--library DIR] [--save-dir DIR] [--size WxH] [--orientation ...]`:
// the camera window.

#include "app/AppDelegate.h"
#include "app/ArgumentParser.h"
#include "app/Commands.h"
#include "app/WindowSizes.h"
#include "camera-library/CameraImpl.h"
#include "kit/components/CrashReporter.h"
#include "kit/io/Translation.h"
#include "kit/photos/PhotoLibrary.h"
#include "kit/platform/ApplicationMain.h"
#include "kit/platform/SdlBackend.h"
#include "kit/ui/Device.h"
#include "ui-library/Config.h"

#include <charconv>
#include <filesystem>
#include <memory>
#include <system_error>

namespace prisel {

namespace {

// Given to usageError for any argument mistake of the window command.
constexpr std::string_view usage =
    "usage: prisel [--camera CAMERA] [--library DIR] [--save-dir DIR] "
    "[--size WxH] [--orientation ORIENTATION]";

// "WIDTHxHEIGHT" in points, within what a window can be.
std::optional<kit::Size> parseWindowSize(std::string_view text) {
    // Only the first 'x' splits the text. An empty or non-numeric part fails. from_chars need not
    // reach each part's end, so trailing text after a number is not checked.
    const auto x = text.find('x');
    int width = 0, height = 0;
    const bool parsed =
        x != std::string_view::npos &&
        std::from_chars(text.data(), text.data() + x, width).ec == std::errc() &&
        std::from_chars(text.data() + x + 1, text.data() + text.size(), height).ec == std::errc() &&
        width >= minimumWindowSize.width && height >= minimumWindowSize.height && width <= 8192 &&
        height <= 8192;
    if (!parsed)
        return std::nullopt;
    return kit::Size{static_cast<double>(width), static_cast<double>(height)};
}

} // namespace

int runWindowCommand(std::span<const std::string_view> arguments, int argc, char** argv) {
    kit::SdlBackend::Options window;
    window.windowSize = defaultWindowSize;
    window.minimumSize = minimumWindowSize;
    ArgumentParser parser;
    // Each callback returns whether its value was taken, and it applies an accepted value to
    // shared state at once, during parsing.
    parser.option({"--camera"},
                  kit::tr("--camera takes auto, scene, pipewire, pipewire:NAME or a device path"),
                  [](std::string_view value) {
                      const auto choice = camlib::SourceChoice::parse(value);
                      // Only a value that SourceChoice::parse accepts changes the camera's source.
                      if (choice)
                          camlib::CameraImpl::setSourceChoice(*choice);
                      return choice.has_value();
                  });
    parser.option({"--library"}, kit::tr("--library needs a folder"), [](std::string_view value) {
        kit::PhotoLibrary::shared().setLibraryFolder(std::filesystem::path(value));
        return true;
    });
    parser.option({"--save-dir"}, kit::tr("--save-dir needs a folder"), [](std::string_view value) {
        uilib::Config::shared().setSaveFolderOverride(std::filesystem::path(value));
        return true;
    });
    // Built from minimumWindowSize, so the message names the real lower bound, "240x400".
    const std::string sizeProblem =
        kit::substitute(kit::tr("--size takes WIDTHxHEIGHT in points, at least {minimum}"),
                        {{"minimum", std::to_string(int(minimumWindowSize.width)) + "x" +
                                         std::to_string(int(minimumWindowSize.height))}});
    // window is captured by reference. Parsing ends before applicationMain, so the chosen size is
    // in place when the window opens.
    parser.option({"--size"}, sizeProblem, [&window](std::string_view value) {
        const auto size = parseWindowSize(value);
        if (size)
            window.windowSize = *size;
        return size.has_value();
    });
    parser.option({"--orientation"}, orientationProblem(), [](std::string_view value) {
        const auto orientation = kit::deviceOrientationNamed(value);
        if (orientation)
            kit::Device::current().setOrientationOverride(*orientation);
        return orientation.has_value();
    });
    // Any outcome but parsed counts as an error here, and the window is never opened.
    if (parser.parse(arguments) != ArgumentParser::Outcome::parsed)
        return usageError(usage, parser.problem());
    // Crashes while the window opens (inside the display's libraries) are reported too. The
    // delegate configures the reporter again at launch, which changes nothing.
    kit::CrashReporter::configure();
    // argc and argv are passed on unchanged; the delegate is held by a shared pointer.
    return kit::applicationMain(argc, argv, std::make_shared<AppDelegate>(), window);
}

} // namespace prisel
