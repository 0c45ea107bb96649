#include "kit/dispatch/DispatchQueue.h"
#include "kit/platform/SdlBackend.h"
#include "kit/platform/VolumeButtonObserver.h"
#include "kit/ui/Application.h"
#include "kit/ui/Button.h"
#include "kit/ui/NotificationCenter.h"
#include "kit/ui/Screen.h"
#include "kit/ui/Timer.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "tests/support/Pixels.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/XvfbServer.h"

#include <atomic>
#include <cstdlib>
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

class ClickDelegate final : public ApplicationDelegate {
  public:
    std::shared_ptr<Window> window;
    std::shared_ptr<Button> button;
    SdlBackend* backend = nullptr;
    int taps = 0;
    std::vector<Key> keys;
    std::atomic<int> activations = 0;
    NotificationCenter::Token observer = 0;

    ~ClickDelegate() override { NotificationCenter::defaultCenter().removeObserver(observer); }

    bool didFinishLaunching(const std::optional<LaunchOptions>&) override {
        window = Window::create(Screen::main().bounds());
        auto root = std::make_shared<ViewController>();
        window->setRootViewController(root);
        root->view()->setBackgroundColor(Color{1, 0, 0, 1});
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

} // namespace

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

TEST(SdlBackend, RealWindowUnderXvfbTakesClicksAndKeysAndShowsTheNewLook) {
    // The server points DISPLAY (and SDL) at itself until the test ends.
    testsupport::XvfbServer xvfb;
    if (!findProgram("xdotool") || !xvfb.start("640x480x24"))
        GTEST_SKIP() << "Xvfb or xdotool not available";

    auto created = SdlBackend::create({{200, 300}, "kit-sdl-test", 1.0});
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
    volume->start(true);

    // Click the button's centre once the window is mapped (xdotool waits for that itself),
    // then press the volume-up key and space.
    testsupport::ChildProcess click;
    std::thread clicker([&] {
        click.start({*findProgram("xdotool"), "search", "--sync", "--onlyvisible", "--name",
                     "kit-sdl-test", "mousemove", "--sync", "--window", "%1", "100", "125", "click",
                     "1", "key", "XF86AudioRaiseVolume", "key", "space"});
    });
    const int status = backend.run(delegate);
    clicker.join();
    EXPECT_EQ(click.wait(10), 0) << "xdotool failed";
    watchdog->invalidate();

    EXPECT_EQ(status, 0);
    EXPECT_EQ(delegate->taps, 1);
    EXPECT_EQ(volumeUps, 1) << "the volume key reaches the observer";
    EXPECT_EQ(delegate->keys, std::vector<Key>{Key::space}) << "and only other keys the window";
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
    int titleInk = 0;
    for (int y = 100; y < 150; ++y)
        for (int x = 50; x < 150; ++x)
            if ((frame.pixel(x, y) >> 8 & 0xff) > 128)
                ++titleInk; // green: only the white text
    EXPECT_GT(titleInk, 10) << "the title is drawn";
}
