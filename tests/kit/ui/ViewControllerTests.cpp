/*
 * Tests view controller lifecycle, modal presentation and dismissal, alert and navigation
 * controllers, and the routing of keys and taps, on a Window run by an OffscreenBackend. Recorder
 * and KeyTaker append to a shared Log so tests can assert the exact order of calls; without(log,
 * "Layout") drops layout entries whose number varies. The backend's settle() finishes pending work
 * but leaves an animated fade under way, while advance(t) moves the clock t seconds, letting tests
 * stop mid-transition. Transition state is read through the static
 * ViewController::isTransitionRunning, not per window.
 */
#include "kit/platform/OffscreenBackend.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/Button.h"
#include "kit/ui/Label.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/View.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace kit;

namespace {

using Log = std::vector<std::string>;

// Writes its lifecycle calls, prefixed with its name, into a shared log.
class Recorder : public ViewController {
  public:
    // Keeps a reference to the log, so the Log must outlive the controller's callbacks.
    Recorder(std::string name, Log& log) : m_name(std::move(name)), m_log(log) {}
    void loadView() override {
        m_log.push_back(m_name + " loadView");
        // Calls the base version after logging so a view is actually created.
        ViewController::loadView();
    }
    void viewDidLoad() override { m_log.push_back(m_name + " viewDidLoad"); }
    void viewDidLayoutSubviews() override { m_log.push_back(m_name + " didLayout"); }
    void viewWillAppear(bool) override { m_log.push_back(m_name + " willAppear"); }
    void viewDidAppear(bool) override { m_log.push_back(m_name + " didAppear"); }
    void viewWillDisappear(bool) override { m_log.push_back(m_name + " willDisappear"); }
    void viewDidDisappear(bool) override { m_log.push_back(m_name + " didDisappear"); }

  private:
    std::string m_name;
    Log& m_log;
};

// Substring match: any entry containing word is dropped, so "Layout" removes each "didLayout"
// line.
Log without(const Log& log, const std::string& word) {
    Log out;
    for (const auto& line : log)
        if (line.find(word) == std::string::npos)
            out.push_back(line);
    return out;
}

// A visible key window on the off-screen backend with `root` as its root controller.
struct Screen {
    // backend is declared before window, so it is built first and destroyed last.
    OffscreenBackend backend;
    std::shared_ptr<Window> window = Window::create({0, 0, 320, 480});
    explicit Screen(std::shared_ptr<ViewController> root) {
        window->setRootViewController(std::move(root));
        window->makeKeyAndVisible();
        // settle lets the root's appearance finish, so each test starts from a shown root.
        backend.settle();
    }
};

} // namespace

TEST(ViewController, LoadsItsViewOnceOnFirstUse) {
    Log log;
    auto controller = std::make_shared<Recorder>("A", log);
    EXPECT_FALSE(controller->isViewLoaded());
    // The first view() call runs loadView and viewDidLoad; the second returns the same view
    // without loading again.
    auto view = controller->view();
    EXPECT_EQ(controller->view(), view);
    EXPECT_EQ(log, (Log{"A loadView", "A viewDidLoad"}));
    // The loaded view points back to its controller.
    EXPECT_EQ(view->viewController(), controller.get());
}

TEST(ViewController, LayoutNameIsTheClassNameWithoutNamespace) {
    Log log;
    // Recorder lives in an anonymous namespace and ViewController in kit; both report the bare
    // class name.
    EXPECT_EQ(std::make_shared<Recorder>("A", log)->layoutName(), "Recorder");
    EXPECT_EQ(std::make_shared<ViewController>()->layoutName(), "ViewController");
}

TEST(ViewController, HearsOfEachLayoutPassOfItsView) {
    Log log;
    auto controller = std::make_shared<Recorder>("A", log);
    Screen screen(controller);
    // The root view fills the window's 320 by 480 bounds.
    EXPECT_EQ(controller->view()->frame(), Rect(0, 0, 320, 480)) << "the root fills the window";
    const auto before = std::count(log.begin(), log.end(), "A didLayout");
    EXPECT_GE(before, 1);
    // A resize followed by settle gives exactly one more layout pass, with the root view following
    // the new size.
    screen.window->setFrame({0, 0, 400, 500});
    screen.backend.settle();
    EXPECT_EQ(controller->view()->frame(), Rect(0, 0, 400, 500));
    EXPECT_EQ(std::count(log.begin(), log.end(), "A didLayout"), before + 1);
}

TEST(ViewController, RootAppearsWhenTheWindowBecomesVisible) {
    Log log;
    auto controller = std::make_shared<Recorder>("A", log);
    OffscreenBackend backend;
    auto window = Window::create({0, 0, 100, 100});
    window->setRootViewController(controller);
    // Setting the root loads its view at once, before the window shows.
    EXPECT_EQ(without(log, "Layout"), (Log{"A loadView", "A viewDidLoad"}));
    window->makeKeyAndVisible();
    // willAppear comes synchronously from makeKeyAndVisible; didAppear only after settle.
    EXPECT_EQ(log.back(), "A willAppear");
    backend.settle();
    EXPECT_EQ(without(log, "Layout").back(), "A didAppear");
}

TEST(ViewController, PresentAndDismissCoverAndUncoverThePresenterInOrder) {
    Log log;
    auto a = std::make_shared<Recorder>("A", log);
    auto b = std::make_shared<Recorder>("B", log);
    Screen screen(a);
    log.clear();
    bool presented = false;
    // Non-animated, yet the test checks the outcome only after settle.
    a->present(b, false, [&] {
        log.push_back("completion");
        presented = true;
    });
    screen.backend.settle();
    EXPECT_TRUE(presented);
    // B loads first; A's willDisappear precedes B's willAppear, A's didDisappear follows B's
    // didAppear, and the completion runs last.
    EXPECT_EQ(without(log, "Layout"),
              (Log{"B loadView", "B viewDidLoad", "A willDisappear", "B willAppear", "B didAppear",
                   "A didDisappear", "completion"}));
    EXPECT_EQ(a->presentedViewController(), b);
    EXPECT_EQ(b->presentingViewController(), a.get());
    // The presenter's view is hidden while covered, and B's view is placed in the same window at
    // its full bounds.
    EXPECT_TRUE(a->view()->isHidden()) << "the presenter is covered";
    EXPECT_EQ(b->view()->window(), screen.window.get());
    EXPECT_EQ(b->view()->frame(), screen.window->bounds());

    log.clear();
    a->dismiss(false, [&] { log.push_back("completion"); });
    screen.backend.settle();
    // Dismissal mirrors it: both will calls before both did calls, then the completion, and B's
    // view leaves the view tree.
    EXPECT_EQ(without(log, "Layout"), (Log{"B willDisappear", "A willAppear", "B didDisappear",
                                           "A didAppear", "completion"}));
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_EQ(b->presentingViewController(), nullptr);
    EXPECT_FALSE(a->view()->isHidden());
    EXPECT_EQ(b->view()->superview(), nullptr);
}

TEST(ViewController, PresentingWhileSomethingIsPresentedGoesOnTheTopMost) {
    Log log;
    auto a = std::make_shared<Recorder>("A", log);
    auto b = std::make_shared<Recorder>("B", log);
    auto c = std::make_shared<Recorder>("C", log);
    Screen screen(a);
    a->present(b, false);
    a->present(c, false); // asked at once: waits for the first transition, then goes on top
    screen.backend.settle();
    EXPECT_EQ(b->presentingViewController(), a.get());
    // C is presented by B, the topmost controller at the time, though it was asked of A.
    EXPECT_EQ(c->presentingViewController(), b.get());
    EXPECT_EQ(b->presentedViewController(), c);

    // A presented controller dismissing itself leaves what is below it on screen.
    log.clear();
    // C dismissing itself removes only C; B comes back and A gets no calls.
    c->dismiss(false);
    screen.backend.settle();
    EXPECT_EQ(without(log, "Layout"),
              (Log{"C willDisappear", "B willAppear", "C didDisappear", "B didAppear"}));
    EXPECT_EQ(a->presentedViewController(), b);

    // Dismissing from the bottom takes everything above away.
    a->present(c, false);
    screen.backend.settle();
    // Asked of A again, C went onto B; dismissing from A removes B and C together and unhides A's
    // view.
    a->dismiss(false);
    screen.backend.settle();
    EXPECT_EQ(a->presentedViewController(), nullptr);
    EXPECT_EQ(b->presentedViewController(), nullptr);
    EXPECT_EQ(c->presentingViewController(), nullptr);
    EXPECT_FALSE(a->view()->isHidden());
}

TEST(ViewController, AnimatedPresentationCompletesWhenTheFadeEnds) {
    Log log;
    auto a = std::make_shared<Recorder>("A", log);
    auto b = std::make_shared<Recorder>("B", log);
    Screen screen(a);
    bool done = false;
    a->present(b, true, [&] { done = true; });
    // settle alone does not run the fade: B has only begun to appear and its presented alpha is
    // near 0.
    screen.backend.settle();
    EXPECT_FALSE(done);
    EXPECT_EQ(without(log, "Layout").back(), "B willAppear");
    EXPECT_LT(b->view()->presentation().alpha, 0.01);
    screen.backend.advance(0.125);
    // After 0.125 s the alpha is about 0.5, consistent with a fade of about 0.25 s; another 0.2 s
    // passes its end and the completion runs.
    EXPECT_NEAR(b->view()->presentation().alpha, 0.5, 0.01);
    screen.backend.advance(0.2);
    EXPECT_TRUE(done);
    EXPECT_EQ(without(log, "Layout").back(), "A didDisappear");

    done = false;
    b->dismiss(true, [&] { done = true; });
    // For the dismissal fade 0.1 s is not enough and 0.3 s in total is; B's view is then removed.
    screen.backend.advance(0.1);
    EXPECT_FALSE(done);
    screen.backend.advance(0.2);
    EXPECT_TRUE(done);
    EXPECT_EQ(b->view()->superview(), nullptr);
}

TEST(ViewController, PresentingWithoutAWindowStillCompletes) {
    Log log;
    auto a = std::make_shared<Recorder>("A", log);
    auto b = std::make_shared<Recorder>("B", log);
    OffscreenBackend backend;
    bool done = false;
    // Without a window, settle alone completes even an animated presentation, and the two
    // controllers are still linked.
    a->present(b, true, [&] { done = true; });
    backend.settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(a->presentedViewController(), b);
}

TEST(AlertController, ShowsOverThePresenterAndRunsTheTappedActionAfterDismissal) {
    Log log;
    auto a = std::make_shared<Recorder>("A", log);
    Screen screen(a);
    auto alert = AlertController::create("No camera", "Allow access in the settings.");
    alert->addAction({"Cancel", AlertAction::Style::cancel, [&] { log.push_back("cancel"); }});
    alert->addAction({"Settings", AlertAction::Style::normal, [&] { log.push_back("settings"); }});
    log.clear();
    // An alert does not cover its presenter: A gets no disappear calls and stays visible.
    a->present(alert, true);
    screen.backend.advance(0.5);
    EXPECT_TRUE(without(log, "Layout").empty()) << "the presenter stays on screen";
    EXPECT_FALSE(a->view()->isHidden());

    // Actions are indexed in the order they were added, so index 1 is Settings.
    Button* settings = alert->buttonForAction(1);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->currentTitle(), "Settings");
    const Point centre = settings->centerInWindow();
    // The button's centre in window points lies within the alert's panel, so tapping it hits the
    // button.
    EXPECT_TRUE(alert->panel()->frame().contains(centre));
    // The handler is held until the dismissal fade has run.
    screen.backend.tap(centre);
    EXPECT_TRUE(without(log, "Layout").empty()) << "the handler waits for the dismissal";
    screen.backend.advance(0.5);
    EXPECT_EQ(without(log, "Layout"), Log{"settings"});
    EXPECT_EQ(a->presentedViewController(), nullptr);
    // After the dismissal the same point no longer reaches the alert's button, so nothing more is
    // logged.
    screen.backend.tap(centre);
    EXPECT_EQ(without(log, "Layout"), Log{"settings"});
}

TEST(NavigationController, ShowsItsRootUnderATitleBarWithTheRootsTitle) {
    Log log;
    auto root = std::make_shared<Recorder>("R", log);
    root->setTitle("Settings");
    auto navigation = NavigationController::create(root);
    Screen screen(navigation);
    // The navigation controller becomes the root's parent.
    EXPECT_EQ(root->parent(), navigation.get());
    EXPECT_EQ(navigation->titleLabel()->text(), "Settings");
    EXPECT_EQ(navigation->navigationBar()->frame(), Rect(0, 0, 320, 44));
    // The bar takes the top 44 points, leaving 480 - 44 = 436 for the root's view.
    EXPECT_EQ(root->view()->frame(), Rect(0, 44, 320, 436));
    EXPECT_EQ(without(log, "Layout"),
              (Log{"R loadView", "R viewDidLoad", "R willAppear", "R didAppear"}));
    // The title label follows later title changes.
    root->setTitle("General");
    EXPECT_EQ(navigation->titleLabel()->text(), "General");
}

TEST(NavigationController, RootPresentsThroughTheNavigationController) {
    Log log;
    auto root = std::make_shared<Recorder>("R", log);
    auto navigation = NavigationController::create(root);
    auto other = std::make_shared<Recorder>("O", log);
    Screen screen(navigation);
    log.clear();
    root->present(other, false);
    screen.backend.settle();
    // The navigation controller, not the root inside it, becomes the presenter, while the root
    // receives the disappear calls.
    EXPECT_EQ(other->presentingViewController(), navigation.get());
    EXPECT_EQ(without(log, "Layout"), (Log{"O loadView", "O viewDidLoad", "R willDisappear",
                                           "O willAppear", "O didAppear", "R didDisappear"}));
}

namespace {
// Takes the keys it is told to, recording every key it hears.
class KeyTaker : public ViewController {
  public:
    // Logs every key it hears and returns true only for the key it was built with.
    KeyTaker(std::string name, Log& log, Key takes)
        : m_name(std::move(name)), m_log(log), m_takes(takes) {}
    bool keyPressed(const KeyEvent& event) override {
        m_log.push_back(m_name);
        return event.key == m_takes;
    }

  private:
    std::string m_name;
    Log& m_log;
    Key m_takes;
};
} // namespace

TEST(ViewController, KeysReachOnlyTheTopMostControllerThenTheWindow) {
    Log log;
    auto root = std::make_shared<KeyTaker>("root", log, Key::space);
    Screen screen(root);
    auto top = std::make_shared<KeyTaker>("top", log, Key::escape);
    root->present(top, false);
    screen.backend.settle();
    int windowHeard = 0;
    // Increments and then compares with 0, so it always reports the key handled while counting
    // calls.
    screen.window->setKeyHandler([&](const KeyEvent&) { return ++windowHeard > 0; });

    // Escape goes to top, the topmost presented controller, which takes it.
    EXPECT_TRUE(screen.window->sendKey({.key = Key::escape}));
    EXPECT_EQ(log, (Log{"top"}));
    // The root would take Space, but it is covered: the key goes to the window's handler.
    EXPECT_TRUE(screen.window->sendKey({.key = Key::space}));
    EXPECT_EQ(log, (Log{"top", "top"}));
    EXPECT_EQ(windowHeard, 1);

    top->dismiss(false);
    screen.backend.settle();
    // With top gone, Space reaches root, which takes it, so the window's handler is not asked.
    EXPECT_TRUE(screen.window->sendKey({.key = Key::space}));
    EXPECT_EQ(log, (Log{"top", "top", "root"}));
    EXPECT_EQ(windowHeard, 1);
}

namespace {
// A control filling its screen, counting the taps it gets.
struct TapCounter : ViewController {
    int taps = 0;
    void viewDidLoad() override {
        auto button = Button::create();
        button->setFrame({0, 0, 320, 480});
        // weakSelf keeps the button from owning the controller; the lambda's this is used only
        // while that target is alive.
        button->addTarget(weakSelf<TapCounter>(), ControlEvent::touchUpInside,
                          [this](Control&) { ++taps; });
        view()->addSubview(button);
    }
};
} // namespace

TEST(ViewController, TapsAndKeysDuringAPresentationOrDismissalAreDroppedNotQueued) {
    Log log;
    auto root = std::make_shared<KeyTaker>("root", log, Key::space);
    Screen screen(root);
    auto top = std::make_shared<TapCounter>();
    // Presenting: the root still shows beneath the fading-in screen.
    root->present(top, true);
    screen.backend.advance(0.1);
    // 0.1 s into the fade a transition is running, so the key is refused and the tap is dropped.
    ASSERT_TRUE(ViewController::isTransitionRunning());
    EXPECT_FALSE(screen.window->sendKey({.key = Key::space}));
    screen.backend.tap({160, 240});
    screen.backend.advance(1);
    ASSERT_FALSE(ViewController::isTransitionRunning());
    EXPECT_EQ(log, Log{});
    EXPECT_EQ(top->taps, 0) << "a tap during the fade-in is not delivered afterwards either";
    screen.backend.tap({160, 240});
    // Once the transition has ended, taps reach the full-screen button.
    EXPECT_EQ(top->taps, 1);

    // Dismissing: the leaving screen takes nothing more.
    top->dismiss(true);
    // During the dismissal fade taps and keys are dropped likewise; once it ends Space goes to
    // root again.
    screen.backend.advance(0.1);
    screen.backend.tap({160, 240});
    EXPECT_FALSE(screen.window->sendKey({.key = Key::space}));
    screen.backend.advance(1);
    EXPECT_EQ(top->taps, 1);
    EXPECT_EQ(log, Log{});
    EXPECT_TRUE(screen.window->sendKey({.key = Key::space}));
    EXPECT_EQ(log, Log{"root"});
}

namespace {
// Covers the window as a progress overlay does: nothing beneath it takes input.
struct InputBlocker : View {
    // Returning true here is what makes this view block input beneath it.
    [[nodiscard]] bool blocksInputBeneath() const override { return true; }
};
} // namespace

TEST(ViewController, WhileInputIsBlockedOnlyTheWindowsOwnHandlerHearsKeys) {
    struct Case {
        const char* what;
        // Sets up the blocking condition and returns a function that lifts it.
        std::function<std::function<void()>(Screen&, std::shared_ptr<ViewController>)> block;
    };
    const Case cases[] = {
        {"an overlay that blocks input",
         [](Screen& screen, std::shared_ptr<ViewController>) -> std::function<void()> {
             auto blocker = std::make_shared<InputBlocker>();
             blocker->setFrame(screen.window->bounds());
             screen.window->addSubview(blocker);
             return [blocker] { blocker->removeFromSuperview(); };
         }},
        {"a presentation running",
         [](Screen& screen, std::shared_ptr<ViewController> root) -> std::function<void()> {
             auto top = std::make_shared<ViewController>();
             root->present(top, true);
             screen.backend.advance(0.1);
             // Captures the screen by reference; it lives for the loop iteration that calls this.
             // Lifting means finishing the fade, dismissing without animation and settling.
             return [&screen, root] {
                 screen.backend.advance(1);
                 root->dismiss(false);
                 screen.backend.settle();
             };
         }},
    };
    for (const Case& c : cases) {
        Log log;
        auto root = std::make_shared<KeyTaker>("root", log, Key::space);
        Screen screen(root);
        int windowHeard = 0;
        // Counts every key it hears but takes only Escape.
        screen.window->setKeyHandler([&](const KeyEvent& event) {
            ++windowHeard;
            return event.key == Key::escape;
        });
        const auto unblock = c.block(screen, root);
        // While blocked, Escape reaches only the window's handler, which takes it; Space reaches
        // the handler too and is refused.
        EXPECT_TRUE(screen.window->sendKey({.key = Key::escape})) << c.what;
        EXPECT_FALSE(screen.window->sendKey({.key = Key::space})) << c.what;
        // The repeated Escape returns false without reaching the handler, which is why windowHeard
        // is 2 after three keys.
        EXPECT_FALSE(screen.window->sendKey({.key = Key::escape, .repeat = true})) << c.what;
        EXPECT_EQ(log, Log{}) << c.what << ": no controller hears keys while blocked";
        EXPECT_EQ(windowHeard, 2) << c.what;
        unblock();
        // Once unblocked, root takes Space and the window's handler is not asked.
        EXPECT_TRUE(screen.window->sendKey({.key = Key::space})) << c.what;
        EXPECT_EQ(log, Log{"root"}) << c.what;
        EXPECT_EQ(windowHeard, 2) << c.what;
    }
}

namespace {
// Takes every key; asks for repeats of the arrow keys only.
class RepeatTaker : public KeyTaker {
  public:
    using KeyTaker::KeyTaker;
    // Only repeats of Key::down are asked for.
    bool wantsKeyRepeat(const KeyEvent& event) const override { return event.key == Key::down; }
};
} // namespace

TEST(ViewController, AHeldKeyActsOnceUnlessTheControllerAsksForRepeats) {
    Log log;
    auto root = std::make_shared<RepeatTaker>("root", log, Key::enter);
    Screen screen(root);
    int windowHeard = 0;
    screen.window->setKeyHandler([&](const KeyEvent&) { return ++windowHeard > 0; });
    // The first Enter goes to root, which takes it.
    screen.window->sendKey({.key = Key::enter});
    // Enter repeats are not wanted, so each returns false and reaches neither root nor the
    // window's handler.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(screen.window->sendKey({.key = Key::enter, .repeat = true}));
    for (int i = 0; i < 3; ++i)
        screen.window->sendKey({.key = Key::down, .repeat = true});
    // The log holds the first Enter plus three Down repeats; root refuses Down, so each repeat
    // also reaches the window's handler, giving 3.
    EXPECT_EQ(log, (Log{"root", "root", "root", "root"}));
    EXPECT_EQ(windowHeard, 3) << "the window's handler hears the wanted repeats root left";
}

TEST(AlertController, EscapePicksTheCancelActionAndReturnThePreferredOne) {
    struct Case {
        const char* what;
        Key key;
        std::optional<std::size_t> preferred;
        std::string picked;
    };
    // Escape picks the cancel action even with a preferred one set; Return picks the preferred
    // action, or the cancel one when none is set.
    const Case cases[] = {
        {"Escape", Key::escape, 1, "Keep"},
        {"Return with no preferred action", Key::enter, std::nullopt, "Keep"},
        {"Return with a preferred action", Key::enter, 1, "Discard"},
    };
    for (const Case& c : cases) {
        Screen screen(std::make_shared<ViewController>());
        std::string picked;
        auto alert = AlertController::create("Discard?", "");
        alert->addAction({"Keep", AlertAction::Style::cancel, [&] { picked = "Keep"; }});
        alert->addAction({"Discard", AlertAction::Style::destructive, [&] { picked = "Discard"; }});
        if (c.preferred)
            alert->setPreferredAction(*c.preferred);
        screen.window->rootViewController()->present(alert, false);
        screen.backend.settle();
        screen.backend.pressKey({.key = c.key});
        screen.backend.pressKey({.key = Key::escape}); // a second key after the pick does nothing
        screen.backend.advance(1);
        EXPECT_EQ(picked, c.picked) << c.what;
        EXPECT_EQ(screen.window->rootViewController()->presentedViewController(), nullptr);
    }
}

TEST(AlertController, TheKeyboardMovesAVisibleFocusOverTheButtonsAndPressesIt) {
    struct Case {
        const char* what;
        std::vector<KeyEvent> keys;
        std::string picked;
    };
    const KeyEvent tab{.key = Key::tab}, backTab{.key = Key::tab, .shift = true},
        left{.key = Key::left}, right{.key = Key::right}, up{.key = Key::up},
        down{.key = Key::down}, enter{.key = Key::enter}, space{.key = Key::space},
        escape{.key = Key::escape};
    // Focus starts on Keep, the cancel action at index 0. Tab, Right and Down move forward,
    // Shift+Tab, Left and Up move back, wrapping round the two buttons; Return and Space press the
    // focused button, and Escape picks cancel wherever the focus is.
    const Case cases[] = {
        {"Return on the safe choice", {enter}, "Keep"},
        {"Space on the safe choice", {space}, "Keep"},
        {"Tab, then Return", {tab, enter}, "Discard"},
        {"Right, then Space", {right, space}, "Discard"},
        {"Down, then Return", {down, enter}, "Discard"},
        {"Tab wraps round", {tab, tab, enter}, "Keep"},
        {"Shift+Tab wraps back", {backTab, space}, "Discard"},
        {"Left undoes Right", {right, left, enter}, "Keep"},
        {"Up undoes Tab", {tab, up, enter}, "Keep"},
        {"Escape keeps the safe choice wherever the focus is", {tab, escape}, "Keep"},
    };
    for (const Case& c : cases) {
        Screen screen(std::make_shared<ViewController>());
        std::string picked;
        auto alert = AlertController::create("Discard?", "");
        alert->addAction({"Keep", AlertAction::Style::cancel, [&] { picked = "Keep"; }});
        alert->addAction({"Discard", AlertAction::Style::destructive, [&] { picked = "Discard"; }});
        screen.window->rootViewController()->present(alert, false);
        screen.backend.settle();
        // Presses all but the last key, then checks nothing was picked before pressing the last.
        for (std::size_t i = 0; i + 1 < c.keys.size(); ++i)
            screen.backend.pressKey(c.keys[i]);
        EXPECT_EQ(picked, "") << c.what << ": moving the focus picks nothing";
        screen.backend.pressKey(c.keys.back());
        screen.backend.advance(1);
        EXPECT_EQ(picked, c.picked) << c.what;
        EXPECT_EQ(screen.window->rootViewController()->presentedViewController(), nullptr)
            << c.what;
    }
}

TEST(AlertController, TheFocusStartsOnTheCancelActionAndShowsAsARingOnItsButton) {
    Screen screen(std::make_shared<ViewController>());
    auto alert = AlertController::create("Delete?", "");
    alert->addAction({"Delete", AlertAction::Style::destructive, {}});
    // Cancel is added second, so the focus starts at index 1.
    alert->addAction({"Cancel", AlertAction::Style::cancel, {}});
    alert->addAction({"More", AlertAction::Style::normal, {}});
    screen.window->rootViewController()->present(alert, false);
    screen.backend.settle();
    // A point on each button's left edge, where the ring runs and no title reaches.
    const auto ringPixel = [&](std::size_t index) {
        Button* button = alert->buttonForAction(index);
        const Rect b = button->bounds();
        // 2.5 points in from the left edge at mid height, converted to window points and then
        // scaled to snapshot pixels.
        const Point edge = button->convertPointTo({b.minX() + 2.5, b.midY()}, nullptr);
        const Image shot = screen.backend.snapshot();
        const double scale = screen.backend.scale();
        return shot.pixel(static_cast<int>(edge.x * scale), static_cast<int>(edge.y * scale));
    };
    // A pixel counts as ring when it is strongly blue and low in red.
    const auto isRing = [](std::uint32_t p) {
        const auto red = p >> 16 & 0xff, blue = p & 0xff;
        return blue > 200 && red < 80;
    };
    // Down moves the focus from 1 to 2, Tab wraps from 2 to 0, and Up wraps from 0 back to 2.
    const struct {
        std::optional<KeyEvent> key;
        std::size_t focused;
    } steps[] = {{std::nullopt, 1},
                 {KeyEvent{.key = Key::down}, 2},
                 {KeyEvent{.key = Key::tab}, 0},
                 {KeyEvent{.key = Key::up}, 2}};
    for (const auto& step : steps) {
        if (step.key)
            screen.backend.pressKey(*step.key);
        ASSERT_EQ(alert->focusedAction(), step.focused);
        for (std::size_t i = 0; i < 3; ++i) {
            // Only the focused button reports focus and shows the ring; a fresh snapshot is taken
            // for each pixel checked.
            EXPECT_EQ(alert->buttonForAction(i)->isFocused(), i == step.focused) << i;
            EXPECT_EQ(isRing(ringPixel(i)), i == step.focused)
                << "button " << i << " with the focus on " << step.focused;
        }
    }
}

TEST(NavigationController, PassesKeysOnToItsRoot) {
    Log log;
    auto root = std::make_shared<KeyTaker>("root", log, Key::escape);
    auto navigation = NavigationController::create(root);
    Screen screen(navigation);
    EXPECT_TRUE(screen.window->sendKey({.key = Key::escape}));
    // The root does not take Tab and no window handler is set, so sendKey returns false; the root
    // still hears both keys.
    EXPECT_FALSE(screen.window->sendKey({.key = Key::tab})) << "the root did not take it";
    EXPECT_EQ(log, (Log{"root", "root"}));
}

TEST(ViewController, ARunEndedMidTransitionDoesNotHoldUpTheNextRunsPresentations) {
    {
        Screen first(std::make_shared<ViewController>());
        first.window->rootViewController()->present(std::make_shared<ViewController>(), true);
        // The first Screen is destroyed at the closing brace with its fade still running.
        first.backend.advance(0.05); // the fade is under way when the run ends
    }
    Screen second(std::make_shared<ViewController>());
    bool presented = false;
    second.window->rootViewController()->present(std::make_shared<ViewController>(), true,
                                                 [&] { presented = true; });
    // The test expects the second run's animated presentation to finish within a second even
    // though the first run ended mid-fade.
    second.backend.advance(1);
    EXPECT_TRUE(presented);
}
