/*
 * Tests the chain helper and addSubviews. chain wraps a view, or a shared pointer to one, and each
 * styling call returns the same wrapper, so calls can be strung together on one receiver. view()
 * ends the chain and hands back a reference to the wrapped object, which is why each test compares
 * its address with the created view. addSubviews appends views to a parent in argument order.
 */
#include "kit/ui/Button.h"
#include "kit/ui/View.h"
#include "tests/support/Pixels.h"
#include "views/AddSubviews.h"
#include "views/Chainable.h"
#include "views/DesignableButton.h"

#include <gtest/gtest.h>

using namespace prisel;
using kit::Color;
using kit::ControlState;

TEST(Chainable, BorderSetsColourAndWidthWhichDefaultsToOne) {
    const auto view = kit::View::create();
    // A border call without a width is expected to set width 1. view() must return the very object
    // that was passed in, not a copy.
    auto& same = chain(view).border(Color::rgb8(255, 0, 0)).view();
    EXPECT_EQ(&same, view.get());
    EXPECT_EQ(view->layer().borderColor(), Color::rgb8(255, 0, 0));
    EXPECT_EQ(view->layer().borderWidth(), 1);
    // Chaining from a reference works the same as from a shared pointer. A later border call
    // overwrites both the colour and the width.
    chain(*view).border(Color::white(), 3);
    EXPECT_EQ(view->layer().borderColor(), Color::white());
    EXPECT_EQ(view->layer().borderWidth(), 3);
}

TEST(Chainable, CallsStringTogetherOnOneReceiver) {
    const auto button = DesignableButton::create();
    // The title and colour calls take an optional control state. Calls without one are checked
    // against the normal state, so the selected-state values must be stored separately.
    DesignableButton& same = chain(button)
                                 .border(Color::white())
                                 .background(Color::rgb8(1, 2, 3))
                                 .title("2")
                                 .titleColor(Color::white())
                                 .title("1\u00d7", ControlState::selected)
                                 .titleColor(Color::rgb8(9, 9, 9), ControlState::selected)
                                 .view();
    EXPECT_EQ(&same, button.get());
    EXPECT_EQ(button->backgroundColor(), Color::rgb8(1, 2, 3));
    EXPECT_EQ(button->title(ControlState::normal), "2");
    EXPECT_EQ(button->titleColor(ControlState::normal), Color::white());
    EXPECT_EQ(button->title(ControlState::selected), "1\u00d7");
    EXPECT_EQ(button->titleColor(ControlState::selected), Color::rgb8(9, 9, 9));
}

TEST(Chainable, ImageIsTintedAndDrawnAsATemplateForTheStateAndSetsTheTint) {
    const auto button = kit::Button::create();
    // Half-transparent red over one pixel, opaque green over the other.
    const auto icon = testsupport::makeImage(2, 1, {0x80800000u, 0xff00ff00u});
    const Color tint = Color::rgb8(0, 0, 255);
    // Only the highlighted state is given the image, rendered as a template. The tint passed here
    // also becomes the button's tint colour.
    chain(*button).image(icon, tint, ControlState::highlighted);

    const auto set = button->image(ControlState::highlighted);
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(button->imageRenderingMode(ControlState::highlighted),
              kit::ImageRenderingMode::alwaysTemplate);
    EXPECT_EQ(set->pixel(0, 0), 0x80000080u) << "the tint at the icon's own alpha";
    EXPECT_EQ(set->pixel(1, 0), 0xff0000ffu);
    EXPECT_EQ(button->tintColor(), tint);
    EXPECT_EQ(button->image(ControlState::normal), std::nullopt) << "other states keep theirs";
}

TEST(Chainable, ImageWithoutAnImageRemovesTheStatesImageAndStillSetsTheTint) {
    const auto button = kit::Button::create();
    button->setImage(testsupport::solidImage(1, 1, testsupport::rgb(255, 0, 0)));
    // No state is passed, so the normal state's image is the one cleared by the empty image. The
    // tint is still applied.
    chain(*button).image(std::nullopt, Color::rgb8(0, 255, 0));
    EXPECT_EQ(button->image(ControlState::normal), std::nullopt);
    EXPECT_EQ(button->tintColor(), Color::rgb8(0, 255, 0));
}

TEST(AddSubviews, AddsEachViewInOrderSoLaterOnesLieAbove) {
    const auto parent = kit::View::create();
    const auto a = kit::View::create(), b = kit::View::create(), c = kit::View::create();
    addSubviews(*parent, a, b);
    // The vector overload appends after the views already added, so c ends at index 2.
    addSubviews(*parent, std::vector<std::shared_ptr<kit::View>>{c});
    ASSERT_EQ(parent->subviews().size(), 3u);
    EXPECT_EQ(parent->subviews()[0], a);
    EXPECT_EQ(parent->subviews()[1], b);
    EXPECT_EQ(parent->subviews()[2], c);
    EXPECT_EQ(c->superview(), parent.get());
}

TEST(AddSubviews, NoViewsChangeNothing) {
    const auto parent = kit::View::create();
    // Layout is settled first, so the needsLayout check shows that adding no views does not mark
    // the parent for layout again.
    parent->layoutIfNeeded();
    addSubviews(*parent);
    addSubviews(*parent, std::vector<std::shared_ptr<kit::View>>{});
    EXPECT_TRUE(parent->subviews().empty());
    EXPECT_FALSE(parent->needsLayout());
}
