/*
 * Tests the free functions that read and write seven layer attributes of a view: corner radius,
 * border width and colour, and shadow radius, opacity, offset and colour. It also tests their
 * publication as named properties on the shared registry's view classes. Each getter reads the
 * layer at the moment of the call and each setter writes to it, so the layer is the only state
 * involved. An empty colour passes through both ways as an empty optional.
 */
#include "kit/ui/Button.h"
#include "kit/ui/KeyValueCoding.h"
#include "kit/ui/Renderer.h"
#include "kit/ui/View.h"
#include "kit/ui/ViewClassRegistry.h"
#include "tests/support/RenderProbe.h"
#include "views/DesignableViews.h"
#include "views/InspectableProperties.h"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace prisel;
using kit::Color;
using kit::PropertyValue;
using kit::View;

TEST(InspectableProperties, AnUntouchedViewReadsTheLayersDefaults) {
    const auto view = View::create();
    EXPECT_EQ(cornerRadius(*view), 0);
    EXPECT_EQ(borderWidth(*view), 0);
    EXPECT_EQ(borderColor(*view), Color::black());
    // These defaults come from the layer itself, e.g. shadow radius 3 and offset (0, -3), not from
    // the functions under test.
    EXPECT_EQ(shadowRadius(*view), 3);
    EXPECT_EQ(shadowOpacity(*view), 0.0f);
    EXPECT_EQ(shadowOffset(*view), (kit::Size{0, -3}));
    EXPECT_EQ(shadowColor(*view), Color::black());
}

TEST(InspectableProperties, EachReadsAndWritesItsLayerAttributeAtTheMomentOfTheCall) {
    const auto view = View::create();
    setCornerRadius(*view, 12);
    setBorderWidth(*view, 2.5);
    setBorderColor(*view, Color::rgb8(255, 0, 0));
    setShadowRadius(*view, 6);
    setShadowOpacity(*view, 0.75f);
    setShadowOffset(*view, {1, 2});
    setShadowColor(*view, Color::rgb8(0, 0, 255));
    const kit::Layer& layer = view->layer();
    EXPECT_EQ(layer.cornerRadius(), 12);
    EXPECT_EQ(layer.borderWidth(), 2.5);
    EXPECT_EQ(layer.borderColor(), Color::rgb8(255, 0, 0));
    EXPECT_EQ(layer.shadowRadius(), 6);
    EXPECT_EQ(layer.shadowOpacity(), 0.75f);
    EXPECT_EQ(layer.shadowOffset(), (kit::Size{1, 2}));
    EXPECT_EQ(layer.shadowColor(), Color::rgb8(0, 0, 255));

    // Changes made to the layer directly show in the next read: nothing is cached.
    view->layer().setCornerRadius(3);
    view->layer().setBorderWidth(4);
    view->layer().setBorderColor(Color::white());
    view->layer().setShadowRadius(7);
    view->layer().setShadowOpacity(0.5f);
    view->layer().setShadowOffset({-1, -1});
    view->layer().setShadowColor(Color::clear());
    EXPECT_EQ(cornerRadius(*view), 3);
    EXPECT_EQ(borderWidth(*view), 4);
    EXPECT_EQ(borderColor(*view), Color::white());
    EXPECT_EQ(shadowRadius(*view), 7);
    EXPECT_EQ(shadowOpacity(*view), 0.5f);
    EXPECT_EQ(shadowOffset(*view), (kit::Size{-1, -1}));
    EXPECT_EQ(shadowColor(*view), Color::clear());
}

TEST(InspectableProperties, AnEmptyColourClearsTheLayersColourAndReadsBackEmpty) {
    const auto view = View::create();
    // The empty optional is handed to the layer as it is, rather than being replaced with a
    // default colour.
    setBorderColor(*view, std::nullopt);
    setShadowColor(*view, std::nullopt);
    EXPECT_EQ(view->layer().borderColor(), std::nullopt);
    EXPECT_EQ(view->layer().shadowColor(), std::nullopt);
    EXPECT_EQ(borderColor(*view), std::nullopt);
    EXPECT_EQ(shadowColor(*view), std::nullopt);
}

TEST(InspectableProperties, TwoReadsOfAColourGiveEqualColours) {
    const auto view = View::create();
    // Components such as 0.1 are not exact binary fractions. They must survive one write and two
    // reads with no drift.
    setBorderColor(*view, Color{0.1, 0.2, 0.3, 0.4});
    const auto first = borderColor(*view), second = borderColor(*view);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, (Color{0.1, 0.2, 0.3, 0.4}));
}

TEST(InspectableProperties, ShadowOpacityPassesThirtyTwoBitValuesThroughUnchanged) {
    const auto view = View::create();
    // The values probe float round-trips: one step above 0.5, the smallest denormal, and a
    // repeating fraction. Comparing bit patterns demands exactly the same float back, not merely
    // an equal one.
    const float values[] = {0.1f, std::nextafter(0.5f, 1.0f),
                            std::numeric_limits<float>::denorm_min(), 1.0f / 3.0f};
    for (float v : values) {
        setShadowOpacity(*view, v);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(shadowOpacity(*view)),
                  std::bit_cast<std::uint32_t>(v));
    }
}

TEST(InspectableProperties, CornerRadiusLeavesClippingOffSoContentShowsOutsideTheCorners) {
    const auto root = View::create({0, 0, 40, 40});
    root->setBackgroundColor(Color::black());
    const auto rounded = View::create({0, 0, 40, 40});
    rounded->setBackgroundColor(Color::rgb8(255, 0, 0));
    // A radius of 20 on a 40-point square turns the background into a full circle, leaving each
    // corner outside it.
    setCornerRadius(*rounded, 20);
    const auto corner = View::create({0, 0, 6, 6});
    corner->setBackgroundColor(Color::rgb8(0, 255, 0));
    rounded->addSubview(corner);
    root->addSubview(rounded);
    // masksToBounds stays false, so the green subview in the top-left corner is not clipped to the
    // rounded shape.
    EXPECT_FALSE(rounded->layer().masksToBounds());

    kit::Renderer renderer;
    // Rendering at scale 1 makes the probe coordinates equal to points.
    ASSERT_TRUE(renderer.render(*root, 1));
    // The rounded background leaves its corners out; the subview there is still drawn.
    EXPECT_EQ(testsupport::probe(renderer, 1, 1), (testsupport::Probe{0, 255, 0, 255}));
    // (38, 1) lies outside the circle with no subview there, so the black root shows through. (20,
    // 20) is the centre, so it shows red.
    EXPECT_EQ(testsupport::probe(renderer, 38, 1), (testsupport::Probe{0, 0, 0, 255}));
    EXPECT_EQ(testsupport::probe(renderer, 20, 20), (testsupport::Probe{255, 0, 0, 255}));
}

TEST(InspectableProperties, AllSevenArePublishedByNameOnEveryViewClass) {
    registerDesignableViews();
    const auto button = kit::Button::create();
    const char* names[] = {"cornerRadius",  "borderWidth",  "borderColor", "shadowRadius",
                           "shadowOpacity", "shadowOffset", "shadowColor"};
    for (const char* name : names) {
        const kit::ViewProperty* property =
            kit::ViewClassRegistry::shared().property(*button, name);
        ASSERT_NE(property, nullptr) << name;
        // Both accessors must be present, so each name can be read and written by key.
        EXPECT_TRUE(property->get && property->set) << name << " is read and written";
    }

    // setValue takes each attribute's natural value type: a double for the radius, a float for the
    // opacity, a Size for the offset and a Color for the border colour.
    ASSERT_TRUE(kit::setValue(*button, "cornerRadius", 12.0).ok());
    EXPECT_EQ(button->layer().cornerRadius(), 12);
    ASSERT_TRUE(kit::setValue(*button, "shadowOpacity", 0.1f).ok());
    EXPECT_EQ(kit::value(*button, "shadowOpacity"), PropertyValue(0.1f));
    ASSERT_TRUE(kit::setValue(*button, "shadowOffset", kit::Size{3, 4}).ok());
    EXPECT_EQ(button->layer().shadowOffset(), (kit::Size{3, 4}));
    ASSERT_TRUE(kit::setValue(*button, "borderColor", Color::white()).ok());
    EXPECT_EQ(kit::value(*button, "borderColor"), PropertyValue(Color::white()));
    // std::monostate is the empty property value. Setting it clears the shadow colour, and reading
    // it back gives a default-constructed PropertyValue.
    ASSERT_TRUE(kit::setValue(*button, "shadowColor", std::monostate{}).ok());
    EXPECT_EQ(kit::value(*button, "shadowColor"), PropertyValue());
    EXPECT_EQ(button->layer().shadowColor(), std::nullopt);
    // A string for a numeric attribute must be rejected with a non-ok result.
    EXPECT_FALSE(kit::setValue(*button, "borderWidth", std::string("wide")).ok());
}
