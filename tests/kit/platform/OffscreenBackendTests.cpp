/*
 * Tests that drive the offscreen backend end to end. Each test builds an OffscreenBackend,
 * launches an ApplicationDelegate through it, and then feeds taps, keys, focus, visibility and
 * time through the backend. It then checks what the shared Application, its notifications and the
 * rendered pixels report. Delegate's launch makes a screen-sized window whose root controller is a
 * TapScreen that writes into the delegate's log, so launch order can be read as one list.
 * QuitDelegate isolates the quit handshake, and VisibilityNotes records background and foreground
 * notifications while it lives. Queued main-queue work runs only inside settle() or runOnce(), so
 * tests call one of them before checking anything that is posted.
 */
#include "kit/dispatch/DispatchQueue.h"
#include "kit/platform/OffscreenBackend.h"
#include "kit/platform/VolumeButtonObserver.h"
#include "kit/ui/Application.h"
#include "kit/ui/Button.h"
#include "kit/ui/NotificationCenter.h"
#include "kit/ui/Screen.h"
#include "kit/ui/View.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "tests/support/Pixels.h"
#include "tests/support/TempDir.h"

#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace kit;
using testsupport::rgb;

namespace {

// A screen with one red button in the middle that counts its taps.
class TapScreen final : public ViewController {
  public:
    // Raised only by the button's touchUpInside action; a tap outside the button frame leaves it
    // unchanged.
    int taps = 0;
    // Points into Delegate::log once Delegate's launch sets it; while null, willAppear and the
    // active notification record nothing.
    std::vector<std::string>* log = nullptr;
    std::shared_ptr<Button> button;

    void viewDidLoad() override {
        view()->setBackgroundColor(Color::white());
        // The frame spans x 95 to 295 and y 200 to 260. The tap at (195, 230) and the snapshot
        // probe at point (100, 205) fall inside it, and the tap at (20, 20) falls outside.
        button = Button::create({95, 200, 200, 60});
        button->setBackgroundColor(Color{1, 0, 0, 1});
        button->setTitle("Shutter");
        button->addAction(ControlEvent::touchUpInside, [this](Control&) { ++taps; });
        view()->addSubview(button);
        // The observer is registered with a weak reference to this controller. The launch test
        // expects its "active" entry after "willAppear".
        NotificationCenter::defaultCenter().addObserver(weak_from_this(),
                                                        Application::didBecomeActiveNotification,
                                                        [this](const Notification&) {
                                                            if (log)
                                                                log->push_back("active");
                                                        });
    }
    void viewWillAppear(bool) override {
        if (log)
            log->push_back("willAppear");
    }
};

class Delegate final : public ApplicationDelegate {
  public:
    std::shared_ptr<Window> window;
    std::shared_ptr<TapScreen> screen = std::make_shared<TapScreen>();
    std::vector<std::string> log;
    std::optional<LaunchOptions> options;

    // The log pointer is handed to the screen before makeKeyAndVisible, so "launch" comes first
    // and the screen's "willAppear" and "active" follow it.
    bool didFinishLaunching(const std::optional<LaunchOptions>& launchOptions) override {
        options = launchOptions;
        log.push_back("launch");
        screen->log = &log;
        // The window frame is the screen bounds; with a 390 by 844 screen the launch test expects
        // (0, 0, 390, 844).
        window = Window::create(Screen::main().bounds());
        window->setRootViewController(screen);
        window->makeKeyAndVisible();
        return true;
    }
};

// A delegate that answers quit requests as told and counts them.
class QuitDelegate final : public ApplicationDelegate {
  public:
    TerminateReply reply = TerminateReply::now;
    // Counts applicationShouldTerminate calls, so a test can see whether a second request reached
    // the delegate.
    int asked = 0;
    bool didFinishLaunching(const std::optional<LaunchOptions>&) override { return true; }
    TerminateReply applicationShouldTerminate() override {
        ++asked;
        return reply;
    }
};

} // namespace

// Cases: now quits, cancel stays, later waits for replyToTerminationRequest, and an open activity
// holds an agreed quit until it ends.
TEST(OffscreenBackend, QuittingIsTheDelegatesDecisionAndWaitsForUnfinishedActivities) {
    struct Case {
        const char* name;
        TerminateReply reply;
        std::optional<bool> laterAnswer; // for `later`
        bool activity;                   // an activity is under way when quitting is asked
        bool quits;
    };
    const Case cases[] = {
        {"agreed", TerminateReply::now, {}, false, true},
        {"cancelled", TerminateReply::cancel, {}, false, false},
        {"agreed later", TerminateReply::later, true, false, true},
        {"refused later", TerminateReply::later, false, false, false},
        {"agreed during an activity", TerminateReply::now, {}, true, true},
    };
    for (const Case& c : cases) {
        OffscreenBackend backend;
        auto delegate = std::make_shared<QuitDelegate>();
        delegate->reply = c.reply;
        ASSERT_TRUE(backend.launch(delegate));
        std::optional<Application::Activity> activity;
        if (c.activity)
            activity = Application::shared().beginActivity();
        Application::shared().requestTermination();
        // A second request while one is pending or agreed must not reach the delegate, which the
        // check that asked is 1 confirms.
        if (c.reply != TerminateReply::cancel)
            Application::shared().requestTermination(); // pending or agreed: not asked again
        backend.settle();
        EXPECT_EQ(delegate->asked, 1) << c.name;
        // With `later`, nothing quits until the answer is given.
        if (c.laterAnswer) {
            EXPECT_FALSE(backend.hasQuit()) << c.name << ": quit before the answer";
            Application::shared().replyToTerminationRequest(*c.laterAnswer);
        }
        // An agreed quit with an activity open leaves the app terminating but not quit; resetting
        // the optional ends the activity, and settle lets the quit finish.
        if (c.activity) {
            EXPECT_FALSE(backend.hasQuit()) << c.name << ": quit during the activity";
            EXPECT_TRUE(Application::shared().isTerminating()) << c.name;
            activity.reset();
            backend.settle();
        }
        EXPECT_EQ(backend.hasQuit(), c.quits) << c.name;
        if (!c.quits) {
            // Refusing keeps the application running, and the next request asks again.
            Application::shared().requestTermination();
            EXPECT_EQ(delegate->asked, 2) << c.name;
        }
    }
}

// The activity is moved into the thread and ended there by assigning {}. hasQuit stays false until
// settle, so the end is counted on the main queue rather than on the ending thread.
TEST(OffscreenBackend, AnActivityEndedOnAnotherThreadIsCountedOnTheMainQueue) {
    OffscreenBackend backend;
    ASSERT_TRUE(backend.launch(std::make_shared<QuitDelegate>()));
    auto activity = Application::shared().beginActivity();
    Application::shared().requestTermination();
    std::thread([held = std::move(activity)]() mutable { held = {}; }).join();
    EXPECT_FALSE(backend.hasQuit()) << "counted off the main thread";
    backend.settle();
    EXPECT_TRUE(backend.hasQuit());
    EXPECT_EQ(Application::shared().unfinishedActivityCount(), 0);
}

TEST(OffscreenBackend, LaunchesTheDelegateWithAWindowTheSizeOfTheScreenThenBecomesActive) {
    // The first value is the screen size in points and the second the scale; the rendering test
    // shows 390 by 844 at scale 2 becoming 780 by 1688 pixels.
    OffscreenBackend backend({{390, 844}, 2, 0});
    auto delegate = std::make_shared<Delegate>();
    EXPECT_TRUE(backend.launch(delegate, LaunchOptions{{"source", "test"}}));
    // Launch, then the root controller's appearance, then the became-active notification, in
    // exactly that order.
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"launch", "willAppear", "active"}));
    ASSERT_TRUE(delegate->options);
    EXPECT_EQ(delegate->options->at("source"), "test");
    EXPECT_EQ(backend.window(), delegate->window.get());
    EXPECT_EQ(delegate->window->frame(), Rect(0, 0, 390, 844));
    EXPECT_EQ(Application::shared().delegate(), delegate.get());
    EXPECT_TRUE(Application::shared().isActive());
    // Focus lost and regained posts again.
    backend.setFocused(false);
    backend.setFocused(true);
    EXPECT_EQ(delegate->log.back(), "active");
    EXPECT_EQ(std::count(delegate->log.begin(), delegate->log.end(), "active"), 2);
}

TEST(OffscreenBackend, TapsReachTheButtonThroughHitTesting) {
    OffscreenBackend backend;
    auto delegate = std::make_shared<Delegate>();
    backend.launch(delegate);
    backend.tap({195, 230});
    EXPECT_EQ(delegate->screen->taps, 1);
    backend.tap({20, 20});
    EXPECT_EQ(delegate->screen->taps, 1);
}

TEST(OffscreenBackend, RendersTheWindowAtTheScreenScale) {
    OffscreenBackend backend({{390, 844}, 2, 0});
    auto delegate = std::make_shared<Delegate>();
    backend.launch(delegate);
    const Image shot = backend.snapshot();
    // Pixel size is point size times scale: 390 × 2 = 780 and 844 × 2 = 1688.
    ASSERT_EQ(shot.pixelSize(), (PixelSize{780, 1688}));
    EXPECT_EQ(shot.pixel(10, 10), rgb(255, 255, 255));
    // Point (100, 205) scaled by 2 lies inside the red button, while (10, 10) lies in the white
    // background.
    EXPECT_EQ(shot.pixel(2 * 100, 2 * 205), rgb(255, 0, 0));
    delegate->screen->button->setBackgroundColor(Color{0, 0, 1, 1});
    // Changing the button's colour shows up in the next snapshot without any explicit run.
    EXPECT_EQ(backend.snapshot().pixel(2 * 100, 2 * 205), rgb(0, 0, 255)) << "redrawn on change";
    testsupport::TempDir dir;
    EXPECT_TRUE(backend.writeScreenshot(dir / "screen.png").ok());
    EXPECT_TRUE(std::filesystem::exists(dir / "screen.png"));
}

TEST(OffscreenBackend, DrawsOnlyWhenSomethingChangedOrMoves) {
    OffscreenBackend backend;
    auto delegate = std::make_shared<Delegate>();
    backend.launch(delegate);
    // runOnce reports whether it drew; right after launch there is nothing to draw.
    EXPECT_FALSE(backend.runOnce()) << "idle after launch";
    // A one-unit animation makes the next turn draw. Advancing by 2 carries past its end, so the
    // turn after that is idle again.
    View::animate(1, [&] { delegate->screen->button->setAlpha(0.5); });
    EXPECT_TRUE(backend.runOnce());
    backend.advance(2);
    EXPECT_FALSE(backend.runOnce());
}

TEST(OffscreenBackend, VolumeKeysGoToStartedObserversBeforeTheKeyHandler) {
    OffscreenBackend backend;
    auto delegate = std::make_shared<Delegate>();
    backend.launch(delegate);
    std::vector<std::string> keys;
    delegate->window->setKeyHandler([&](const KeyEvent& e) {
        keys.push_back(e.key == Key::volumeUp ? "handler up" : "handler other");
        return true;
    });
    // Before any observer starts, volume up reaches the window's key handler.
    backend.pressKey({Key::volumeUp});
    auto observer = VolumeButtonObserver::create();
    observer->setVolumeUpCallback([&] { keys.push_back("observer up"); });
    // Once the observer has started, it takes volume up and the handler never sees it; other keys
    // such as space still reach the handler.
    observer->start(true);
    backend.pressKey({Key::volumeUp});
    backend.pressKey({Key::space});
    EXPECT_EQ(keys, (std::vector<std::string>{"handler up", "observer up", "handler other"}));
}

TEST(OffscreenBackend, MainQueueWorkRunsOnTheNextTurn) {
    OffscreenBackend backend;
    int runs = 0;
    // The nested async is queued while the outer block runs; settle runs both, so runs goes from 0
    // to 2.
    DispatchQueue::main().async([&] {
        ++runs;
        DispatchQueue::main().async([&] { ++runs; });
    });
    EXPECT_EQ(runs, 0);
    backend.settle();
    EXPECT_EQ(runs, 2);
}

namespace {

// The application's visibility notifications, in the order posted, while the object lives.
struct VisibilityNotes {
    std::vector<std::string> seen;
    // The token is kept so the destructor can remove exactly this registration.
    NotificationCenter::Token background = NotificationCenter::defaultCenter().addObserver(
        Application::didEnterBackgroundNotification,
        [this](const Notification&) { seen.push_back("background"); });
    NotificationCenter::Token foreground = NotificationCenter::defaultCenter().addObserver(
        Application::willEnterForegroundNotification,
        [this](const Notification&) { seen.push_back("foreground"); });

    VisibilityNotes() = default;
    // Copying is deleted because the observer lambdas capture this; a copy would hold tokens whose
    // callbacks write into the original.
    VisibilityNotes(const VisibilityNotes&) = delete;
    VisibilityNotes& operator=(const VisibilityNotes&) = delete;
    ~VisibilityNotes() {
        NotificationCenter::defaultCenter().removeObserver(background);
        NotificationCenter::defaultCenter().removeObserver(foreground);
    }
};

} // namespace

TEST(OffscreenBackend, HidingAndShowingTheWindowPostsEachChangeOnce) {
    OffscreenBackend backend;
    auto delegate = std::make_shared<Delegate>();
    ASSERT_TRUE(backend.launch(delegate));
    const VisibilityNotes notes;
    EXPECT_TRUE(Application::shared().isVisible());
    // Showing an already visible window posts nothing, and the repeated hide posts once, leaving
    // one background and one foreground note.
    backend.setVisible(true);
    backend.setVisible(false);
    backend.setVisible(false);
    EXPECT_FALSE(Application::shared().isVisible());
    backend.setVisible(true);
    EXPECT_TRUE(Application::shared().isVisible());
    EXPECT_EQ(notes.seen, (std::vector<std::string>{"background", "foreground"}));
    backend.setVisible(false);
}

// No delegate is launched here. A lock hides the app, and it becomes visible only when it is both
// unlocked and shown. Of the repeated locks only the first posts, giving background, foreground,
// background, foreground.
TEST(OffscreenBackend, ALockedScreenHidesTheWindowUntilItIsUnlockedAndShown) {
    OffscreenBackend backend;
    const VisibilityNotes notes;
    auto& app = Application::shared();
    const struct {
        std::function<void()> step;
        bool visible;
    } steps[] = {
        {[&] { app.screenDidLock(true); }, false},  {[&] { backend.setVisible(false); }, false},
        {[&] { app.screenDidLock(false); }, false}, {[&] { backend.setVisible(true); }, true},
        {[&] { app.screenDidLock(true); }, false},  {[&] { app.screenDidLock(true); }, false},
        {[&] { app.screenDidLock(false); }, true},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        steps[i].step();
        EXPECT_EQ(app.isVisible(), steps[i].visible) << "step " << i;
    }
    EXPECT_EQ(notes.seen,
              (std::vector<std::string>{"background", "foreground", "background", "foreground"}));
}

// The hidden state left by the first backend must not carry into the next launch.
TEST(OffscreenBackend, TheNextRunStartsVisible) {
    {
        OffscreenBackend backend;
        ASSERT_TRUE(backend.launch(std::make_shared<Delegate>()));
        backend.setVisible(false);
    }
    OffscreenBackend backend;
    ASSERT_TRUE(backend.launch(std::make_shared<Delegate>()));
    EXPECT_TRUE(Application::shared().isVisible());
}
