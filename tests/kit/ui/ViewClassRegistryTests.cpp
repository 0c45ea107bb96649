/*
 * Tests the registry that maps view class names to factories, superclasses and published property
 * keys, and the key-value functions that set and read properties by key through it. The shared
 * registry comes filled with the kit's view classes, while a locally constructed one is filled by
 * the test itself and holds what is added to it. Setting by key goes through the class's property
 * table; a rejected key, value or state returns an error and leaves the view unchanged.
 */
#include "kit/ui/Button.h"
#include "kit/ui/KeyValueCoding.h"
#include "kit/ui/Label.h"
#include "kit/ui/View.h"
#include "kit/ui/ViewClassRegistry.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace kit;

namespace {

// A subclass nobody registered: it answers as its nearest registered ancestor.
class FancyButton : public Button {};

// Linear search of the key list.
bool contains(const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

} // namespace

TEST(ViewClassRegistry, MakesRegisteredClassesByNameAndNothingElse) {
    auto& registry = ViewClassRegistry::shared();
    for (const char* name : {"View", "Control", "ImageView", "Button", "Label"}) {
        SCOPED_TRACE(name);
        // make and className must round-trip every listed name.
        auto view = registry.make(name);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(registry.className(*view), name);
    }
    // Window cannot be made by name, and names are case-sensitive.
    EXPECT_EQ(registry.make("Window"), nullptr);
    EXPECT_FALSE(registry.isRegistered("button"));
    EXPECT_EQ(registry.superclassOf("Button"), "Control");
    EXPECT_EQ(registry.superclassOf("View"), std::nullopt);
    // FancyButton is unregistered, so it reports its nearest registered ancestor; className also
    // accepts a type_info.
    EXPECT_EQ(registry.className(FancyButton()), "Button");
    EXPECT_EQ(registry.className(typeid(Label)), "Label");
}

TEST(ViewClassRegistry, AClassAnswersToItsOwnKeysAndThoseOfEveryClassAboveIt) {
    auto& registry = ViewClassRegistry::shared();
    // keys() gathers a class's own keys and those of its ancestors: title from Button, enabled
    // from Control, backgroundColor and tag from View, but not Label's text.
    const auto keys = registry.keys("Button");
    for (const char* key : {"title", "enabled", "backgroundColor", "tag"})
        EXPECT_TRUE(contains(keys, key)) << key;
    EXPECT_FALSE(contains(keys, "text"));
    EXPECT_NE(registry.property("Button", "alpha"), nullptr);
    EXPECT_EQ(registry.property("View", "title"), nullptr);
}

TEST(ViewClassRegistry, ANewClassAndKeyCanBeAddedToAPrivateRegistry) {
    ViewClassRegistry registry;
    registry.registerClass<View>("View", "");
    // The factory replaces default construction, which the test sees as the preset text on the
    // made view.
    registry.registerClass<Label>("Caption", "View", [] {
        auto label = Label::create();
        label->setText("made by the factory");
        return label;
    });
    // The setter appends "!" only for true; the value arrives as a PropertyValue variant holding a
    // bool.
    registry.addProperty<Label>("Caption", "shout", PropertyType::boolean,
                                [](Label& l, const PropertyValue& v) {
                                    if (std::get<bool>(v))
                                        l.setText(l.text() + "!");
                                });
    auto made = std::dynamic_pointer_cast<Label>(registry.make("Caption"));
    ASSERT_NE(made, nullptr);
    const ViewProperty* shout = registry.property("Caption", "shout");
    ASSERT_NE(shout, nullptr);
    // set also takes a control state, which this property ignores.
    shout->set(*made, true, ControlState::normal);
    EXPECT_EQ(made->text(), "made by the factory!");
}

TEST(KeyValueCoding, SetsAndReadsPublishedPropertiesByKey) {
    auto button = Button::create();
    ASSERT_TRUE(setValue(*button, "alpha", 0.25).ok());
    EXPECT_EQ(button->alpha(), 0.25);
    // An integer is accepted for a number property and reads back as the double 1.0.
    ASSERT_TRUE(setValue(*button, "alpha", 1).ok()) << "a whole number serves as a number";
    EXPECT_EQ(value(*button, "alpha"), PropertyValue(1.0));
    ASSERT_TRUE(setValue(*button, "title", "Go", ControlState::selected).ok());
    EXPECT_EQ(button->title(ControlState::selected), "Go");
    EXPECT_EQ(value(*button, "title", ControlState::selected), PropertyValue(std::string("Go")));
    // An empty monostate value clears the per-state title back to nullopt; the same clears
    // backgroundColor below.
    ASSERT_TRUE(setValue(*button, "title", std::monostate{}, ControlState::selected).ok());
    EXPECT_EQ(button->title(ControlState::selected), std::nullopt);
    ASSERT_TRUE(setValue(*button, "backgroundColor", Color::white()).ok());
    ASSERT_TRUE(setValue(*button, "backgroundColor", std::monostate{}).ok());
    EXPECT_EQ(button->backgroundColor(), std::nullopt);
}

TEST(KeyValueCoding, AnUnknownKeyOrAWrongValueIsAnErrorAndChangesNothing) {
    auto label = Label::create();
    label->setText("kept");
    struct Case {
        const char* key;
        PropertyValue value;
        ControlState state;
        const char* message;
    };
    // Each case pairs a wrong key, type, value or state with a fragment of the expected error
    // message; the last case would change the text if it were accepted.
    const Case cases[] = {
        {"title", std::string("x"), ControlState::normal,
         "unknown key \"title\" for the view class Label"},
        {"text", 3.0, ControlState::normal, "\"text\" takes a text"},
        {"text", std::monostate{}, ControlState::normal, "\"text\" takes a text"},
        {"numberOfLines", 1.5, ControlState::normal, "\"numberOfLines\" takes a whole number"},
        {"textAlignment", std::string("middle"), ControlState::normal, "takes one of natural"},
        {"alpha", std::numeric_limits<double>::infinity(), ControlState::normal, "takes a number"},
        {"text", std::string("x"), ControlState::highlighted, "not kept per control state"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.key);
        const auto result = setValue(*label, test.key, test.value, test.state);
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().message.find(test.message), std::string::npos)
            << result.error().message;
    }
    // After all the rejected cases the text is still "kept".
    EXPECT_EQ(label->text(), "kept");
    // Reading an unknown key gives nullopt rather than an error.
    EXPECT_EQ(value(*label, "nothing"), std::nullopt);
}
