/*
 * Exercises the SDL platform backend from key translation through to real windows. It covers
 * translating SDL key events, the errors create() gives when no display answers, and windows under
 * Xvfb or a headless Weston compositor. Each window test starts its own server for the test's
 * span, creates a backend and runs its loop with a delegate until a quit or a watchdog timer ends
 * it. It then checks the captured frame, the scale and frame the backend chose, and window
 * properties read back from X11. Frame capture has to be switched on before run() for
 * capturedFrame() to hold anything, and each watchdog is invalidated once run() returns.
 */
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/PixelBuffer.h"
#include "kit/platform/SdlBackend.h"
#include "kit/platform/SdlKeys.h"
#include "kit/platform/VolumeButtonObserver.h"
#include "kit/ui/Application.h"
#include "kit/ui/Button.h"
#include "kit/ui/NotificationCenter.h"
#include "kit/ui/Screen.h"
#include "kit/ui/Timer.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "tests/kit/platform/X11WindowRecord.h"
#include "tests/support/Pixels.h"
#include "tests/support/RunProgram.h"
#include "tests/support/SanitizerLimits.h"
#include "tests/support/ScopedApplicationIdentity.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/WestonServer.h"
#include "tests/support/XvfbServer.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace kit;
using testsupport::findProgram;
using testsupport::rgb;

namespace {

// Builds the interface the Xvfb test clicks: a red root, a green 100 x 50 button whose tap counts
// in taps and turns it blue, and a 60 x 60 view with a rounded white border. The key handler
// records each key and, on space, schedules the quit, so backend must be set before run().
// activations counts did-become-active notifications through the token kept in observer.
class ClickDelegate final : public ApplicationDelegate {
  public:
    std::shared_ptr<Window> window;
    std::shared_ptr<Button> button;
    SdlBackend* backend = nullptr;
    int taps = 0;
    std::vector<Key> keys;
    std::atomic<int> activations = 0;
    NotificationCenter::Token observer = 0;

    // Removing the observer here keeps the notification closure, which captures this, from running
    // after the delegate is gone.
    ~ClickDelegate() override { NotificationCenter::defaultCenter().removeObserver(observer); }

    bool didFinishLaunching(const std::optional<LaunchOptions>&) override {
        window = Window::create(Screen::main().bounds());
        auto root = std::make_shared<ViewController>();
        window->setRootViewController(root);
        root->view()->setBackgroundColor(Color{1, 0, 0, 1});
        // Its centre, 50 + 50 by 100 + 25, is the 100, 125 that xdotool clicks, and x 160 lies
        // right of it on the red root.
        button = Button::create({50, 100, 100, 50});
        button->setBackgroundColor(Color{0, 1, 0, 1});
        button->addAction(ControlEvent::touchUpInside, [this](Control&) {
            ++taps;
            button->setBackgroundColor(Color{0, 0, 1, 1});
        });
        window->setKeyHandler([this](const KeyEvent& key) {
            keys.push_back(key.key);
            // Space comes last: quit after the next turn has drawn the latest look.
            if (key.key == Key::space)
                DispatchQueue::main().async([this] { backend->quit(); });
            return true;
        });
        button->setTitle("OK");
        button->setTitleColor(Color::white());
        root->view()->addSubview(button);
        // The Xvfb test reads the top border at 50, 201, and the corner pixel at 20, 200, which
        // the 12 radius leaves showing the red root.
        auto framed = View::create({20, 200, 60, 60});
        framed->layer().setCornerRadius(12);
        framed->layer().setBorderWidth(3);
        framed->layer().setBorderColor(Color::white());
        root->view()->addSubview(framed);
        observer = NotificationCenter::defaultCenter().addObserver(
            Application::didBecomeActiveNotification,
            [this](const Notification&) { ++activations; });
        window->makeKeyAndVisible();
        return true;
    }
};

// A window in one colour that ends the loop after its first frame.
class OneFrameDelegate final : public ApplicationDelegate {
  public:
    std::shared_ptr<Window> window;
    SdlBackend* backend = nullptr;

    bool didFinishLaunching(const std::optional<LaunchOptions>&) override {
        window = Window::create(Screen::main().bounds());
        auto root = std::make_shared<ViewController>();
        window->setRootViewController(root);
        // Read back as rgb(0, 128, 255): 0.5 of 255 is 127.5, which the frame shows as 128.
        root->view()->setBackgroundColor(Color{0, 0.5, 1, 1});
        window->makeKeyAndVisible();
        // Runs on the loop's first turn, which still draws before it ends.
        DispatchQueue::main().async([this] { backend->quit(); });
        return true;
    }
};

// Runs the loop for one frame; the frame as the window shows it.
Image runOneFrame(SdlBackend& backend) {
    // Capture must be on before run() so that capturedFrame() afterwards holds the frame the
    // window showed.
    backend.setCapturesFrames(true);
    auto delegate = std::make_shared<OneFrameDelegate>();
    delegate->backend = &backend;
    // Ends the run should the delegate's quit never execute; invalidating it afterwards keeps it
    // from firing into a later run on the same backend.
    auto watchdog = Timer::scheduled(30, false, [&](Timer&) { backend.quit(); });
    EXPECT_EQ(backend.run(delegate), 0);
    watchdog->invalidate();
    return backend.capturedFrame();
}

// A 2 x 1 icon: opaque red, then white at half opacity (premultiplied, as our images are).
Image twoPixelIcon() {
    auto buffer = PixelBuffer::allocate({2, 1}, PixelBuffer::Fill::uninitialized);
    buffer->data()[0] = 0xffff0000;
    // Alpha 0x80 with each colour at 0x80 is white times one half; the X11 icon check expects it
    // back as 0x80ffffff.
    buffer->data()[1] = 0x80808080;
    return Image(std::move(*buffer), 1);
}

// Merges an Xft.dpi resource into the running X server's resource database with xrdb; -nocpp skips
// the C preprocessor pass. The file lives in a temp directory that outlasts the xrdb run, and the
// result is true only on exit status 0.
bool loadXftDpi(const std::string& dpi) {
    testsupport::TempDir temp;
    std::ofstream(temp / "resources") << "Xft.dpi: " << dpi << "\n";
    return testsupport::runProgram({"xrdb", "-nocpp", "-merge", (temp / "resources").string()})
               .status == 0;
}

} // namespace

// Keypad plus and minus must arrive as plain characters without shift. A shifted key keeps its
// unshifted character with shift set as a modifier, so Shift with equals gives '=' and shift true,
// not '+'. Tab stays a named key with character 0.
TEST(SdlKeys, TheKeypadsPlusAndMinusAreTheCharactersAndShiftStaysAModifier) {
    struct Case {
        SDL_Keycode code;
        Uint16 mod;
        kit::Key key;
        char32_t character;
        bool shift;
    };
    const Case cases[] = {
        {SDLK_KP_PLUS, KMOD_NONE, kit::Key::character, U'+', false},
        {SDLK_KP_MINUS, KMOD_NONE, kit::Key::character, U'-', false},
        {SDLK_EQUALS, KMOD_LSHIFT, kit::Key::character, U'=', true},
        {SDLK_MINUS, KMOD_NONE, kit::Key::character, U'-', false},
        {SDLK_TAB, KMOD_RSHIFT, kit::Key::tab, 0, true},
    };
    for (const auto& c : cases) {
        // Zero-initialised so that only the type, the symbol and the modifiers vary between cases.
        SDL_KeyboardEvent e{};
        e.type = SDL_KEYDOWN;
        e.keysym.sym = c.code;
        e.keysym.mod = c.mod;
        const auto key = kit::keyEventFromSdl(e);
        ASSERT_TRUE(key) << c.code;
        EXPECT_EQ(key->key, c.key) << c.code;
        EXPECT_EQ(key->character, c.character) << c.code;
        EXPECT_EQ(key->shift, c.shift) << c.code;
    }
}

TEST(SdlBackend, WithoutADisplayCreatingTheWindowGivesAClearError) {
    testsupport::ScopedEnvironment display("DISPLAY", std::nullopt);
    testsupport::ScopedEnvironment wayland("WAYLAND_DISPLAY", std::nullopt);
    // Asked for the desktop drivers, or left to choose (when it would fall back to a driver
    // that draws nowhere and the window would never be seen).
    for (const std::optional<std::string>& driver :
         {std::optional<std::string>("x11,wayland"), std::optional<std::string>()}) {
        testsupport::ScopedEnvironment chosen("SDL_VIDEODRIVER", driver);
        auto backend = SdlBackend::create();
        ASSERT_FALSE(backend.ok());
        EXPECT_NE(backend.error().message.find("no display"), std::string::npos)
            << backend.error().message;
    }
}

// Each case points one display variable at a display that cannot answer and expects the error to
// name that display and its kind.
TEST(SdlBackend, ADisplayThatDoesNotAnswerIsNamedInTheError) {
    // An X11 display number no server holds (it would keep a lock file), and a Wayland socket
    // name nothing listens on.
    int number = 97;
    // Walks down from 97 to the first number without an X lock file, stopping at 40; with locks
    // for 97 and 96 it would use :95.
    while (number > 40 && std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
        --number;
    const std::string x11 = ":" + std::to_string(number);
    const std::string wayland = "prisel-test-no-such-display";
    struct Case {
        std::optional<std::string> display;
        std::optional<std::string> waylandDisplay;
        std::string named;
    };
    const Case cases[] = {
        {x11, std::nullopt, "the X11 display " + x11},
        {std::nullopt, wayland, "the Wayland display " + wayland},
    };
    // SDL_VIDEODRIVER is unset so create() chooses the driver itself; XDG_RUNTIME_DIR points at an
    // empty temp dir, so no Wayland socket of that name is found there.
    testsupport::ScopedEnvironment chosen("SDL_VIDEODRIVER", std::nullopt);
    testsupport::TempDir runtime;
    testsupport::ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", runtime.path().string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        testsupport::ScopedEnvironment display("DISPLAY", c.display);
        testsupport::ScopedEnvironment waylandDisplay("WAYLAND_DISPLAY", c.waylandDisplay);
        auto backend = SdlBackend::create();
        ASSERT_FALSE(backend.ok());
        EXPECT_NE(backend.error().message.find(c.named), std::string::npos)
            << backend.error().message;
    }
}

// Drives a real X11 window: xdotool clicks the button, then presses volume-up and space. The test
// expects one tap, the volume key taken by the observer rather than the window, a focus
// activation, and a captured frame with the button turned blue.
TEST(SdlBackend, RealWindowUnderXvfbTakesClicksAndKeysAndShowsTheNewLook) {
    // The server points DISPLAY (and SDL) at itself until the test ends.
    testsupport::XvfbServer xvfb;
    if (!findProgram("xdotool") || !xvfb.start("640x480x24"))
        GTEST_SKIP() << "Xvfb or xdotool not available";

    // At scale 1.0 frame pixels match point coordinates, as the 200 x 300 frame check shows, and
    // xdotool finds the window by the kit-sdl-test name.
    auto created = SdlBackend::create({{200, 300}, std::nullopt, "kit-sdl-test", 1.0, {}});
    ASSERT_TRUE(created.ok()) << created.error().message;
    auto& backend = *created.value();
    backend.setCapturesFrames(true);
    const auto windowId = backend.x11WindowId();
    ASSERT_TRUE(windowId);

    auto delegate = std::make_shared<ClickDelegate>();
    delegate->backend = &backend;
    // However the click goes, the run ends within bounded time.
    auto watchdog = Timer::scheduled(30, false, [&](Timer&) { backend.quit(); });

    auto volume = VolumeButtonObserver::create();
    int volumeUps = 0;
    volume->setVolumeUpCallback([&] { ++volumeUps; });
    // Started with true, the observer consumes volume presses, which is why only space reaches the
    // window's key handler.
    volume->start(true);

    // Click the button's centre once the window is mapped (xdotool waits for that itself),
    // then press the volume-up key and space.
    testsupport::ChildProcess click;
    // xdotool runs from its own thread while backend.run() takes this one; its --sync options wait
    // for the mapped window and the finished pointer move.
    std::thread clicker([&] {
        click.start({*findProgram("xdotool"), "search", "--sync", "--onlyvisible", "--name",
                     "kit-sdl-test", "mousemove", "--sync", "--window", "%1", "100", "125", "click",
                     "1", "key", "XF86AudioRaiseVolume", "key", "space"});
    });
    // Space, the last key sent, makes the delegate quit; the watchdog covers a lost event.
    const int status = backend.run(delegate);
    clicker.join();
    EXPECT_EQ(click.wait(10), 0) << "xdotool failed";
    watchdog->invalidate();

    EXPECT_EQ(status, 0);
    EXPECT_EQ(delegate->taps, 1);
    EXPECT_EQ(volumeUps, 1) << "the volume key reaches the observer";
    EXPECT_EQ(delegate->keys, std::vector<Key>{Key::space}) << "and only other keys the window";
    // At least one frame before the tap and one after it.
    EXPECT_GE(backend.framesPresented(), 2u);
    // Without a window manager the pointer entering the window gives it the focus.
    EXPECT_GE(delegate->activations.load(), 1) << "focus posts did-become-active";
    const Image frame = backend.capturedFrame();
    ASSERT_EQ(frame.pixelSize(), (PixelSize{200, 300}));
    EXPECT_EQ(frame.pixel(55, 104), rgb(0, 0, 255)) << "the button's look after the tap";
    EXPECT_EQ(frame.pixel(10, 10), rgb(255, 0, 0));
    EXPECT_EQ(frame.pixel(160, 125), rgb(255, 0, 0));
    EXPECT_EQ(frame.pixel(50, 201), rgb(255, 255, 255)) << "border edge";
    EXPECT_EQ(frame.pixel(20, 200), rgb(255, 0, 0)) << "rounded corner";
    // Counts pixels in the button whose green channel exceeds 128: the blue fill has none, so only
    // the white title ink counts.
    int titleInk = 0;
    for (int y = 100; y < 150; ++y)
        for (int x = 50; x < 150; ++x)
            if ((frame.pixel(x, y) >> 8 & 0xff) > 128)
                ++titleInk; // green: only the white text
    EXPECT_GT(titleInk, 10) << "the title is drawn";
}

// Under the example identity on a 1366 x 768 screen with GDK_SCALE unset, the X11 driver is chosen
// at scale 1 and the default 390 x 844 window is fitted. The window's class, minimum size and icon
// are then read back from the X server.
TEST(SdlBackend, OnASmallScreenTheWindowOpensWholeKeepingItsShapeWithItsClassIconAndMinimum) {
    const testsupport::ScopedApplicationIdentity identity(testsupport::exampleIdentity());
    const testsupport::ScopedEnvironment gdk("GDK_SCALE", std::nullopt);
    testsupport::XvfbServer xvfb;
    if (!xvfb.start("1366x768x24"))
        GTEST_SKIP() << "Xvfb not available";

    SdlBackend::Options options;
    options.minimumSize = Size{240, 460};
    options.icon = twoPixelIcon();
    auto created = SdlBackend::create(options);
    ASSERT_TRUE(created.ok()) << created.error().message;
    SdlBackend& backend = *created.value();
    EXPECT_EQ(backend.videoDriver(), "x11");
    EXPECT_EQ(backend.notice(), "");
    EXPECT_EQ(backend.scale(), 1);
    EXPECT_EQ(backend.usableArea(), Rect(0, 0, 1366, 768));
    // 390 x 844 does not fit 768 high: the tallest window of that shape does, centred.
    EXPECT_EQ(backend.windowFrame(), Rect(506, 0, 354, 768));
    const Image frame = runOneFrame(backend);
    EXPECT_EQ(frame.pixelSize(), (PixelSize{354, 768}));
    EXPECT_EQ(frame.pixel(177, 384), rgb(0, 128, 255));
    EXPECT_EQ(backend.windowFrame(), Rect(506, 0, 354, 768)) << "still there once shown";

    const auto record = testsupport::readX11Window(*backend.x11WindowId());
    EXPECT_EQ(record.windowClass, "org.example.Example") << "the desktop entry's name";
    EXPECT_EQ(record.minimumSize, (Size{240, 460}));
    // The record holds width and height, then each pixel as ARGB with straight alpha.
    const std::vector<unsigned long> icon{2, 1, 0xffff0000, 0x80ffffff};
    EXPECT_EQ(record.icon, icon) << "the icon, its colours no longer premultiplied";
}

// Xvfb runs at 192 dpi with Xft.dpi loaded as 192, giving scale 2 when no variable overrides it.
// GDK_SCALE 1 forces scale 1, and EXAMPLE_SCALE 1.5 wins over GDK_SCALE 3.
TEST(SdlBackend, TheScaleComesFromXftDpiUnlessGdkScaleOrTheAppsVariableSaysOtherwise) {
    const testsupport::ScopedApplicationIdentity identity(testsupport::exampleIdentity());
    const testsupport::ScopedEnvironment gdk("GDK_SCALE", std::nullopt);
    const testsupport::ScopedEnvironment own("EXAMPLE_SCALE", std::nullopt);
    testsupport::XvfbServer xvfb;
    // Without -noreset the server forgets its resources when the last client leaves.
    if (!findProgram("xrdb") || !xvfb.start("2732x1536x24", {"-dpi", "192", "-noreset"}))
        GTEST_SKIP() << "Xvfb or xrdb not available";
    ASSERT_TRUE(loadXftDpi("192"));
    struct Case {
        std::optional<std::string> gdkScale, ownScale;
        double scale;
        Rect frame;
    };
    // At scale 1: x = (2732 − 390) / 2 = 1171, y = (1536 − 844) / 2 = 346. At 1.5 the window is
    // 585 x 1266 pixels, x = (2732 − 585) / 2 = 1073, y = 135.
    const Case cases[] = {
        // 390 x 844 points at 2 pixels each do not fit 1536 high: 709 x 1536 pixels do.
        {std::nullopt, std::nullopt, 2, {1011, 0, 709, 1536}},
        {"1", std::nullopt, 1, {1171, 346, 390, 844}},
        {"3", "1.5", 1.5, {1073, 135, 585, 1266}},
    };
    for (const Case& c : cases) {
        const testsupport::ScopedEnvironment gdkScale("GDK_SCALE", c.gdkScale);
        const testsupport::ScopedEnvironment ownScale("EXAMPLE_SCALE", c.ownScale);
        auto created = SdlBackend::create({{390, 844}, Size{240, 460}, "scale", std::nullopt, {}});
        ASSERT_TRUE(created.ok()) << created.error().message;
        SdlBackend& backend = *created.value();
        EXPECT_EQ(backend.scale(), c.scale);
        EXPECT_EQ(backend.windowFrame(), c.frame);
        // Sharp: one drawn pixel for each pixel of the window.
        const Image frame = runOneFrame(backend);
        EXPECT_EQ(frame.pixelSize(), (PixelSize{int(c.frame.width()), int(c.frame.height())}));
    }
}

// At scale 2 the 768 pixels hold only 384 points, under the 460 minimum. The minimum's width of
// 240 in the 390 : 844 shape needs 519.4 points high, so the scale falls to 768 / 519.4 ≈ 1.48.
TEST(SdlBackend, AtTwoHundredPercentOnASmallScreenTheScaleGivesWayToKeepTheMinimumWhole) {
    const testsupport::ScopedEnvironment gdk("GDK_SCALE", "2");
    testsupport::XvfbServer xvfb;
    if (!xvfb.start("1366x768x24", {"-dpi", "192"}))
        GTEST_SKIP() << "Xvfb not available";
    auto created = SdlBackend::create({{390, 844}, Size{240, 460}, "small", std::nullopt, {}});
    ASSERT_TRUE(created.ok()) << created.error().message;
    SdlBackend& backend = *created.value();
    const Rect frame = backend.windowFrame();
    EXPECT_EQ(frame.minY(), 0);
    EXPECT_EQ(frame.height(), 768);
    EXPECT_GE(frame.minX(), 0);
    // 240 x 519 points, the minimum's width in the window's shape, fill the screen's height.
    EXPECT_NEAR(backend.scale(), 768 / (240 * 844 / 390.0), 0.01);
    EXPECT_NEAR(backend.windowSize().width, 240, 1) << "the minimum width, in points";
}

// On a headless Weston output, the wayland driver must be chosen and the scale taken from the
// output. The drawn frame must be twice the window's size in points.
TEST(SdlBackend, OnWestonHeadlessTheWindowIsNativeAndDrawnAtTheOutputsScale) {
    if (const char* reason = testsupport::nativeWaylandWindowSkipReason())
        GTEST_SKIP() << reason;
    const testsupport::ScopedApplicationIdentity identity(testsupport::exampleIdentity());
    const testsupport::ScopedEnvironment gdk("GDK_SCALE", std::nullopt);
    testsupport::WestonServer weston;
    if (!weston.start({1366, 768, 2, true}))
        GTEST_SKIP() << "weston or its test seat module not available";
    auto created = SdlBackend::create({{390, 844}, Size{240, 460}, "weston", std::nullopt, {}});
    ASSERT_TRUE(created.ok()) << created.error().message;
    SdlBackend& backend = *created.value();
    EXPECT_EQ(backend.videoDriver(), "wayland");
    EXPECT_EQ(backend.notice(), "");
    EXPECT_EQ(backend.scale(), 2) << "the output's scale, through the high-density drawable";
    // Window units are points on Wayland; room is left for a title bar the compositor adds.
    EXPECT_LE(backend.windowFrame().height(), 768 - 40);
    EXPECT_NEAR(backend.windowFrame().width() / backend.windowFrame().height(), 390.0 / 844, 0.01);
    const Image frame = runOneFrame(backend);
    EXPECT_EQ(frame.pixelSize(), (PixelSize{int(backend.windowFrame().width() * 2),
                                            int(backend.windowFrame().height() * 2)}));
    EXPECT_EQ(frame.pixel(frame.pixelSize().width / 2, frame.pixelSize().height / 2),
              rgb(0, 128, 255));
}

// A Weston display without a seat: on its own it makes create() fail with a clear error. Once Xvfb
// also runs, create() falls back to X11 and reports the skip in a one-line notice.
TEST(SdlBackend, AWaylandDisplayWithoutASeatIsPassedOverWithOneLineInsteadOfCrashing) {
    testsupport::WestonServer weston;
    if (!weston.start({1024, 768, 1, false}))
        GTEST_SKIP() << "weston not available";
    {
        // Nothing else to go to: a clear error.
        auto created = SdlBackend::create();
        ASSERT_FALSE(created.ok());
        EXPECT_NE(created.error().message.find("has no input seat"), std::string::npos)
            << created.error().message;
    }
    testsupport::XvfbServer xvfb;
    if (!xvfb.start("1024x768x24"))
        GTEST_SKIP() << "Xvfb not available";
    ::unsetenv("SDL_VIDEODRIVER");
    auto created = SdlBackend::create();
    ASSERT_TRUE(created.ok()) << created.error().message;
    EXPECT_EQ(created.value()->videoDriver(), "x11");
    const std::string& notice = created.value()->notice();
    EXPECT_NE(notice.find("has no input seat"), std::string::npos) << notice;
    EXPECT_NE(notice.find("using X11"), std::string::npos) << notice;
    EXPECT_EQ(notice.find('\n'), std::string::npos) << "one line";
    // The one frame shows the OneFrameDelegate's blue, so the fallback window really draws.
    EXPECT_EQ(runOneFrame(*created.value()).pixel(10, 10), rgb(0, 128, 255));
}
