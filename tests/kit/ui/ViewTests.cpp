/*
 * Checks the kit view layer through small stand-alone scenarios: frame, center, bounds and
 * transform geometry, layer defaults, subview order and ownership, inherited tint and layout
 * direction, the layout pass with a custom engine, redraw requests inside a window, and per-state
 * button values. Each test builds its own views through the create factories, so no state carries
 * over between tests.
 */
#include "kit/ui/Button.h"
#include "kit/ui/LayoutEngine.h"
#include "kit/ui/View.h"
#include "kit/ui/Window.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace kit;

// Frame (10,20,30,40) has center (10+30/2, 20+40/2) = (25,40), and bounds keep the size at origin
// zero. Moving the center to (50,50) keeps the size, so the origin becomes (35,30). Bounds of
// 10x10 keep that center, giving origin (45,45). A scale of 2 by 3 makes the frame 20x30 around
// (50,50), so its origin is (40,35), while the bounds stay 10x10.
TEST(View, FrameCenterAndBoundsDescribeOneRectangle) {
    auto view = View::create({10, 20, 30, 40});
    EXPECT_EQ(view->center(), (Point{25, 40}));
    EXPECT_EQ(view->bounds(), Rect(0, 0, 30, 40));
    view->setCenter({50, 50});
    EXPECT_EQ(view->frame(), Rect(35, 30, 30, 40));
    view->setBounds({5, 5, 10, 10});
    EXPECT_EQ(view->frame(), Rect(45, 45, 10, 10)) << "the bounds' origin does not move the frame";
    view->setTransform(AffineTransform::scale(2, 3));
    EXPECT_EQ(view->frame(), Rect(40, 35, 20, 30));
    EXPECT_EQ(view->bounds().size, (Size{10, 10}));
}

TEST(View, LayerStartsWithTheLayerDefaults) {
    auto view = View::create();
    const Layer& layer = view->layer();
    EXPECT_EQ(layer.cornerRadius(), 0);
    EXPECT_EQ(layer.borderWidth(), 0);
    EXPECT_EQ(layer.borderColor(), Color::black());
    EXPECT_EQ(layer.shadowColor(), Color::black());
    EXPECT_EQ(layer.shadowOpacity(), 0.0f);
    EXPECT_EQ(layer.shadowRadius(), 3);
    EXPECT_EQ(layer.shadowOffset(), (Size{0, -3}));
    EXPECT_FALSE(layer.masksToBounds());
    // The border colour is optional, and setting it to nullopt leaves the layer with no border
    // colour at all rather than a default one.
    view->layer().setBorderColor(std::nullopt);
    EXPECT_FALSE(view->layer().borderColor());
}

// Bringing x to the front moves it to the end of the list. Adding it to b takes it out of a.
// Inserting it at index 0 puts it first in a and empties b. After removal, y has no superview and
// is no longer a descendant of a.
TEST(View, SubviewsKeepZOrderAndMoveBetweenParents) {
    auto a = View::create();
    auto b = View::create();
    auto x = View::create();
    auto y = View::create();
    a->addSubview(x);
    a->addSubview(y);
    a->bringSubviewToFront(*x);
    EXPECT_EQ(a->subviews(), (std::vector<std::shared_ptr<View>>{y, x}));
    b->addSubview(x);
    EXPECT_EQ(x->superview(), b.get());
    EXPECT_EQ(a->subviews(), std::vector<std::shared_ptr<View>>{y});
    a->insertSubview(x, 0);
    EXPECT_EQ(a->subviews(), (std::vector<std::shared_ptr<View>>{x, y}));
    EXPECT_TRUE(b->subviews().empty());
    y->removeFromSuperview();
    EXPECT_EQ(y->superview(), nullptr);
    EXPECT_TRUE(x->isDescendant(*a));
    EXPECT_FALSE(y->isDescendant(*a));
}

// The weak pointer only observes the child, so the child's lifetime follows whoever holds it
// strongly.
TEST(View, ParentsOwnChildrenAndChildrenOutliveNothing) {
    std::weak_ptr<View> child;
    {
        auto parent = View::create();
        auto c = View::create();
        child = c;
        // After the move the parent holds the only strong reference, so the child expires when the
        // parent leaves the scope.
        parent->addSubview(std::move(c));
        EXPECT_FALSE(child.expired());
    }
    EXPECT_TRUE(child.expired());
}

// Tint is read through the chain of superviews until one of them has its own value. Clearing both
// values falls back to the default captured before any change.
TEST(View, TintColourIsInheritedUntilAViewSetsItsOwn) {
    auto parent = View::create();
    auto child = Button::create();
    parent->addSubview(child);
    const Color defaultTint = child->tintColor();
    parent->setTintColor(Color::white());
    EXPECT_EQ(child->tintColor(), Color::white());
    child->setTintColor(Color::black());
    EXPECT_EQ(child->tintColor(), Color::black());
    child->setTintColor(std::nullopt);
    parent->setTintColor(std::nullopt);
    EXPECT_EQ(child->tintColor(), defaultTint);
}

// The engine records how often it runs, so the test can tell a real pass from a skipped one.
TEST(View, LayoutPassRunsTopDownAndTheEngineHookPlacesSubviews) {
    // An engine that puts every subview in the left half of its view.
    class LeftHalf final : public LayoutEngine {
      public:
        int runs = 0;
        void layout(View& view) override {
            ++runs;
            for (const auto& child : view.subviews())
                child->setFrame({0, 0, view.bounds().width() / 2, view.bounds().height()});
        }
    };
    // A 100x50 root gives the child half its width: 50x50.
    auto root = View::create({0, 0, 100, 50});
    auto child = View::create();
    root->addSubview(child);
    auto engine = std::make_shared<LeftHalf>();
    root->setLayoutEngine(engine);
    root->layoutIfNeeded();
    EXPECT_EQ(child->frame(), Rect(0, 0, 50, 50));
    // Nothing has changed since the last pass, so the engine must not run again.
    root->layoutIfNeeded();
    EXPECT_EQ(engine->runs, 1) << "no pass without a change";
    // Resizing the root marks it for layout, and the next pass gives the child 200/2 by 80 =
    // 100x80.
    root->setFrame({0, 0, 200, 80});
    root->layoutIfNeeded();
    EXPECT_EQ(child->frame(), Rect(0, 0, 100, 80)) << "views follow size changes";
    EXPECT_EQ(engine->runs, 2);
}

TEST(View, LayoutDirectionIsInherited) {
    auto parent = View::create();
    auto child = View::create();
    parent->addSubview(child);
    EXPECT_EQ(child->effectiveLayoutDirection(), LayoutDirection::leftToRight);
    parent->setLayoutDirection(LayoutDirection::rightToLeft);
    EXPECT_EQ(child->effectiveLayoutDirection(), LayoutDirection::rightToLeft);
}

// Each check clears the window's flag first, so only the change that follows can set it again: an
// explicit display request, a layer property, and alpha.
TEST(View, ChangesInsideAWindowAskForARedraw) {
    auto window = Window::create({0, 0, 10, 10});
    auto view = View::create();
    window->addSubview(view);
    window->clearNeedsRender();
    view->setNeedsDisplay();
    EXPECT_TRUE(window->needsRender());
    window->clearNeedsRender();
    view->layer().setCornerRadius(3);
    EXPECT_TRUE(window->needsRender());
    window->clearNeedsRender();
    view->setAlpha(0.5);
    EXPECT_TRUE(window->needsRender());
}

// Only the highlighted state has its own title. The selected state has none, so it falls back to
// the normal title. The state flags combine as a bitmask, as the selected and disabled result
// shows.
TEST(Button, ShowsThePerStateValueElseTheNormalOne) {
    auto button = Button::create();
    button->setTitle("Normal");
    button->setTitle("Pressed", ControlState::highlighted);
    button->setTitleColor(Color::white());
    EXPECT_EQ(button->currentTitle(), "Normal");
    button->setHighlighted(true);
    EXPECT_EQ(button->currentTitle(), "Pressed");
    EXPECT_EQ(button->currentTitleColor(), Color::white());
    button->setHighlighted(false);
    button->setSelected(true);
    EXPECT_EQ(button->currentTitle(), "Normal");
    // Clearing the normal title leaves no title in any state that falls back to it.
    button->setTitle(std::nullopt);
    EXPECT_FALSE(button->currentTitle());
    EXPECT_FALSE(button->currentImage());
    EXPECT_EQ(button->state(), ControlState::selected);
    button->setEnabled(false);
    EXPECT_EQ(button->state(), ControlState::selected | ControlState::disabled);
}

// With no title colour set for any state, the title is drawn in the button's tint.
TEST(Button, TitleWithoutAColourUsesTheTint) {
    auto button = Button::create();
    button->setTitle("Go");
    button->setTintColor(Color{0, 1, 0, 1});
    EXPECT_EQ(button->currentTitleColor(), (Color{0, 1, 0, 1}));
}
