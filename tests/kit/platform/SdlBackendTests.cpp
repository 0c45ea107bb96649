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

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace kit;
using testsupport::rgb;

namespace {

std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const auto candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

// A child process, ended (and reaped) when the object goes away.
class Process {
  public:
    Process() = default;
    ~Process() { stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool start(const std::vector<std::string>& args,
               posix_spawn_file_actions_t* actions = nullptr) {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        return posix_spawn(&m_pid, args[0].c_str(), actions, nullptr, argv.data(), environ) == 0;
    }
    // Waits up to `seconds` for the process to end; kills it when it does not. Returns its
    // exit status, or -1 when it had to be killed.
    int wait(double seconds) {
        if (m_pid <= 0)
            return -1;
        for (int i = 0; i < static_cast<int>(seconds * 100); ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::poll(nullptr, 0, 10);
        }
        stop();
        return -1;
    }
    void stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

  private:
    pid_t m_pid = -1;
};

// A private X server for one test, on a display number the server picks itself.
class Xvfb {
  public:
    bool start() {
        const auto program = findProgram("Xvfb");
        if (!program)
            return false;
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        const bool started = m_process.start({*program, "-displayfd", std::to_string(fds[1]),
                                              "-screen", "0", "640x480x24", "-nolisten", "tcp"});
        ::close(fds[1]);
        if (!started) {
            ::close(fds[0]);
            return false;
        }
        // The server writes its display number once it accepts connections.
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        while (::poll(&pfd, 1, 15000) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty())
            return false;
        display = ":" + number;
        return true;
    }
    std::string display;

  private:
    Process m_process;
};

// Restores an environment variable when the test ends.
class EnvironmentScope {
  public:
    explicit EnvironmentScope(const char* name) : m_name(name) {
        if (const char* v = std::getenv(name))
            m_old = v;
    }
    ~EnvironmentScope() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

  private:
    const char* m_name;
    std::optional<std::string> m_old;
};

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
    EnvironmentScope display("DISPLAY"), wayland("WAYLAND_DISPLAY"), driver("SDL_VIDEODRIVER");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("SDL_VIDEODRIVER", "x11,wayland", 1);
    auto backend = SdlBackend::create();
    ASSERT_FALSE(backend.ok());
    EXPECT_NE(backend.error().message.find("no display"), std::string::npos)
        << backend.error().message;
}

TEST(SdlBackend, RealWindowUnderXvfbTakesClicksAndKeysAndShowsTheNewLook) {
    Xvfb xvfb;
    if (!findProgram("xdotool") || !xvfb.start())
        GTEST_SKIP() << "Xvfb or xdotool not available";
    EnvironmentScope display("DISPLAY"), driver("SDL_VIDEODRIVER");
    ::setenv("DISPLAY", xvfb.display.c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);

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
    Process click;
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
