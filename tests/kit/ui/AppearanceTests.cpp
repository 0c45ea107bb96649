/*
 * Tests appearance proxies. Values set on View::appearance() are given to views of any kind made
 * afterwards, while Button::appearance() applies to buttons and wins over the View proxy. The
 * proxies are global, so ProxyReset clears both when a test ends.
 */
#include "kit/ui/Button.h"
#include "kit/ui/Label.h"
#include "kit/ui/View.h"

#include <gtest/gtest.h>

using namespace kit;

namespace {
// Leaves the global proxies as it found them (empty).
struct ProxyReset {
    ~ProxyReset() {
        View::appearance().reset();
        Button::appearance().reset();
    }
};
} // namespace

TEST(Appearance, ViewProxyValuesApplyToViewsMadeAfterwardsOfEveryKind) {
    ProxyReset reset;
    auto before = View::create();
    View::appearance().setExclusiveTouch(true);
    EXPECT_FALSE(before->isExclusiveTouch()) << "views that exist keep their values";
    // Label and Button views made after the change also take the View proxy's value.
    EXPECT_TRUE(View::create()->isExclusiveTouch());
    EXPECT_TRUE(Label::create()->isExclusiveTouch());
    EXPECT_TRUE(Button::create()->isExclusiveTouch());
}

TEST(Appearance, ButtonProxyAppliesToButtonsOnlyAndOverridesTheViewProxy) {
    ProxyReset reset;
    View::appearance().setBackgroundColor(Color::white());
    Button::appearance().setExclusiveTouch(true);
    Button::appearance().setBackgroundColor(Color::black());
    Button::appearance().setTitleColor(Color{1, 0, 0, 1});
    auto view = View::create();
    auto button = Button::create();
    EXPECT_FALSE(view->isExclusiveTouch());
    EXPECT_EQ(view->backgroundColor(), Color::white());
    EXPECT_TRUE(button->isExclusiveTouch());
    EXPECT_EQ(button->backgroundColor(), Color::black());
    EXPECT_EQ(button->titleColor(ControlState::normal), (Color{1, 0, 0, 1}));
}

TEST(Appearance, ResetForgetsEveryValue) {
    // This test calls reset itself instead of using ProxyReset. After reset, exclusive touch is
    // false again and the background colour is empty.
    View::appearance().setExclusiveTouch(true);
    View::appearance().reset();
    EXPECT_FALSE(View::create()->isExclusiveTouch());
    EXPECT_FALSE(View::create()->backgroundColor());
}
