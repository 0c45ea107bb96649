/*
 * Drives touch, tap and scroll-wheel delivery through a Window and checks where each event lands.
 * Each test builds a fresh window and view tree, feeds it points through hitTest, tap, sendTouch
 * or sendScroll, and reads the outcome from returned pointers, highlight state or counters that
 * the actions capture by reference. sendTouch keys each touch by an integer id, so a began, moved
 * and ended sequence with one id is a single touch, and two ids let a test interleave two fingers.
 * All points are window points, and views added later sit in front of earlier siblings for hit
 * testing.
 */
#include "kit/ui/Button.h"
#include "kit/ui/TapGestureRecognizer.h"
#include "kit/ui/View.h"
#include "kit/ui/Window.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace kit;

namespace {

// Adds the new view as the parent's last subview, so each call places it in front of the siblings
// added before it; the returned handle lets a test configure the view and compare hitTest results
// against it.
std::shared_ptr<View> addView(View& parent, Rect frame) {
    auto v = View::create(frame);
    parent.addSubview(v);
    return v;
}

// Counts the recognizer's taps and remembers where the last one was, in `space`.
struct TapLog {
    int count = 0;
    Point location;
    // Coordinate space handed to location(); left null it yields window points, as the first
    // recognizer test shows with location(nullptr) returning the tapped window point.
    const View* space = nullptr;
    // The returned action captures this, so the TapLog must stay in place and outlive every tap
    // that can fire the recognizer.
    TapGestureRecognizer::Action action() {
        return [this](TapGestureRecognizer& r) {
            ++count;
            location = r.location(space);
        };
    }
};

} // namespace

TEST(HitTesting, FindsTheFrontMostDeepestViewUnderThePoint) {
    auto window = Window::create({0, 0, 100, 100});
    auto back = addView(*window, {0, 0, 100, 100});
    auto front = addView(*window, {50, 0, 50, 100});
    auto inner = addView(*front, {10, 10, 10, 10});
    // (10,10) lies only in back, since front starts at x 50.
    EXPECT_EQ(window->hitTest({10, 10}), back.get());
    EXPECT_EQ(window->hitTest({70, 50}), front.get());
    // inner's frame is relative to front, so it covers 60..70 by 10..20 in the window; (65,15)
    // falls in both front and inner, and the deeper inner wins.
    EXPECT_EQ(window->hitTest({65, 15}), inner.get());
    // A point outside the window gives nullptr, not the window itself.
    EXPECT_EQ(window->hitTest({150, 15}), nullptr);
}

TEST(HitTesting, PassesOverHiddenNearlyTransparentAndNonInteractiveViews) {
    struct Case {
        const char* name;
        void (*setUp)(View&);
        bool hit;
    };
    // Each case changes only the over view, and hit says whether over and its child still catch
    // points; the two alpha cases put the cut-off for hit testing between 0.009 and 0.01.
    const Case cases[] = {
        {"plain", [](View&) {}, true},
        {"hidden", [](View& v) { v.setHidden(true); }, false},
        {"alpha 0.009", [](View& v) { v.setAlpha(0.009); }, false},
        {"alpha 0.01", [](View& v) { v.setAlpha(0.01); }, true},
        {"no user interaction", [](View& v) { v.setUserInteractionEnabled(false); }, false},
    };
    // A fresh window per case keeps one case's setting from carrying into the next.
    for (const auto& c : cases) {
        auto window = Window::create({0, 0, 100, 100});
        auto under = addView(*window, {0, 0, 100, 100});
        auto over = addView(*window, {0, 0, 100, 100});
        auto child = addView(*over, {0, 0, 50, 50});
        c.setUp(*over);
        // The view's subviews are passed over with it.
        EXPECT_EQ(window->hitTest({10, 10}), c.hit ? child.get() : under.get()) << c.name;
        // (80,80) is outside the 50 by 50 child, so a hit there lands on over itself.
        EXPECT_EQ(window->hitTest({80, 80}), c.hit ? over.get() : under.get()) << c.name;
    }
}

TEST(HitTesting, FollowsTransformsAndBoundsOrigin) {
    auto window = Window::create({0, 0, 100, 100});
    auto scaled = addView(*window, {40, 40, 20, 20});
    scaled->setTransform(AffineTransform::scale(2, 2)); // covers 30...70
    // (32,32) is just inside the scaled span and (28,50) just outside it, where only the window
    // itself is left to take the hit.
    EXPECT_EQ(window->hitTest({32, 32}), scaled.get());
    EXPECT_EQ(window->hitTest({28, 50}), window.get());
    // Back in the view's own space the doubling is undone: (32 - 30) / 2 = 1 on each axis, checked
    // with a tolerance for floating-point error.
    const Point local = window->convertPointTo({32, 32}, scaled.get());
    EXPECT_NEAR(local.x, 1, 1e-12);
    EXPECT_NEAR(local.y, 1, 1e-12);

    auto scrolled = addView(*window, {0, 80, 100, 20});
    // Moving the bounds origin to y 100 works like scrolling: the local point (0,100) of scrolled
    // now shows at its top edge, window y 80.
    scrolled->setBounds({0, 100, 100, 20});
    // content sits at local y 100, so it appears at window 0..10 by 80..90, under (5,85).
    auto content = addView(*scrolled, {0, 100, 10, 10});
    EXPECT_EQ(window->hitTest({5, 85}), content.get());
    // A null view in convertPointTo and convertPointFrom stands for window coordinates.
    EXPECT_EQ(content->convertPointTo({0, 0}, nullptr), (Point{0, 80}));
    EXPECT_EQ(content->convertPointFrom({5, 85}, nullptr), (Point{5, 5}));
}

TEST(TapGestureRecognizer, ReportsATapWithItsLocationInAnyView) {
    auto window = Window::create({0, 0, 200, 200});
    auto preview = addView(*window, {20, 30, 100, 100});
    TapLog log;
    log.space = preview.get();
    auto recognizer = TapGestureRecognizer::create();
    recognizer->addAction(log.action());
    preview->addGestureRecognizer(recognizer);
    // (120,230) lies below the 200-point window and outside preview, so nothing fires.
    window->tap({120, 230});
    EXPECT_EQ(log.count, 0) << "a tap outside the view";
    window->tap({70, 80});
    EXPECT_EQ(log.count, 1);
    // Relative to preview at (20,30), the window point (70,80) is (50,50).
    EXPECT_EQ(log.location, (Point{50, 50}));
    // The same tap read in window space; view() reports the view the recognizer was added to.
    EXPECT_EQ(recognizer->location(nullptr), (Point{70, 80}));
    EXPECT_EQ(recognizer->view(), preview.get());
}

TEST(TapGestureRecognizer, FiresForTapsOnSubviewsButNotForPressAndReleaseOverDifferentViews) {
    auto window = Window::create({0, 0, 200, 200});
    auto container = addView(*window, {0, 0, 200, 200});
    auto left = addView(*container, {0, 0, 100, 200});
    auto right = addView(*container, {100, 0, 100, 200});
    TapLog log;
    auto recognizer = TapGestureRecognizer::create();
    recognizer->addAction(log.action());
    container->addGestureRecognizer(recognizer);
    // The tap lands on left, a subview of container, yet the container's recognizer fires:
    // recognizers see touches that hit their view's descendants.
    window->tap({50, 50});
    EXPECT_EQ(log.count, 1);
    // Pressing over left and releasing over right is not a tap, even though both points are inside
    // container.
    window->sendTouch(1, TouchPhase::began, {50, 50});
    window->sendTouch(1, TouchPhase::moved, {150, 50});
    window->sendTouch(1, TouchPhase::ended, {150, 50});
    EXPECT_EQ(log.count, 1);
    // Id 2 is a fresh touch after id 1 ended; a cancelled touch never fires.
    window->sendTouch(2, TouchPhase::began, {50, 50});
    window->sendTouch(2, TouchPhase::cancelled, {50, 50});
    EXPECT_EQ(log.count, 1);
    (void)left;
    (void)right;
}

TEST(TapGestureRecognizer, TargetIsHeldWeaklyAndSkippedOnceGone) {
    auto window = Window::create({0, 0, 100, 100});
    auto target = std::make_shared<int>(0);
    int calls = 0;
    // This overload takes a target along with the action; the lambda itself holds no reference to
    // target.
    auto recognizer = TapGestureRecognizer::create(target, [&](TapGestureRecognizer&) { ++calls; });
    window->addGestureRecognizer(recognizer);
    window->tap({10, 10});
    EXPECT_EQ(calls, 1);
    // After the tap the test's pointer is still the only owner.
    EXPECT_EQ(target.use_count(), 1) << "the recognizer does not own its target";
    target.reset();
    // With the target gone the action is skipped rather than run.
    window->tap({10, 10});
    EXPECT_EQ(calls, 1);
}

TEST(TapGestureRecognizer, TouchesPassThroughANonInteractiveOverlayToTheViewUnder) {
    auto window = Window::create({0, 0, 100, 100});
    auto preview = addView(*window, {0, 0, 100, 100});
    auto overlay = addView(*window, {0, 0, 100, 100});
    // The non-interactive overlay covers preview completely; hit testing passes over it, so the
    // tap reaches the recognizer on preview.
    overlay->setUserInteractionEnabled(false);
    TapLog log;
    auto recognizer = TapGestureRecognizer::create();
    recognizer->addAction(log.action());
    preview->addGestureRecognizer(recognizer);
    window->tap({40, 40});
    EXPECT_EQ(log.count, 1);
}

TEST(Button, RunsTouchUpInsideActionsOnReleaseInsideOnly) {
    auto window = Window::create({0, 0, 200, 200});
    // The button covers 50..150 by 50..90 in the window.
    auto button = Button::create({50, 50, 100, 40});
    window->addSubview(button);
    std::vector<std::string> events;
    button->addAction(ControlEvent::touchDown, [&](Control&) { events.push_back("down"); });
    button->addAction(ControlEvent::touchUpInside, [&](Control&) { events.push_back("inside"); });
    button->addAction(ControlEvent::touchUpOutside, [&](Control&) { events.push_back("outside"); });

    window->sendTouch(1, TouchPhase::began, {60, 60});
    EXPECT_TRUE(button->isHighlighted()) << "highlighted while pressed";
    // (140,80) is still inside the button, so the release counts as inside; touchDown already ran
    // on the press.
    window->sendTouch(1, TouchPhase::ended, {140, 80});
    EXPECT_FALSE(button->isHighlighted());
    EXPECT_EQ(events, (std::vector<std::string>{"down", "inside"}));

    events.clear();
    window->sendTouch(2, TouchPhase::began, {60, 60});
    // (10,10) is outside: the highlight drops as soon as the touch moves out, and the release
    // there sends touchUpOutside instead of touchUpInside.
    window->sendTouch(2, TouchPhase::moved, {10, 10});
    EXPECT_FALSE(button->isHighlighted()) << "the look follows the finger out";
    window->sendTouch(2, TouchPhase::ended, {10, 10});
    EXPECT_EQ(events, (std::vector<std::string>{"down", "outside"}));
}

TEST(Button, DisabledButtonRunsNoActionAndTakesNoHighlight) {
    auto window = Window::create({0, 0, 100, 100});
    auto button = Button::create({0, 0, 100, 100});
    window->addSubview(button);
    int taps = 0;
    button->addAction(ControlEvent::touchUpInside, [&](Control&) { ++taps; });
    // While disabled, a press neither highlights nor, on release, runs the action; re-enabling
    // restores the normal tap.
    button->setEnabled(false);
    window->sendTouch(1, TouchPhase::began, {50, 50});
    EXPECT_FALSE(button->isHighlighted());
    window->sendTouch(1, TouchPhase::ended, {50, 50});
    EXPECT_EQ(taps, 0);
    button->setEnabled(true);
    window->tap({50, 50});
    EXPECT_EQ(taps, 1);
}

TEST(Button, ActionTargetIsHeldWeakly) {
    auto window = Window::create({0, 0, 100, 100});
    auto button = Button::create({0, 0, 100, 100});
    window->addSubview(button);
    auto target = std::make_shared<int>(0);
    int taps = 0;
    // As with the recognizer, the target is held weakly: once reset, the second tap runs nothing.
    button->addTarget(target, ControlEvent::touchUpInside, [&](Control&) { ++taps; });
    window->tap({5, 5});
    target.reset();
    window->tap({5, 5});
    EXPECT_EQ(taps, 1);
}

TEST(Button, ARecognizerAboveTheButtonLeavesItsTapAloneButOneOnItWinsFirst) {
    auto window = Window::create({0, 0, 200, 200});
    auto container = addView(*window, {0, 0, 200, 200});
    auto button = Button::create({0, 0, 100, 100});
    container->addSubview(button);
    std::vector<std::string> order;
    button->addAction(ControlEvent::touchUpInside, [&](Control&) { order.push_back("button"); });
    auto above = TapGestureRecognizer::create();
    above->addAction([&](TapGestureRecognizer&) { order.push_back("container"); });
    container->addGestureRecognizer(above);

    // A tap on the button runs only its own action; the container's recognizer, which sits above
    // the button in the tree, does not fire.
    window->tap({50, 50});
    EXPECT_EQ(order, std::vector<std::string>{"button"});
    // (150,150) is inside container but outside the 100 by 100 button, so the container's
    // recognizer gets it.
    window->tap({150, 150});
    EXPECT_EQ(order, (std::vector<std::string>{"button", "container"}));

    order.clear();
    auto onButton = TapGestureRecognizer::create();
    onButton->addAction([&](TapGestureRecognizer&) { order.push_back("on button"); });
    // A recognizer added to the button itself runs before the button's own action and, by default,
    // stops that action.
    button->addGestureRecognizer(onButton);
    window->tap({50, 50});
    EXPECT_EQ(order, std::vector<std::string>{"on button"}) << "the recognizer cancels the touch";
    order.clear();
    // With touch cancelling turned off both run, the recognizer first.
    onButton->setCancelsTouchesInView(false);
    window->tap({50, 50});
    EXPECT_EQ(order, (std::vector<std::string>{"on button", "button"}));
}

TEST(Window, ExclusiveTouchViewBlocksOtherTouchesWhileDown) {
    auto window = Window::create({0, 0, 200, 100});
    auto first = Button::create({0, 0, 100, 100});
    auto second = Button::create({100, 0, 100, 100});
    // Exclusive touch is set on first only; second stays an ordinary button.
    first->setExclusiveTouch(true);
    window->addSubview(first);
    window->addSubview(second);
    int firstTaps = 0, secondTaps = 0;
    first->addAction(ControlEvent::touchUpInside, [&](Control&) { ++firstTaps; });
    second->addAction(ControlEvent::touchUpInside, [&](Control&) { ++secondTaps; });

    window->sendTouch(1, TouchPhase::began, {50, 50});
    // While touch 1 is down on the exclusive first button, touch 2 on second is not delivered, so
    // second's action never runs.
    window->sendTouch(2, TouchPhase::began, {150, 50});
    window->sendTouch(2, TouchPhase::ended, {150, 50});
    window->sendTouch(1, TouchPhase::ended, {50, 50});
    EXPECT_EQ(firstTaps, 1);
    EXPECT_EQ(secondTaps, 0);

    // The other way round: an exclusive view takes no touch while another is down.
    window->sendTouch(3, TouchPhase::began, {150, 50});
    // Touch 3 is already down on second, so touch 4 on the exclusive first is refused and only
    // second counts a tap.
    window->sendTouch(4, TouchPhase::began, {50, 50});
    window->sendTouch(4, TouchPhase::ended, {50, 50});
    window->sendTouch(3, TouchPhase::ended, {150, 50});
    EXPECT_EQ(firstTaps, 1);
    EXPECT_EQ(secondTaps, 1);
}

TEST(Window, ActionThatRemovesTheButtonDuringItsTapIsSafe) {
    auto window = Window::create({0, 0, 100, 100});
    auto button = Button::create({0, 0, 100, 100});
    window->addSubview(button);
    int taps = 0;
    button->addAction(ControlEvent::touchUpInside, [&](Control& sender) {
        ++taps;
        sender.removeFromSuperview();
    });
    std::weak_ptr<Button> weak = button;
    // Dropping the test's pointer leaves the window's subview list holding the button, so the
    // action's removeFromSuperview releases it while its own tap is still being handled.
    button.reset();
    window->tap({50, 50});
    EXPECT_EQ(taps, 1);
    // The tap ran once, the button is freed after the removal, and the window is left with no
    // subviews.
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(window->subviews().empty());
}

TEST(ScrollWheel, GoesToTheViewUnderThePointerThenUpToTheFirstThatUsesIt) {
    // Records the wheel turns it gets; uses them only when told to.
    struct WheelView : View {
        bool uses = false;
        std::vector<Point> deltas;
        // Records every delta it receives and returns uses, which decides whether the event stops
        // here or passes to the superview.
        bool scrollWheel(const ScrollEvent& event) override {
            deltas.push_back(event.delta);
            return uses;
        }
    };
    auto window = Window::create({0, 0, 100, 100});
    // WheelView is made directly and given its frame afterwards, since it has no create factory of
    // its own.
    auto outer = std::make_shared<WheelView>();
    outer->setFrame({0, 0, 100, 100});
    auto middle = std::make_shared<WheelView>();
    middle->setFrame({10, 10, 80, 80});
    // inner is a plain View at 20..40 by 20..40 in the window, the deepest view under (25,25); the
    // test expects it to pass the wheel on, so middle hears it next.
    auto inner = View::create({10, 10, 20, 20});
    window->addSubview(outer);
    outer->addSubview(middle);
    middle->addSubview(inner);

    outer->uses = true;
    // middle records the turn but returns false, so outer hears it too and takes it; sendScroll
    // returns true once some view uses the event.
    EXPECT_TRUE(window->sendScroll({{25, 25}, {0, 40}}));
    EXPECT_EQ(middle->deltas.size(), 1u);
    EXPECT_EQ(outer->deltas.size(), 1u);
    EXPECT_EQ(outer->deltas[0], (Point{0, 40}));

    middle->uses = true;
    // Now middle takes the event and outer hears nothing more.
    EXPECT_TRUE(window->sendScroll({{25, 25}, {3, -40}}));
    EXPECT_EQ(middle->deltas.size(), 2u);
    EXPECT_EQ(outer->deltas.size(), 1u);

    // Outside the middle view only the outer one hears it; nowhere, nobody does.
    EXPECT_TRUE(window->sendScroll({{5, 5}, {0, 1}}));
    EXPECT_EQ(outer->deltas.size(), 2u);
    outer->uses = false;
    // With outer declining and no view above it, sendScroll reports the wheel unused; a point
    // outside the window reaches no view at all.
    EXPECT_FALSE(window->sendScroll({{5, 5}, {0, 1}}));
    EXPECT_FALSE(window->sendScroll({{500, 5}, {0, 1}}));
}
