/*
 * Checks FocusView's fixed look and the timeline that animateFocus runs on its presentation state.
 * A call pops the view in, from alpha 0 at scale 1.5 to alpha 1 at scale 1 over 0.2 s, holds it,
 * then fades it out over 0.2 s once the hide delay has passed since the call. ManualTime sets the
 * clock, and presentation() is read at each moment. Other tests cover a call that restarts the
 * timeline, animations outliving a destroyed view, the pixels drawn and touches passing through.
 */
#include "Camera/FocusView.h"
#include "kit/ui/AnimationEngine.h"
#include "kit/ui/Renderer.h"
#include "kit/ui/RunLoop.h"
#include "kit/ui/View.h"
#include "kit/ui/Window.h"
#include "tests/support/ManualTime.h"
#include "tests/support/RenderProbe.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

using prisel::FocusView;
using testsupport::Probe;

namespace {

// Presentation alpha and uniform scale at a moment.
struct Moment {
    double time;
    double alpha;
    double scale;
};

// Sets the clock to m.time before reading the presentation state, then checks the same scale on
// both diagonal entries and zero off-diagonal entries, which holds only for a uniform scale with
// no rotation or shear.
void expectMoment(testsupport::ManualTime& time, const FocusView& view, const Moment& m) {
    SCOPED_TRACE("at " + std::to_string(m.time) + " s");
    time.set(m.time);
    const auto p = view.presentation();
    EXPECT_NEAR(p.alpha, m.alpha, 1e-9);
    EXPECT_NEAR(p.transform.a, m.scale, 1e-9);
    EXPECT_NEAR(p.transform.d, m.scale, 1e-9);
    EXPECT_EQ(p.transform.b, 0);
    EXPECT_EQ(p.transform.c, 0);
}

} // namespace

// Alpha starts at 0, so nothing shows until animateFocus runs; the border stays black until that
// call turns it white.
TEST(FocusView, StartsInvisibleWithItsFixedLookAtTheOrigin) {
    const auto view = std::make_shared<FocusView>();
    EXPECT_EQ(view->frame(), kit::Rect(0, 0, 75, 75));
    EXPECT_EQ(view->lineColor(), kit::Color::white());
    EXPECT_EQ(view->backgroundColor(), kit::Color::clear());
    EXPECT_FALSE(view->isUserInteractionEnabled());
    EXPECT_EQ(view->layer().borderWidth(), 1);
    EXPECT_EQ(view->layer().cornerRadius(), 4);
    EXPECT_EQ(view->alpha(), 0);
    EXPECT_EQ(view->layer().borderColor(), kit::Color::black()) << "left to animateFocus";
}

TEST(FocusView, AnimateFocusPopsInAndFadesOutOnItsTimeline) {
    testsupport::ManualTime time(0);
    const auto view = std::make_shared<FocusView>();
    view->animateFocus();
    EXPECT_EQ(view->layer().borderColor(), kit::Color::white());
    // Linear in between: at 0.1 s, halfway through the 0.2 s pop-in, alpha is 0.5 and scale is
    // (1.5 + 1) / 2 = 1.25; the fade runs from 3.0 s to 3.2 s with scale held at 1, so the default
    // hide delay is 3 s.
    const Moment timeline[] = {{0, 0, 1.5}, {0.1, 0.5, 1.25}, {0.2, 1, 1}, {1, 1, 1},
                               {3.0, 1, 1}, {3.1, 0.5, 1},    {3.2, 0, 1}, {10, 0, 1}};
    for (const auto& m : timeline)
        expectMoment(time, *view, m);
    // Once the animations are done, the model values match the last presented moment.
    EXPECT_EQ(view->alpha(), 0);
    EXPECT_TRUE(view->transform().isIdentity());
}

TEST(FocusView, TheHideDelayMovesOnlyTheFade) {
    testsupport::ManualTime time(0);
    const auto view = std::make_shared<FocusView>();
    // A 0.5 s hide delay starts the fade at 0.5 s and ends it at 0.7 s, while the 0.2 s pop-in is
    // unchanged, so the view is still fully shown at 0.4 s.
    view->animateFocus(0.5);
    const Moment timeline[] = {{0.1, 0.5, 1.25}, {0.4, 1, 1}, {0.6, 0.5, 1}, {0.7, 0, 1}};
    for (const auto& m : timeline)
        expectMoment(time, *view, m);
}

TEST(FocusView, ASecondCallRestartsTheWholeTimelineFromItsOwnTime) {
    testsupport::ManualTime time(0);
    const auto view = std::make_shared<FocusView>();
    view->setCenter({100, 200});
    view->animateFocus();
    time.set(1);
    view->setCenter({30, 40});
    view->animateFocus();
    // The first call's fade, due at 3 s, is gone; the second one's comes at 4 s.
    const Moment timeline[] = {{1, 0, 1.5}, {1.1, 0.5, 1.25}, {1.2, 1, 1},
                               {3.1, 1, 1}, {4.1, 0.5, 1},    {4.2, 0, 1}};
    for (const auto& m : timeline)
        expectMoment(time, *view, m);
    // The view is centred at (30, 40) with a side of 75, so its origin is (30 − 37.5, 40 − 37.5) =
    // (−7.5, 2.5).
    EXPECT_EQ(view->frame(), kit::Rect(-7.5, 2.5, 75, 75));
}

// The view's only shared_ptr dies with this scope, so an expired weak pointer shows the queued
// animations do not own it.
TEST(FocusView, TheAnimationsDoNothingOnceTheViewIsGone) {
    testsupport::ManualTime time(0);
    std::weak_ptr<FocusView> weak;
    {
        const auto view = std::make_shared<FocusView>();
        weak = view;
        view->animateFocus();
        ASSERT_TRUE(kit::AnimationEngine::shared().hasAnimations());
    }
    EXPECT_TRUE(weak.expired());
    // The fade-in, the hold and the fade-out of the gone view end without reviving it and
    // leave nothing behind to run.
    time.set(5);
    // At 5 s all three animations are past their end, and one run-loop turn lets the engine finish
    // and drop them.
    kit::RunLoop::main().runOnce();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(kit::AnimationEngine::shared().hasAnimations());
}

TEST(FocusView, DrawsFourTicksAndTheBorderInTheLineColour) {
    testsupport::ManualTime time(0);
    const auto root = kit::View::create({0, 0, 100, 100});
    root->setBackgroundColor(kit::Color::black());
    const auto view = std::make_shared<FocusView>();
    root->addSubview(view);
    view->animateFocus();
    time.set(1);

    kit::Renderer renderer;
    ASSERT_TRUE(renderer.render(*root, 2));
    const Probe white{255, 255, 255, 255}, black{0, 0, 0, 255};
    // Each tick, one pixel inside the view's edge band and near its inner end.
    EXPECT_EQ(testsupport::probeAt(renderer, 37.5, 4), white);
    // x = 37.0 lies within the top tick's width, while the black probe at x = 40 below shows the
    // tick is narrower than 5 points.
    EXPECT_EQ(testsupport::probeAt(renderer, 37.0, 7.5), white);
    EXPECT_EQ(testsupport::probeAt(renderer, 37.5, 70), white);
    EXPECT_EQ(testsupport::probeAt(renderer, 4, 37.5), white);
    EXPECT_EQ(testsupport::probeAt(renderer, 70, 37.5), white);
    // Beyond the ticks' 8 points, and between them, the clear background shows the root.
    EXPECT_EQ(testsupport::probeAt(renderer, 37.5, 9), black);
    EXPECT_EQ(testsupport::probeAt(renderer, 9, 37.5), black);
    EXPECT_EQ(testsupport::probeAt(renderer, 20, 20), black);
    EXPECT_EQ(testsupport::probeAt(renderer, 40, 4), black);
    // The 1-point border along the top edge, and the rounded corner left open.
    EXPECT_EQ(testsupport::probeAt(renderer, 20, 0.5), white);
    // The 4-point corner radius leaves the very corner pixel unpainted.
    EXPECT_EQ(testsupport::probeAt(renderer, 0, 0), black);
    // Outside the view.
    EXPECT_EQ(testsupport::probeAt(renderer, 80, 80), black);
}

// The focus view is added last, so it lies on top of the preview. Alpha 1 makes it visible, yet
// the hit test at its centre still returns the preview because the view takes no touches.
TEST(FocusView, TakesNoTouchesSoATapOverItReachesTheViewBelow) {
    auto window = kit::Window::create({0, 0, 200, 200});
    auto preview = kit::View::create({0, 0, 200, 200});
    window->addSubview(preview);
    auto focus = std::make_shared<FocusView>();
    window->addSubview(focus);
    focus->setAlpha(1);
    EXPECT_EQ(window->hitTest({37.5, 37.5}), preview.get());
}
