/*
 * Checks that registerDesignableViews makes the three designable classes constructible by class
 * name through the shared registry. It also checks that a layout file can set the inspectable
 * layer keys on them. The static_asserts pin each subclass to the size of its base, so none of
 * them may add data members.
 */
#include "kit/ui/LayoutLoader.h"
#include "kit/ui/ViewClassRegistry.h"
#include "views/DesignableButton.h"
#include "views/DesignableLabel.h"
#include "views/DesignableView.h"
#include "views/DesignableViews.h"

#include <gtest/gtest.h>

using namespace prisel;

TEST(DesignableViews, TheThreeClassesAreMadeByNameAndAddNothingToTheirBases) {
    registerDesignableViews();
    // Registration must be repeatable: a second call must neither fail nor change the results
    // checked below.
    registerDesignableViews(); // a second call does nothing
    auto& registry = kit::ViewClassRegistry::shared();
    const std::pair<const char*, const char*> classes[] = {
        {"DesignableView", "View"}, {"DesignableButton", "Button"}, {"DesignableLabel", "Label"}};
    for (const auto& [name, base] : classes) {
        SCOPED_TRACE(name);
        auto view = registry.make(name);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(registry.className(*view), name);
        // superclassOf is expected to report the base by its registered name, e.g. "Button" for
        // "DesignableButton".
        EXPECT_EQ(registry.superclassOf(name), base);
    }
    static_assert(sizeof(DesignableView) == sizeof(kit::View));
    static_assert(sizeof(DesignableButton) == sizeof(kit::Button));
    static_assert(sizeof(DesignableLabel) == sizeof(kit::Label));
    EXPECT_EQ(DesignableButton::create({1, 2, 3, 4})->frame(), kit::Rect(1, 2, 3, 4));
}

TEST(DesignableViews, ALayoutFileStylesThemThroughTheInspectableKeys) {
    registerDesignableViews();
    // The JSON covers each accepted value form: a colour as a hex string, a size as a two-element
    // array or as a width/height object, and null to clear a colour.
    auto root = kit::LayoutLoader().loadText(R"({"views": [
        {"class": "DesignableView",
         "properties": {"cornerRadius": 8, "borderWidth": 2, "borderColor": "#FF0000",
                        "shadowRadius": 5, "shadowOpacity": 0.25, "shadowOffset": [1, 2],
                        "shadowColor": null}},
        {"class": "DesignableButton",
         "properties": {"title": "2", "cornerRadius": 4, "shadowOffset": {"width": 0, "height": 1}}},
        {"class": "DesignableLabel", "properties": {"text": "Hi", "borderWidth": 1}}
    ]})",
                                             "Styled.json", nullptr);
    const auto& views = root->subviews();
    ASSERT_EQ(views.size(), 3u);
    // The dynamic_cast proves that the loader built the registered subclass, not just its base.
    auto* styled = dynamic_cast<DesignableView*>(views[0].get());
    ASSERT_NE(styled, nullptr);
    EXPECT_EQ(styled->layer().cornerRadius(), 8);
    EXPECT_EQ(styled->layer().borderWidth(), 2);
    EXPECT_EQ(styled->layer().borderColor(), kit::Color::rgb8(255, 0, 0));
    EXPECT_EQ(styled->layer().shadowRadius(), 5);
    EXPECT_EQ(styled->layer().shadowOpacity(), 0.25f);
    EXPECT_EQ(styled->layer().shadowOffset(), (kit::Size{1, 2}));
    EXPECT_EQ(styled->layer().shadowColor(), std::nullopt);
    auto* button = dynamic_cast<DesignableButton*>(views[1].get());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->title(kit::ControlState::normal), "2");
    EXPECT_EQ(button->layer().shadowOffset(), (kit::Size{0, 1}));
    auto* label = dynamic_cast<DesignableLabel*>(views[2].get());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Hi");
    EXPECT_EQ(label->layer().borderWidth(), 1);
}
