/*
 * Runs the built program under a virtual X server and checks what a user would see: three shots
 * and a Save yield one JPEG, SIGTERM and SIGINT quit cleanly, and with no display the program
 * reports it and exits with 1. measureTargets lays out the camera screen and the editor offscreen
 * at 390 x 844 points and one pixel per point to find where the shutter and Save sit. The tests
 * then click those points in the real window with xdotool. Environment overrides send config,
 * cache and state into a temporary folder for each run.
 */
#include "Camera/CameraViewController.h"
#include "camera-library/Lens.h"
#include "camera-library/Scene.h"
#include "kit/image/ImageCodec.h"
#include "kit/platform/OffscreenBackend.h"
#include "kit/ui/Button.h"
#include "kit/ui/Window.h"
#include "tests/Camera/ScreenDoubles.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"
#include "ui-library/EditViewController.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Where the shutter and the editor's Save button sit in a window of the app's default size
// at one pixel per point: the same layout, measured in process.
struct Targets {
    kit::Point shutter;
    kit::Point save;
};

Targets measureTargets() {
    // The size and scale 1.0 must match the app's default window and the PRISEL_SCALE of 1 set in
    // the test, or the measured points miss the real buttons.
    kit::OffscreenBackend backend({{390, 844}, 1.0, 1000});
    auto camera = std::make_shared<testsupport::RecordingCamera>();
    auto screen = prisel::CameraViewController::create(
        {camera, nullptr, nullptr, std::make_shared<testsupport::RecordingModel>(), nullptr, {}});
    auto window = kit::Window::create({0, 0, 390, 844});
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    // Settling runs layout before the centre is read, so the shutter's position is that of a
    // laid-out view.
    backend.settle();
    Targets targets{screen->shutterButton->centerInWindow(), {}};
    auto editor = uilib::EditViewController::create(testsupport::RecordingCamera::blankFrame(),
                                                    uilib::EditViewController::SourceType::camera);
    // Presented without animation and settled again, so the Save button's centre is taken where
    // the shown editor puts it.
    screen->present(editor, false);
    backend.settle();
    targets.save = editor->saveButton()->centerInWindow();
    return targets;
}

// Gives -1 when the tool cannot start, otherwise whatever wait reports after at most the given
// seconds.
int runTool(const std::vector<std::string>& args, double seconds = 20) {
    testsupport::ChildProcess tool;
    if (!tool.start(args))
        return -1;
    return tool.wait(seconds);
}

// Only regular files whose names begin with "Prisel_" count: rfind at position 0 is a prefix test.
// The error_code overload does not throw, so a folder that does not yet exist gives an empty list.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file() && entry.path().filename().string().rfind("Prisel_", 0) == 0)
            files.push_back(entry.path());
    return files;
}

} // namespace

// The real program in a real X server: three shutter presses (two clicks and a volume key) a
// second apart with the scene camera, then Save in the editor. The saved picture keeps the
// colour of the still backdrop and shows the moving subjects as coloured copies.
TEST(EndToEnd, ClicksTakeSaveAndShowATrichromePictureUnderXvfb) {
    testsupport::XvfbServer xvfb;
    const auto xdotool = testsupport::findProgram("xdotool");
    if (!xdotool || !xvfb.start("1024x1024x24"))
        GTEST_SKIP() << "Xvfb or xdotool not available";
    const Targets targets = measureTargets();

    testsupport::TempDir temp;
    const fs::path saved = temp / "saved";
    fs::create_directories(temp / "library");
    // One pixel per point in the real window, the same scale at which measureTargets measured.
    testsupport::ScopedEnvironment scale("PRISEL_SCALE", "1");
    testsupport::ScopedEnvironment config("XDG_CONFIG_HOME", (temp / "config").string());
    testsupport::ScopedEnvironment cache("XDG_CACHE_HOME", (temp / "cache").string());
    testsupport::ScopedEnvironment state("XDG_STATE_HOME", (temp / "state").string());

    testsupport::ChildProcess app;
    ASSERT_TRUE(app.start({PRISEL_BINARY, "--camera", "scene", "--library",
                           (temp / "library").string(), "--save-dir", saved.string()}));
    // Coordinates are truncated to whole pixels, the form xdotool takes.
    const auto at = [](kit::Point p) {
        return std::vector<std::string>{std::to_string(static_cast<int>(p.x)),
                                        std::to_string(static_cast<int>(p.y))};
    };
    const auto click = [&](kit::Point p) {
        const auto xy = at(p);
        // search --sync waits for a visible window named Prisel, and --window %1 makes the move
        // relative to the first match, so the in-window points apply as measured.
        return runTool({*xdotool, "search", "--sync", "--onlyvisible", "--name", "Prisel",
                        "mousemove", "--sync", "--window", "%1", xy[0], xy[1], "click", "1"},
                       30);
    };
    ASSERT_EQ(click(targets.shutter), 0) << "the window did not appear or xdotool failed";
    // Presses about a second apart, as the test expects for the three shots; the third press is
    // the volume key sent to the focused window.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(click(targets.shutter), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(runTool({*xdotool, "search", "--sync", "--onlyvisible", "--name", "Prisel",
                       "windowfocus", "--sync", "%1", "key", "XF86AudioRaiseVolume"}),
              0);

    // The editor opens once the merge is done; Save until a picture appears.
    std::vector<fs::path> pictures;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Each round waits, clicks Save only if no picture has appeared yet, then looks again; the
    // loop ends at the first picture or after 60 seconds.
    while (pictures.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        pictures = filesIn(saved);
        if (pictures.empty())
            click(targets.save);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        pictures = filesIn(saved);
    }
    app.stop();
    // Exactly one file: more than one means Save was taken twice.
    ASSERT_EQ(pictures.size(), 1u) << "no picture was saved";
    EXPECT_EQ(pictures[0].extension(), ".jpg");

    auto decoded = kit::decodeImageFile(pictures[0]);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    const kit::Image& picture = decoded.value();
    ASSERT_EQ(picture.pixelSize(), (kit::PixelSize{1536, 2048}));
    // The backdrop is rendered through the same wide-lens viewport and at the same size as the
    // picture, so pixels compare one to one.
    const kit::Rect viewport = camlib::Scene::viewport(camlib::Lens::wide, {1536, 2048});
    const kit::Image backdrop =
        camlib::Scene::backCamera().renderBackdrop({1536, 2048}, viewport).value();
    long same = 0, coloured = 0, samples = 0;
    // Every fourth pixel in each direction: 384 x 512 = 196,608 samples.
    for (int y = 0; y < 2048; y += 4)
        for (int x = 0; x < 1536; x += 4, ++samples) {
            const std::uint32_t p = picture.pixel(x, y), q = backdrop.pixel(x, y);
            int largest = 0;
            // The largest difference over the blue, green and red bytes of the two pixels decides
            // how close they are.
            for (int shift : {0, 8, 16})
                largest = std::max(largest, std::abs(static_cast<int>((p >> shift) & 0xff) -
                                                     static_cast<int>((q >> shift) & 0xff)));
            same += largest <= 16; // JPEG at quality 92
            coloured += largest > 60;
        }
    // More than 60% of the samples, about 117,965 of 196,608, must match the backdrop within 16.
    EXPECT_GT(same, samples * 6 / 10) << "the still backdrop lost its colour";
    // More than one sample in 200, that is over 983, must differ by more than 60 in some channel.
    EXPECT_GT(coloured, samples / 200) << "no moving subject left a coloured copy";
}

TEST(EndToEnd, SigtermAndSigintQuitTheWindowAsClosingItDoes) {
    testsupport::XvfbServer xvfb;
    const auto xdotool = testsupport::findProgram("xdotool");
    if (!xdotool || !xvfb.start("1024x1024x24"))
        GTEST_SKIP() << "Xvfb or xdotool not available";
    testsupport::TempDir temp;
    fs::create_directories(temp / "library");
    testsupport::ScopedEnvironment config("XDG_CONFIG_HOME", (temp / "config").string());
    testsupport::ScopedEnvironment cache("XDG_CACHE_HOME", (temp / "cache").string());
    testsupport::ScopedEnvironment state("XDG_STATE_HOME", (temp / "state").string());
    for (const int signal : {SIGTERM, SIGINT}) {
        testsupport::ChildProcess app;
        ASSERT_TRUE(
            app.start({PRISEL_BINARY, "--camera", "scene", "--library", (temp / "library").string(),
                       "--save-dir", (temp / "saved").string()}));
        // xdotool fails with BadWindow when a window it listed goes away before it asks about
        // it, as can happen while the window comes up: such a search is asked again.
        const auto windowShows = [&] {
            // Up to three searches, so one BadWindow failure does not fail the test.
            for (int tries = 0; tries < 3; ++tries)
                if (runTool({*xdotool, "search", "--sync", "--onlyvisible", "--name", "Prisel"},
                            30) == 0)
                    return true;
            return false;
        };
        ASSERT_TRUE(windowShows()) << "the window did not appear";
        ASSERT_TRUE(app.signal(signal));
        // Status 0 is the same status a quit by closing the window gives; each signal runs with a
        // fresh process.
        EXPECT_EQ(app.wait(30), 0) << "signal " << signal << " did not end the run as a quit";
    }
}

TEST(EndToEnd, WithoutADisplayTheAppSaysSoInOneLineAndExitsWithOne) {
    testsupport::TempDir temp;
    // With both display variables empty and SDL forced to X11, there is no display the app can
    // open.
    testsupport::ScopedEnvironment display("DISPLAY", "");
    testsupport::ScopedEnvironment wayland("WAYLAND_DISPLAY", "");
    testsupport::ScopedEnvironment driver("SDL_VIDEODRIVER", "x11");
    testsupport::ScopedEnvironment state("XDG_STATE_HOME", (temp / "state").string());
    const fs::path err = temp / "stderr.txt";
    testsupport::ChildProcess app;
    // exec replaces the shell, so wait sees the app's own exit status, while its stderr goes to
    // the file.
    ASSERT_TRUE(app.start(
        {"/bin/sh", "-c",
         std::string("exec '") + PRISEL_BINARY + "' --camera scene 2>'" + err.string() + "'"}));
    EXPECT_EQ(app.wait(30), 1);
    std::ifstream in(err);
    std::string line, extra;
    std::getline(in, line);
    EXPECT_NE(line.find("prisel"), std::string::npos) << line;
    EXPECT_NE(line.find("display"), std::string::npos) << line;
    // A second getline must fail, which proves the message is a single line.
    EXPECT_FALSE(std::getline(in, extra)) << "more than one line: " << extra;
    // The crash reporter was ready before the window was asked for.
    EXPECT_TRUE(fs::is_directory(temp / "state" / "prisel" / "crashes"));
}
