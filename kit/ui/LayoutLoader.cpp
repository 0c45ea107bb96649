/*
 * Turns a layout file's JSON into a view tree and stops the program with the file name and a
 * JSON-pointer place on the first defect. loadView finds the controller's file under the folder,
 * loadFile reads it under a size cap, and loadText gives the text to a fresh Builder. The Builder
 * makes the views depth first, adds each one to its superview and records ids. Constraints,
 * outlets and actions are only queued during that walk. Once the whole tree exists, it builds and
 * activates every constraint in one call, then connects outlets, then actions. Because of this
 * order, a constraint may name the id of a view that comes later in the file.
 */
#include "kit/ui/LayoutLoader.h"

#include "kit/core/Fatal.h"
#include "kit/image/AssetBundle.h"
#include "kit/ui/ControllerClassRegistry.h"
#include "kit/ui/KeyValueCoding.h"
#include "kit/ui/LayoutConstraint.h"
#include "kit/ui/View.h"
#include "kit/ui/ViewClassRegistry.h"
#include "kit/ui/ViewController.h"

#include <array>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <vector>

namespace kit {

namespace {

using Json = nlohmann::ordered_json;

// A layout file is a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t maxFileBytes = 4 << 20;
// Deeper nesting than any screen needs; the limit keeps the recursive build off the stack's end.
constexpr int maxDepth = 64;

// Escapes a key as a JSON pointer token, one character at a time, so the escapes never stack: the
// key "w~/x" becomes "w~0~1x".
std::string pointerToken(std::string_view key) {
    std::string token;
    for (char c : key) {
        if (c == '~')
            token += "~0";
        else if (c == '/')
            token += "~1";
        else
            token += c;
    }
    return token;
}

// The root's place is the empty string, so the place "" with the key "views" gives "/views", a
// pointer from the top of the document.
std::string child(const std::string& place, std::string_view key) {
    return place + "/" + pointerToken(key);
}
// For list items, the place "/views" with index 3 gives "/views/3".
std::string child(const std::string& place, std::size_t index) {
    return place + "/" + std::to_string(index);
}

// Any other name gives nullopt, which applyProperties turns into a failure at that state's place.
std::optional<ControlState> controlStateNamed(std::string_view name) {
    if (name == "normal")
        return ControlState::normal;
    if (name == "highlighted")
        return ControlState::highlighted;
    if (name == "disabled")
        return ControlState::disabled;
    if (name == "selected")
        return ControlState::selected;
    return std::nullopt;
}

std::optional<ControlEvent> controlEventNamed(std::string_view name) {
    if (name == "touchDown")
        return ControlEvent::touchDown;
    if (name == "touchUpInside")
        return ControlEvent::touchUpInside;
    if (name == "touchUpOutside")
        return ControlEvent::touchUpOutside;
    if (name == "touchCancel")
        return ControlEvent::touchCancel;
    return std::nullopt;
}

// These names are checked before the catalogue, so a catalogue colour called "white" is never
// looked up.
std::optional<Color> builtInColor(std::string_view name) {
    if (name == "clear")
        return Color::clear();
    if (name == "white")
        return Color::white();
    if (name == "black")
        return Color::black();
    return std::nullopt;
}

// Builds one file's tree. Every defect ends in `fail`, which does not return.
class Builder {
  public:
    // The loader is held by reference, so the Builder must not outlive it. The owner may be null;
    // then any queued outlet or action fails when it is connected.
    Builder(const LayoutLoader& loader, std::string file, ViewController* owner)
        : m_loader(loader), m_file(std::move(file)), m_owner(owner) {}

    // Works in fixed phases: parse, make views, make constraints, activate them together, then
    // outlets, then actions. Each phase relies on the previous one having finished.
    std::shared_ptr<View> build(std::string_view text) {
        Json document;
        try {
            // A parse error becomes a fatal message at "/", carrying the library's own text.
            document = Json::parse(text);
        } catch (const Json::exception& e) {
            fail("", std::string("malformed JSON: ") + e.what());
        }
        if (!document.is_object())
            fail("", "the file must hold one JSON object, the root view");
        // A null superview at depth 0 marks the root, and the root takes a different key set.
        auto root = makeView(document, "", nullptr, 0);
        // This runs only after every view exists and is attached, so "to" can name ids defined
        // later and "superview" resolves.
        for (const auto& pending : m_constraints)
            makeConstraints(pending);
        std::vector<std::shared_ptr<LayoutConstraint>> all;
        for (auto& c : m_made)
            all.push_back(c);
        LayoutConstraint::activate(all);
        // Outlets connect before actions. A failure in either phase stops the program after the
        // earlier connections are already made.
        for (const auto& pending : m_outlets)
            connectOutlet(pending);
        for (const auto& pending : m_actions)
            connectAction(pending);
        return root;
    }

  private:
    // `list` points into the parsed document, which lives in build() until makeConstraints has
    // used every entry.
    struct PendingConstraints {
        std::shared_ptr<View> view;
        const Json* list;
        std::string place;
    };
    struct PendingOutlet {
        std::shared_ptr<View> view;
        std::string name;
        std::string place;
    };
    struct PendingAction {
        std::shared_ptr<View> view;
        ControlEvent event;
        std::string name;
        std::string place;
    };

    // The empty root place is shown as "/".
    [[noreturn]] void fail(const std::string& place, const std::string& what) const {
        fatal("Layout file " + m_file + ", at " + (place.empty() ? "/" : place) + ": " + what);
    }

    // Each key of the node must appear in `allowed`. The first key that does not fails at that
    // key's own place.
    void checkKeys(const Json& node, const std::string& place,
                   std::initializer_list<std::string_view> allowed) const {
        for (const auto& [key, value] : node.items()) {
            bool known = false;
            for (auto a : allowed)
                known = known || a == key;
            if (!known)
                fail(child(place, key), "unknown key \"" + key + "\"");
        }
    }

    // `at` requires the key, so callers check `contains` first. The reference returned points into
    // the parsed document.
    const std::string& string(const Json& node, std::string_view key,
                              const std::string& place) const {
        const auto& value = node.at(std::string(key));
        if (!value.is_string())
            fail(child(place, key), "\"" + std::string(key) + "\" takes a text");
        return value.get_ref<const std::string&>();
    }

    // `what` is only the key named in the message. Both non-numbers and non-finite values stop the
    // program here, so callers never see a bad number.
    double number(const Json& value, const std::string& place, std::string_view what) const {
        if (!value.is_number())
            fail(place, "\"" + std::string(what) + "\" takes a number");
        const double n = value.get<double>();
        if (!std::isfinite(n))
            fail(place, "\"" + std::string(what) + "\" takes a finite number");
        return n;
    }

    // The root has depth 0 and each nesting adds one, so a view at depth 64 is accepted and one at
    // depth 65 fails.
    std::shared_ptr<View> makeView(const Json& node, const std::string& place, View* superview,
                                   int depth) {
        if (depth > maxDepth)
            fail(place, "views nest deeper than " + std::to_string(maxDepth));
        if (!node.is_object())
            fail(place, "a view is a JSON object");
        // The root takes "views" and no outlet, constraints or actions; nested views take
        // "subviews".
        const bool isRoot = superview == nullptr;
        if (isRoot)
            checkKeys(node, place, {"class", "id", "properties", "views"});
        else
            checkKeys(
                node, place,
                {"class", "id", "outlet", "properties", "constraints", "actions", "subviews"});

        const auto& registry = ViewClassRegistry::shared();
        const std::string className =
            node.contains("class") ? string(node, "class", place) : "View";
        auto view = registry.make(className);
        if (!view)
            fail(child(place, "class"), "unknown view class \"" + className + "\"");

        if (node.contains("id")) {
            const std::string& id = string(node, "id", place);
            // These ids would clash with the keywords that anchorOf checks before it looks up ids,
            // so a constraint could never reach a view named this way.
            if (id == "superview" || id == "safeArea" || id == "self")
                fail(child(place, "id"), "\"" + id + "\" is a reserved name, not an id");
            // emplace keeps the first view under an id and reports false for a second one, so an
            // id that appears twice stops the program.
            if (!m_ids.emplace(id, view).second)
                fail(child(place, "id"), "the id \"" + id + "\" is used twice");
        }
        // Properties are set before the view joins its superview. Outlets, actions and constraints
        // are only queued here.
        if (node.contains("properties"))
            applyProperties(*view, node.at("properties"), child(place, "properties"));
        if (node.contains("outlet"))
            m_outlets.push_back({view, string(node, "outlet", place), child(place, "outlet")});
        if (node.contains("actions"))
            noteActions(view, node.at("actions"), child(place, "actions"));
        if (node.contains("constraints")) {
            const auto& list = node.at("constraints");
            if (!list.is_array())
                fail(child(place, "constraints"), "\"constraints\" is a list");
            // Only the address of the list is kept. Its entries are read in makeConstraints, after
            // the tree is complete.
            m_constraints.push_back({view, &list, child(place, "constraints")});
        }
        if (superview)
            superview->addSubview(view);

        // Children are made in list order after their parent is attached, so later entries are
        // added later, which puts them further to the front.
        const char* listKey = isRoot ? "views" : "subviews";
        if (node.contains(listKey)) {
            const auto& list = node.at(listKey);
            const std::string listPlace = child(place, listKey);
            if (!list.is_array())
                fail(listPlace, "\"" + std::string(listKey) + "\" is a list");
            for (std::size_t i = 0; i < list.size(); ++i)
                makeView(list[i], child(listPlace, i), view.get(), depth + 1);
        }
        return view;
    }

    // Each key is looked up against the view's class. A key unknown to that class fails and the
    // message names the class.
    void applyProperties(View& view, const Json& properties, const std::string& place) {
        if (!properties.is_object())
            fail(place, "\"properties\" is a JSON object");
        const auto& registry = ViewClassRegistry::shared();
        for (const auto& [key, value] : properties.items()) {
            const std::string keyPlace = child(place, key);
            const ViewProperty* property = registry.property(view, key);
            if (!property)
                fail(keyPlace,
                     "unknown key \"" + key + "\" for the view class " + registry.className(view));
            // A per-state property given an object is split by state name. Any other value, null
            // included, sets the normal state.
            if (property->perState && value.is_object()) {
                for (const auto& [stateName, stateValue] : value.items()) {
                    const auto state = controlStateNamed(stateName);
                    if (!state)
                        fail(child(keyPlace, stateName),
                             "unknown control state \"" + stateName + "\"");
                    set(view, key, *property, stateValue, *state, child(keyPlace, stateName));
                }
            } else {
                set(view, key, *property, value, ControlState::normal, keyPlace);
            }
        }
    }

    // The value is converted first, so a value of the wrong kind fails before setValue is called.
    // An error that setValue reports fails with its own message.
    void set(View& view, const std::string& key, const ViewProperty& property, const Json& value,
             ControlState state, const std::string& place) {
        const PropertyValue converted = convert(key, property, value, place);
        if (auto done = setValue(view, key, converted, state); !done)
            fail(place, done.error().message);
    }

    PropertyValue convert(const std::string& key, const ViewProperty& property, const Json& value,
                          const std::string& place) const {
        // Null becomes an empty value for every property type, and setValue decides whether the
        // property accepts it.
        if (value.is_null())
            return std::monostate{};
        // `fail` never returns, so the declared return type exists only to let `wrong` stand in
        // return statements.
        const auto wrong = [&](const std::string& expected) -> PropertyValue {
            fail(place, "\"" + key + "\" takes " + expected);
        };
        switch (property.type) {
        case PropertyType::boolean:
            if (value.is_boolean())
                return value.get<bool>();
            return wrong("true or false");
        // Unsigned and signed JSON integers are range-checked separately. 3000000000 is unsigned
        // and above the int maximum, so it fails; -5 fits. A written fraction such as 30.0 is
        // neither kind and also fails.
        case PropertyType::integer: {
            constexpr auto low = std::numeric_limits<int>::min(),
                           high = std::numeric_limits<int>::max();
            if (value.is_number_unsigned()) {
                const auto n = value.get<unsigned long long>();
                if (n <= static_cast<unsigned long long>(high))
                    return static_cast<int>(n);
            } else if (value.is_number_integer()) {
                const auto n = value.get<long long>();
                if (n >= low && n <= high)
                    return static_cast<int>(n);
            }
            return wrong("a whole number that fits 32 bits");
        }
        case PropertyType::number:
        case PropertyType::float32:
            // The setter converts to 32 bits where the property keeps a float.
            return number(value, place, key);
        case PropertyType::string:
        case PropertyType::choice:
            if (value.is_string())
                return value.get<std::string>();
            return wrong("a text");
        // A colour is resolved in this order: hex text, then a built-in name, then the catalogue
        // function if one is set.
        case PropertyType::color: {
            if (!value.is_string())
                return wrong("a colour: \"#RRGGBB\", \"#RRGGBBAA\" or a name");
            const auto& text = value.get_ref<const std::string&>();
            if (text.starts_with('#')) {
                if (auto c = Color::fromHex(text))
                    return *c;
                return wrong("a colour: \"#RRGGBB\" or \"#RRGGBBAA\"");
            }
            if (auto c = builtInColor(text))
                return *c;
            if (m_loader.assets().color)
                if (auto c = m_loader.assets().color(text))
                    return *c;
            // Since fail does not return, control never falls into the image case.
            fail(place, "no colour named \"" + text + "\"");
        }
        case PropertyType::image: {
            if (!value.is_string())
                return wrong("an image name");
            const auto& name = value.get_ref<const std::string&>();
            if (m_loader.assets().image)
                if (auto image = m_loader.assets().image(name))
                    return *image;
            fail(place, "no image named \"" + name + "\"");
        }
        case PropertyType::size: {
            // The order of `v` follows the names: width, then height.
            std::array<double, 2> v{};
            if (!numbers(value, {"width", "height"}, v, place, key))
                return wrong("a size: [width, height] or {\"width\": w, \"height\": h}");
            return Size{v[0], v[1]};
        }
        case PropertyType::rect: {
            std::array<double, 4> v{};
            if (!numbers(value, {"x", "y", "width", "height"}, v, place, key))
                return wrong("a rectangle: [x, y, width, height] or an object of those four");
            return Rect{v[0], v[1], v[2], v[3]};
        }
        }
        // Reached only for a type value outside the cases above.
        return wrong("a value");
    }

    // Reads a list of numbers or an object with exactly the named members.
    template <std::size_t N>
    bool numbers(const Json& value, const std::array<std::string_view, N>& names,
                 std::array<double, N>& out, const std::string& place,
                 const std::string& key) const {
        // A list must have exactly N entries. An object must have N members with every name
        // present, which leaves no room for extras: {"width": 1, "w": 2} returns false and convert
        // reports the expected shape. An entry that is not a number fails at once rather than
        // returning false.
        if (value.is_array() && value.size() == N) {
            for (std::size_t i = 0; i < N; ++i)
                out[i] = number(value[i], child(place, i), key);
            return true;
        }
        if (value.is_object() && value.size() == N) {
            for (std::size_t i = 0; i < N; ++i) {
                const std::string name(names[i]);
                if (!value.contains(name))
                    return false;
                out[i] = number(value.at(name), child(place, name), key);
            }
            return true;
        }
        return false;
    }

    // Actions are only recorded here. Whether the view is a control is checked when the action is
    // connected.
    void noteActions(const std::shared_ptr<View>& view, const Json& actions,
                     const std::string& place) {
        if (!actions.is_object())
            fail(place, "\"actions\" is a JSON object of control events and action names");
        // Each event maps to one action name; the value must be text.
        for (const auto& [eventName, name] : actions.items()) {
            const std::string eventPlace = child(place, eventName);
            const auto event = controlEventNamed(eventName);
            if (!event)
                fail(eventPlace, "unknown control event \"" + eventName + "\"");
            if (!name.is_string())
                fail(eventPlace, "an action is named by a text");
            m_actions.push_back({view, *event, name.get<std::string>(), eventPlace});
        }
    }

    // "self" and "superview" are taken relative to the constrained view. Its superview is set by
    // the time constraints are made, and only the root lacks one. Any other text is looked up
    // among the ids of the whole file.
    LayoutAnchor anchorOf(const std::shared_ptr<View>& view, LayoutAttribute attribute,
                          const std::string& to, const std::string& place) const {
        if (to == "self")
            return LayoutAnchor(*view, attribute);
        if (to == "superview" || to == "safeArea") {
            View* superview = view->superview();
            if (!superview)
                fail(place, "the root view has no superview");
            return to == "superview" ? LayoutAnchor(*superview, attribute)
                                     : LayoutAnchor::safeArea(*superview, attribute);
        }
        const auto it = m_ids.find(to);
        if (it == m_ids.end())
            fail(place, "unknown view id \"" + to + "\"");
        return LayoutAnchor(*it->second, attribute);
    }

    LayoutAttribute attributeOf(const Json& node, std::string_view key,
                                const std::string& place) const {
        const std::string& name = string(node, key, place);
        const auto attribute = layoutAttributeNamed(name);
        if (!attribute)
            fail(child(place, key), "unknown anchor \"" + name + "\"");
        return *attribute;
    }

    // Without "to", only a dimension may be fixed, and a constant is required: {"anchor": "width",
    // "constant": 60} gives width == 60. With "to", "toAnchor" defaults to "anchor", the two must
    // be of the same kind, the multiplier defaults to 1 and the constant to 0. So {"anchor":
    // "bottom", "to": "safeArea", "constant": -20} gives bottom == safe-area bottom * 1 - 20.
    void makeConstraints(const PendingConstraints& pending) {
        const Json& list = *pending.list;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string place = child(pending.place, i);
            const Json& c = list[i];
            if (!c.is_object())
                fail(place, "a constraint is a JSON object");
            checkKeys(c, place, {"anchor", "to", "toAnchor", "multiplier", "constant"});
            if (!c.contains("anchor"))
                fail(place, "a constraint needs an \"anchor\"");
            const LayoutAttribute attribute = attributeOf(c, "anchor", place);
            const double constant =
                c.contains("constant")
                    ? number(c.at("constant"), child(place, "constant"), "constant")
                    : 0;
            std::shared_ptr<LayoutConstraint> made;
            const LayoutAnchor first(*pending.view, attribute);
            if (!c.contains("to")) {
                if (c.contains("toAnchor") || c.contains("multiplier"))
                    fail(place, "\"toAnchor\" and \"multiplier\" need a \"to\"");
                if (kindOf(attribute) != LayoutAttributeKind::dimension)
                    fail(place,
                         "the position \"" + std::string(nameOf(attribute)) + "\" needs a \"to\"");
                if (!c.contains("constant"))
                    fail(place, "a size without \"to\" needs a \"constant\"");
                made = first.equalToConstant(constant);
            } else {
                const LayoutAttribute toAttribute =
                    c.contains("toAnchor") ? attributeOf(c, "toAnchor", place) : attribute;
                if (kindOf(toAttribute) != kindOf(attribute))
                    fail(place, "\"" + std::string(nameOf(attribute)) + "\" cannot equal \"" +
                                    std::string(nameOf(toAttribute)) + "\"");
                const double multiplier =
                    c.contains("multiplier")
                        ? number(c.at("multiplier"), child(place, "multiplier"), "multiplier")
                        : 1;
                const auto second =
                    anchorOf(pending.view, toAttribute, string(c, "to", place), child(place, "to"));
                made = first.equalTo(second, {.multiplier = multiplier, .constant = constant});
            }
            // The identifier is the file name and the constraint's place, for example "main.json
            // /views/0/constraints/1".
            made->setIdentifier(m_file + " " + place);
            m_made.push_back(std::move(made));
        }
    }

    // Only called after m_owner has been checked non-null.
    std::string ownerName() const { return m_owner->layoutName(); }

    // The checks run in order: a controller exists, the outlet exists, the name is not yet
    // connected, and the view's class is accepted.
    void connectOutlet(const PendingOutlet& pending) {
        if (!m_owner)
            fail(pending.place, "the outlet \"" + pending.name + "\" needs a controller");
        const auto* outlet = ControllerClassRegistry::shared().outlet(*m_owner, pending.name);
        if (!outlet)
            fail(pending.place, "unknown outlet \"" + pending.name + "\" of " + ownerName());
        // m_connected holds outlet names across the whole file, so two views naming one outlet
        // fail on the second.
        if (!m_connected.insert(pending.name).second)
            fail(pending.place, "the outlet \"" + pending.name + "\" is connected twice");
        if (!outlet->accepts(*pending.view))
            fail(pending.place, "the outlet \"" + pending.name + "\" of " + ownerName() +
                                    " takes a " + outlet->expectedClass + ", not a " +
                                    ViewClassRegistry::shared().className(*pending.view));
        outlet->connect(*m_owner, *pending.view);
    }

    void connectAction(const PendingAction& pending) {
        if (!m_owner)
            fail(pending.place, "the action \"" + pending.name + "\" needs a controller");
        // Only views that derive from Control can take targets; any other view class fails here.
        auto* control = dynamic_cast<Control*>(pending.view.get());
        if (!control)
            fail(pending.place, "actions need a control, and a " +
                                    ViewClassRegistry::shared().className(*pending.view) +
                                    " is none");
        const auto* action = ControllerClassRegistry::shared().action(*m_owner, pending.name);
        if (!action)
            fail(pending.place, "unknown action \"" + pending.name + "\" of " + ownerName());
        if (!action->accepts(*control))
            fail(pending.place, "the action \"" + pending.name + "\" of " + ownerName() +
                                    " takes a " + action->senderClass + " sender, not a " +
                                    ViewClassRegistry::shared().className(*control));
        // weak_from_this is empty when the controller is not held by a shared_ptr, which fails
        // here instead of failing silently when the control fires.
        std::weak_ptr<ViewController> weakOwner = m_owner->weak_from_this();
        if (weakOwner.expired())
            fail(pending.place, ownerName() + " must be owned by a shared_ptr to take actions");
        // The handler holds the owner weakly, so the control does not keep the controller alive.
        // Once the controller is gone, a firing control does nothing.
        control->addTarget(weakOwner, pending.event,
                           [weakOwner, invoke = action->invoke](Control& sender) {
                               if (auto owner = weakOwner.lock())
                                   invoke(*owner, sender);
                           });
    }

    const LayoutLoader& m_loader;
    std::string m_file;
    ViewController* m_owner;
    std::map<std::string, std::shared_ptr<View>, std::less<>> m_ids;
    std::vector<PendingConstraints> m_constraints;
    std::vector<std::shared_ptr<LayoutConstraint>> m_made;
    std::vector<PendingOutlet> m_outlets;
    std::vector<PendingAction> m_actions;
    std::set<std::string, std::less<>> m_connected;
};

} // namespace

LayoutLoader::LayoutLoader(std::filesystem::path folder, Assets assets)
    : m_folder(std::move(folder)), m_assets(std::move(assets)) {}

LayoutLoader& LayoutLoader::main() {
    // Built once, on the first call. With no catalogue folder the loader has an empty folder, so
    // loadView returns null for every controller.
    static LayoutLoader loader = [] {
        const auto& bundle = AssetBundle::main();
        if (bundle->folder().empty())
            return LayoutLoader();
        return LayoutLoader(
            bundle->folder() / "layouts",
            {.color = [bundle](std::string_view name) { return bundle->color(name); },
             .image = [bundle](std::string_view name) { return bundle->image(name); }});
    }();
    return loader;
}

// The folder "layouts" and the name "Camera" give "layouts/Camera.json".
std::filesystem::path LayoutLoader::pathForLayout(std::string_view layoutName) const {
    return m_folder / (std::string(layoutName) + ".json");
}

// An empty folder or an absent file gives null, not a failure. An error while checking whether the
// file exists also counts as absent.
std::shared_ptr<View> LayoutLoader::loadView(ViewController& owner) const {
    if (m_folder.empty())
        return nullptr;
    const auto path = pathForLayout(owner.layoutName());
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return nullptr;
    return loadFile(path, &owner);
}

std::shared_ptr<View> LayoutLoader::loadFile(const std::filesystem::path& file,
                                             ViewController* owner) const {
    std::error_code error;
    // A missing or unreadable file is reported through `error`, so it stops the program here
    // rather than throwing.
    const auto size = std::filesystem::file_size(file, error);
    if (error)
        fatal("Layout file " + file.string() + " cannot be read: " + error.message());
    // The cap is 4 << 20 = 4194304 bytes.
    if (size > maxFileBytes)
        fatal("Layout file " + file.string() + " is too large to be a layout (" +
              std::to_string(size) + " bytes)");
    std::ifstream in(file, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short read, where the file changed after its size was taken or reading failed, stops the
    // program.
    if (!in || in.gcount() != static_cast<std::streamsize>(text.size()))
        fatal("Layout file " + file.string() + " cannot be read");
    return loadText(text, file.string(), owner);
}

std::shared_ptr<View> LayoutLoader::loadText(std::string_view text, const std::string& fileName,
                                             ViewController* owner) const {
    // A fresh Builder per call, so ids, pending lists and connected outlets never carry over from
    // one file to another.
    return Builder(*this, fileName, owner).build(text);
}

} // namespace kit
