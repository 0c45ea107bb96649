/*
 * Tests View animation with the clock held by ManualTime. Inside an animate block each setter
 * changes the model value at once and records an animation. presentation() reads the clock
 * directly, so it shows the in-between value without a run-loop turn. Completions, removing
 * finished animations and the next wake time depend on step(), which runs the shared main RunLoop.
 * Because that run loop is global, anything one test leaves pending can surface in a later test.
 */
#include "kit/dispatch/DispatchQueue.h"
#include "kit/ui/AnimationEngine.h"
#include "kit/ui/RunLoop.h"
#include "kit/ui/View.h"
#include "tests/support/ManualTime.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

using namespace kit;
using testsupport::ManualTime;

namespace {

// Runs the animation step at the current time, as a turn of the run loop would.
void step() {
    RunLoop::main().runOnce();
}

// Records each completion's finished flag in call order, so a test can check both that a
// completion ran and how many times it ran.
struct CompletionLog {
    std::vector<bool> calls;
    View::AnimationCompletion callback() {
        return [this](bool finished) { calls.push_back(finished); };
    }
};

} // namespace

TEST(ViewAnimation, ModelTakesNewValueAtOnceWhilePresentationMovesOverTheDuration) {
    ManualTime time(100);
    auto view = View::create({0, 0, 10, 10});
    View::animate(1.0, [&] { view->setAlpha(0); });
    EXPECT_DOUBLE_EQ(view->alpha(), 0);
    EXPECT_DOUBLE_EQ(view->presentation().alpha, 1);
    // A quarter of the way through the one-second animation, the alpha has moved less than a
    // quarter of the way from 1 to 0.
    time.set(100.25);
    // Ease-in-out starts slowly: a quarter of the time covers less than a quarter of the way.
    EXPECT_GT(view->presentation().alpha, 0.75);
    EXPECT_LT(view->presentation().alpha, 1);
    // Ease-in-out is symmetric, so at half the duration the value is exactly half way: 1 to 0
    // gives 0.5.
    time.set(100.5);
    EXPECT_NEAR(view->presentation().alpha, 0.5, 1e-9);
    time.set(101);
    EXPECT_DOUBLE_EQ(view->presentation().alpha, 0);
    // The animation ends at 101, so by 105 the step removes it and the presentation keeps the
    // model value.
    time.set(105);
    step();
    EXPECT_FALSE(view->hasAnimations());
    EXPECT_DOUBLE_EQ(view->presentation().alpha, 0);
}

TEST(ViewAnimation, LinearCurveMovesEvenly) {
    ManualTime time(0);
    auto view = View::create();
    View::animate(2.0, 0, AnimationOptions{AnimationCurve::linear}, [&] { view->setAlpha(0); });
    // The fraction is 0.5 / 2 = 0.25, so alpha goes from 1 a quarter of the way to 0, which is
    // 0.75.
    time.set(0.5);
    EXPECT_NEAR(view->presentation().alpha, 0.75, 1e-12);
}

TEST(ViewAnimation, DelayedAnimationShowsTheOldValueUntilItStarts) {
    ManualTime time(10);
    auto view = View::create();
    // The animation starts at 10 + 2 = 12 and ends at 13. Before 12 the presentation keeps the old
    // value 1 even though the model already reads 0.2.
    View::animate(1.0, 2.0, [&] { view->setAlpha(0.2); });
    EXPECT_DOUBLE_EQ(view->alpha(), 0.2);
    time.set(11.99);
    EXPECT_DOUBLE_EQ(view->presentation().alpha, 1);
    // This is half way with the symmetric default curve: (1 + 0.2) / 2 = 0.6.
    time.set(12.5);
    EXPECT_NEAR(view->presentation().alpha, 0.6, 1e-9);
    time.set(13);
    EXPECT_NEAR(view->presentation().alpha, 0.2, 1e-12);
}

TEST(ViewAnimation, LaterAnimationTakesOverFromItsStartTimeAndEarlierOneShowsUntilThen) {
    // A pop-in followed by a delayed fade-out, both started in one call.
    ManualTime time(50);
    auto view = View::create({0, 0, 75, 75});
    CompletionLog first, second;
    view->setAlpha(0);
    view->setTransform(AffineTransform::scale(1.5, 1.5));
    View::animate(
        0.2, 0,
        [&] {
            view->setAlpha(1);
            view->setTransform(AffineTransform::identity());
        },
        first.callback());
    View::animate(
        0.2, 3.0, [&] { view->setAlpha(0); }, second.callback());
    // Both blocks ran inside the calls, so the model already holds the last value, 0.
    EXPECT_DOUBLE_EQ(view->alpha(), 0);

    struct Sample {
        double at;
        double alpha;
        double scale;
    };
    // The first animation runs from 50 to 50.2, with alpha 0 to 1 and scale 1.5 to 1, so at 0.1
    // the values are 0.5 and 1.25. The delayed fade runs from 53 to 53.2. Until 53 it shows the
    // first animation's end value 1, not the model's 0.
    const Sample timeline[] = {
        {0.0, 0.0, 1.5},  {0.1, 0.5, 1.25}, {0.2, 1.0, 1.0}, {1.0, 1.0, 1.0},
        {2.99, 1.0, 1.0}, {3.1, 0.5, 1.0},  {3.2, 0.0, 1.0}, {10.0, 0.0, 1.0},
    };
    for (const auto& s : timeline) {
        time.set(50 + s.at);
        step();
        const auto p = view->presentation();
        EXPECT_NEAR(p.alpha, s.alpha, 1e-9) << "at " << s.at;
        EXPECT_NEAR(p.transform.a, s.scale, 1e-9) << "at " << s.at;
        EXPECT_NEAR(p.transform.d, s.scale, 1e-9) << "at " << s.at;
    }
    // Both animations reached their end, so each completion ran exactly once with finished true.
    EXPECT_EQ(first.calls, std::vector<bool>{true});
    EXPECT_EQ(second.calls, std::vector<bool>{true});
}

TEST(ViewAnimation, CompletionRunsFromTheRunLoopAfterTheEndNotInsideTheCall) {
    ManualTime time(0);
    auto view = View::create();
    CompletionLog log;
    View::animate(
        0.5, [&] { view->setAlpha(0.5); }, log.callback());
    step();
    // A step at the start time does not finish the animation, and a completion is never called
    // from inside animate.
    EXPECT_TRUE(log.calls.empty());
    time.set(0.49);
    step();
    EXPECT_TRUE(log.calls.empty());
    // Reaching the end time exactly is enough to finish the animation.
    time.set(0.5);
    step();
    EXPECT_EQ(log.calls, std::vector<bool>{true});
    step();
    EXPECT_EQ(log.calls.size(), 1u) << "a completion runs once";
}

TEST(ViewAnimation, SettingThePropertyWithoutAnimationEndsItAndReportsUnfinished) {
    ManualTime time(0);
    auto view = View::create();
    CompletionLog log;
    View::animate(
        1.0, [&] { view->setAlpha(0); }, log.callback());
    time.set(0.5);
    // A plain set in the middle of an animation removes it, so the presentation jumps to the new
    // value.
    view->setAlpha(0.3);
    EXPECT_DOUBLE_EQ(view->presentation().alpha, 0.3);
    step();
    // The cut-short animation reports false, and only on the next step.
    EXPECT_EQ(log.calls, std::vector<bool>{false});
}

TEST(ViewAnimation, TakeoverBeforeTheEndCutsTheEarlierAnimationShort) {
    ManualTime time(0);
    auto view = View::create();
    CompletionLog first, second;
    View::animate(
        1.0, [&] { view->setAlpha(0); }, first.callback());
    time.set(0.5);
    View::animate(
        1.0, [&] { view->setAlpha(1); }, second.callback());
    // The new animation runs from the old model value (0) to 1.
    EXPECT_NEAR(view->presentation().alpha, 0, 1e-12);
    step();
    // The first animation was replaced at 0.5, so it completes unfinished on the next step.
    EXPECT_EQ(first.calls, std::vector<bool>{false});
    // The second animation started at 0.5 with a duration of 1, so it ends at 1.5.
    time.set(1.5);
    step();
    EXPECT_EQ(second.calls, std::vector<bool>{true});
}

TEST(ViewAnimation, BlockThatChangesNothingCompletesFinishedOnTheNextStep) {
    ManualTime time(0);
    auto view = View::create();
    CompletionLog log;
    // Setting alpha to the value it already has records no animation, yet the completion still
    // waits for a step and reports true.
    View::animate(
        1.0, [&] { view->setAlpha(1); }, log.callback());
    EXPECT_TRUE(log.calls.empty());
    step();
    EXPECT_EQ(log.calls, std::vector<bool>{true});
}

TEST(ViewAnimation, FrameBoundsCenterTransformAndBackgroundColourAnimate) {
    ManualTime time(0);
    auto view = View::create({0, 0, 10, 10});
    view->setBackgroundColor(Color{1, 0, 0, 1});
    View::animate(1.0, 0, AnimationOptions{AnimationCurve::linear}, [&] {
        // With the scale of 3 about the center, the model is center (110, 15) and bounds 20 x 30.
        // The transformed frame is then 60 x 90 about that center, so its origin is (110 - 30, 15
        // - 45) = (80, -30).
        view->setFrame({100, 0, 20, 30});
        view->setTransform(AffineTransform::scale(3, 3));
        view->setBackgroundColor(Color{0, 0, 1, 1});
    });
    EXPECT_EQ(view->frame(), Rect(80, -30, 60, 90)) << "model frame includes the transform";
    time.set(0.5);
    const auto p = view->presentation();
    // The center moves linearly from (5, 5) to (110, 15). At half time it is (57.5, 10).
    EXPECT_NEAR(p.center.x, 57.5, 1e-9);
    EXPECT_NEAR(p.center.y, 10, 1e-9);
    // The bounds go from 10 x 10 to 20 x 30, so half way is 15 x 20. The scale goes from 1 to 3,
    // so half way is 2.
    EXPECT_NEAR(p.bounds.width(), 15, 1e-9);
    EXPECT_NEAR(p.bounds.height(), 20, 1e-9);
    EXPECT_NEAR(p.transform.a, 2, 1e-9);
    ASSERT_TRUE(p.backgroundColor);
    EXPECT_NEAR(p.backgroundColor->red, 0.5, 1e-9);
    EXPECT_NEAR(p.backgroundColor->blue, 0.5, 1e-9);
    // The presentation frame applies the half-way transform to the half-way bounds: 15 * 2 = 30
    // wide, centred on 57.5.
    const Rect f = p.frame();
    EXPECT_NEAR(f.width(), 30, 1e-9);
    EXPECT_NEAR(f.midX(), 57.5, 1e-9);
}

TEST(ViewAnimation, ColourFadingFromNoneKeepsItsHue) {
    ManualTime time(0);
    auto view = View::create();
    View::animate(1.0, 0, AnimationOptions{AnimationCurve::linear}, [&] {
        view->setBackgroundColor(Color{1, 0, 0, 1});
    });
    time.set(0.5);
    // The colour is not mixed with a colourless start. The red channels stay and only alpha rises
    // from 0, reaching 0.5 at half time.
    const auto c = view->presentation().backgroundColor;
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->red, 1, 1e-9);
    EXPECT_NEAR(c->green, 0, 1e-9);
    EXPECT_NEAR(c->alpha, 0.5, 1e-9);
}

TEST(ViewAnimation, TwoQuickFadesEachStartFromTheirOwnStartValueAndEndAtTheLast) {
    ManualTime time(0);
    auto view = View::create();
    const auto fadeIn = [&] {
        View::performWithoutAnimation([&] { view->setAlpha(0); });
        View::animate(0.2, [&] { view->setAlpha(0.5); });
    };
    fadeIn();
    time.set(0.1);
    EXPECT_NEAR(view->presentation().alpha, 0.25, 1e-9);
    // The second fade first jumps the value to 0 without animation. It then animates from 0 to 0.5
    // over 0.1 to 0.3, so at 0.2 it is half way at 0.25.
    fadeIn();
    EXPECT_NEAR(view->presentation().alpha, 0, 1e-12);
    time.set(0.2);
    EXPECT_NEAR(view->presentation().alpha, 0.25, 1e-9);
    time.set(0.3);
    step();
    EXPECT_NEAR(view->presentation().alpha, 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(view->alpha(), 0.5);
}

TEST(ViewAnimation, BlockHoldingTheViewWeaklyDoesNothingOnceItIsGone) {
    ManualTime time(0);
    auto view = View::create();
    std::weak_ptr<View> weak = view;
    CompletionLog log;
    // The view is released before animate, so the block's lock fails and nothing is recorded. The
    // completion still reports finished on the next step.
    view.reset();
    View::animate(
        0.2,
        [weak] {
            if (auto v = weak.lock())
                v->setAlpha(0);
        },
        log.callback());
    step();
    EXPECT_EQ(log.calls, std::vector<bool>{true});
}

TEST(ViewAnimation, DestroyingAnAnimatingViewCompletesItUnfinished) {
    ManualTime time(0);
    auto view = View::create();
    CompletionLog log;
    View::animate(
        1.0, [&] { view->setAlpha(0); }, log.callback());
    // Releasing the view while it is animating makes its animation complete with false on the next
    // step.
    view.reset();
    step();
    EXPECT_EQ(log.calls, std::vector<bool>{false});
}

TEST(ViewAnimation, NestedPerformWithoutAnimationChangesAtOnce) {
    ManualTime time(0);
    auto view = View::create();
    View::animate(1.0, [&] {
        View::performWithoutAnimation([&] { view->setAlpha(0.5); });
        view->setCenter({10, 10});
    });
    // The alpha was set inside performWithoutAnimation, so it shows at once. The center change
    // still animates, and at time 0 it has not moved from the origin.
    EXPECT_DOUBLE_EQ(view->presentation().alpha, 0.5);
    EXPECT_TRUE(view->hasAnimations());
    EXPECT_EQ(view->presentation().center, (Point{0, 0}));
}

TEST(ViewAnimation, RunLoopKnowsWhenTheNextChangeIsDue) {
    ManualTime time(0);
    // The main run loop is shared between tests. This turn runs what earlier tests left, so the
    // first check sees an idle loop.
    step(); // completions left by earlier tests
    auto view = View::create();
    EXPECT_FALSE(RunLoop::main().nextWakeTime());
    View::animate(0.2, 3.0, [&] { view->setAlpha(0); });
    // Before an animation starts, the loop wakes at the start time. While an animation moves, it
    // wants a frame at the current time.
    EXPECT_DOUBLE_EQ(*RunLoop::main().nextWakeTime(), 3.0) << "nothing moves before the start";
    time.set(3.1);
    EXPECT_DOUBLE_EQ(*RunLoop::main().nextWakeTime(), 3.1) << "a moving animation wants frames";
    time.set(4);
    step();
    EXPECT_FALSE(RunLoop::main().nextWakeTime()) << "idle once everything is done";
}

// A turn moves through the angles between, keeping the view's size, where mixing the entries
// would shrink it (to nothing half way through a half turn); scales and mirrors still mix
// entry by entry.
TEST(ViewAnimation, ATurnMovesThroughTheAnglesBetweenAtFullSize) {
    constexpr double pi = 3.14159265358979323846;
    const struct {
        const char* what;
        AffineTransform from, to, halfWay;
    } cases[] = {
        {"quarter turn", AffineTransform::identity(), AffineTransform::rotation(-pi / 2),
         AffineTransform::rotation(-pi / 4)},
        {"half turn", AffineTransform::identity(), AffineTransform::rotation(pi),
         AffineTransform::rotation(pi / 2)},
        {"across the half turn the short way", AffineTransform::rotation(3 * pi / 4),
         AffineTransform::rotation(-3 * pi / 4), AffineTransform::rotation(pi)},
        {"turn of a scaled view",
         AffineTransform::scale(2, 2).concatenating(AffineTransform::rotation(pi / 2)),
         AffineTransform::scale(2, 2),
         AffineTransform::scale(2, 2).concatenating(AffineTransform::rotation(pi / 4))},
        {"scale", AffineTransform::identity(), AffineTransform::scale(3, 3),
         AffineTransform::scale(2, 2)},
        {"mirror", AffineTransform::identity(), AffineTransform::scale(-1, 1),
         AffineTransform::scale(0, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManualTime time(0);
        auto view = View::create({0, 0, 10, 10});
        view->setTransform(c.from);
        View::animate(1.0, 0, AnimationOptions{AnimationCurve::linear},
                      [&] { view->setTransform(c.to); });
        time.set(0.5);
        const AffineTransform shown = view->presentation().transform;
        EXPECT_NEAR(shown.a, c.halfWay.a, 1e-9);
        EXPECT_NEAR(shown.b, c.halfWay.b, 1e-9);
        EXPECT_NEAR(shown.c, c.halfWay.c, 1e-9);
        EXPECT_NEAR(shown.d, c.halfWay.d, 1e-9);
        time.set(1);
        EXPECT_EQ(view->transform(), c.to);
        // Ends this case's animation before the next case sets up its own view and clock.
        view->removeAllAnimations();
    }
}
