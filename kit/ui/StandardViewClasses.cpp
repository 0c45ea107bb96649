/*
 * Registers the kit's view classes with a ViewClassRegistry, each with its parent class name and
 * its properties. Each property carries a type, a setter and a getter that convert to and from
 * PropertyValue. Choice properties map enum values to their spellings through `Spellings` tables.
 * Optional colors and images become a default-constructed PropertyValue when absent.
 * `registerStandardViewClasses` registers each parent before the classes that name it.
 */
#include "kit/ui/StandardViewClasses.h"

#include "kit/ui/AspectFitView.h"
#include "kit/ui/Button.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/View.h"
#include "kit/ui/ViewClassRegistry.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace kit {

namespace {

// An enumeration's values with their spellings in layout files.
template <class E, std::size_t N> struct Spellings {
    // Order matters: the first entry is what both lookups fall back to.
    std::array<std::pair<E, std::string_view>, N> entries;

    // The spellings in table order, passed to the registry as a choice property's allowed values.
    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& [value, name] : entries)
            result.emplace_back(name);
        return result;
    }
    // Throws std::bad_variant_access when `v` holds no string. An unknown spelling gives the first
    // entry; for example, "diagonal" read through `directions` gives leftToRight.
    [[nodiscard]] E value(const PropertyValue& v) const {
        const auto& name = std::get<std::string>(v);
        for (const auto& [value, spelled] : entries)
            if (spelled == name)
                return value;
        return entries.front().first;
    }
    // A value missing from the table is written as the first spelling.
    [[nodiscard]] PropertyValue name(E value) const {
        for (const auto& [v, spelled] : entries)
            if (v == value)
                return std::string(spelled);
        return std::string(entries.front().second);
    }
};

// Each table below lists its default first, since lookups fall back to it.
constexpr Spellings<LayoutDirection, 2> directions{{{
    {LayoutDirection::leftToRight, "leftToRight"},
    {LayoutDirection::rightToLeft, "rightToLeft"},
}}};
constexpr Spellings<ContentMode, 4> contentModes{{{
    {ContentMode::scaleToFill, "scaleToFill"},
    {ContentMode::scaleAspectFit, "scaleAspectFit"},
    {ContentMode::scaleAspectFill, "scaleAspectFill"},
    {ContentMode::center, "center"},
}}};
constexpr Spellings<ImageRenderingMode, 3> renderingModes{{{
    {ImageRenderingMode::automatic, "automatic"},
    {ImageRenderingMode::alwaysOriginal, "alwaysOriginal"},
    {ImageRenderingMode::alwaysTemplate, "alwaysTemplate"},
}}};
constexpr Spellings<FontWeight, 5> weights{{{
    {FontWeight::light, "light"},
    {FontWeight::regular, "regular"},
    {FontWeight::medium, "medium"},
    {FontWeight::semibold, "semibold"},
    {FontWeight::bold, "bold"},
}}};
constexpr Spellings<TextAlignment, 4> alignments{{{
    {TextAlignment::natural, "natural"},
    {TextAlignment::left, "left"},
    {TextAlignment::center, "center"},
    {TextAlignment::right, "right"},
}}};

// Any alternative other than Color, an empty value included, reads as no color.
std::optional<Color> optionalColor(const PropertyValue& v) {
    if (const auto* c = std::get_if<Color>(&v))
        return *c;
    return std::nullopt;
}
// An absent color becomes a default-constructed PropertyValue, the same value `optionalColor`
// reads back as absent.
PropertyValue fromOptional(const std::optional<Color>& c) {
    return c ? PropertyValue(*c) : PropertyValue();
}
std::optional<Image> optionalImage(const PropertyValue& v) {
    if (const auto* i = std::get_if<Image>(&v))
        return *i;
    return std::nullopt;
}
PropertyValue fromOptional(const std::optional<Image>& i) {
    return i ? PropertyValue(*i) : PropertyValue();
}
// Throws std::bad_variant_access unless `v` holds a double; an int is not converted.
double number(const PropertyValue& v) {
    return std::get<double>(v);
}
bool boolean(const PropertyValue& v) {
    return std::get<bool>(v);
}

// View is the root class, registered with an empty parent name.
void registerView(ViewClassRegistry& r) {
    using T = PropertyType;
    r.registerClass<View>("View", "");
    r.addProperty<View>(
        "View", "frame", T::rect,
        [](View& v, const PropertyValue& x) { v.setFrame(std::get<Rect>(x)); },
        [](const View& v) { return PropertyValue(v.frame()); });
    // Any value that is not a Color clears the background rather than failing.
    r.addProperty<View>(
        "View", "backgroundColor", T::color,
        [](View& v, const PropertyValue& x) { v.setBackgroundColor(optionalColor(x)); },
        [](const View& v) { return fromOptional(v.backgroundColor()); }, true);
    r.addProperty<View>(
        "View", "alpha", T::number, [](View& v, const PropertyValue& x) { v.setAlpha(number(x)); },
        [](const View& v) { return PropertyValue(v.alpha()); });
    r.addProperty<View>(
        "View", "hidden", T::boolean,
        [](View& v, const PropertyValue& x) { v.setHidden(boolean(x)); },
        [](const View& v) { return PropertyValue(v.isHidden()); });
    r.addProperty<View>(
        "View", "userInteractionEnabled", T::boolean,
        [](View& v, const PropertyValue& x) { v.setUserInteractionEnabled(boolean(x)); },
        [](const View& v) { return PropertyValue(v.isUserInteractionEnabled()); });
    r.addProperty<View>(
        "View", "exclusiveTouch", T::boolean,
        [](View& v, const PropertyValue& x) { v.setExclusiveTouch(boolean(x)); },
        [](const View& v) { return PropertyValue(v.isExclusiveTouch()); });
    // clipsToBounds has no View field of its own; it reads and writes the layer's masksToBounds.
    r.addProperty<View>(
        "View", "clipsToBounds", T::boolean,
        [](View& v, const PropertyValue& x) { v.layer().setMasksToBounds(boolean(x)); },
        [](const View& v) { return PropertyValue(v.layer().masksToBounds()); });
    // Unlike backgroundColor, the getter wraps `tintColor()` directly instead of going through
    // `fromOptional`.
    r.addProperty<View>(
        "View", "tintColor", T::color,
        [](View& v, const PropertyValue& x) { v.setTintColor(optionalColor(x)); },
        [](const View& v) { return PropertyValue(v.tintColor()); }, true);
    // Read as an int alternative, not through `number`, so a double value throws.
    r.addProperty<View>(
        "View", "tag", T::integer,
        [](View& v, const PropertyValue& x) { v.setTag(std::get<int>(x)); },
        [](const View& v) { return PropertyValue(v.tag()); });
    // The getter reports the effective direction, which need not be the value the setter stored,
    // so writing a value and reading it back can disagree.
    r.addProperty<View>(
        "View", "layoutDirection", T::choice,
        [](View& v, const PropertyValue& x) { v.setLayoutDirection(directions.value(x)); },
        [](const View& v) { return directions.name(v.effectiveLayoutDirection()); }, false,
        directions.names());
}

void registerControl(ViewClassRegistry& r) {
    using T = PropertyType;
    // Control names View as its parent.
    r.registerClass<Control>("Control", "View");
    r.addProperty<Control>(
        "Control", "enabled", T::boolean,
        [](Control& c, const PropertyValue& x) { c.setEnabled(boolean(x)); },
        [](const Control& c) { return PropertyValue(c.isEnabled()); });
    r.addProperty<Control>(
        "Control", "selected", T::boolean,
        [](Control& c, const PropertyValue& x) { c.setSelected(boolean(x)); },
        [](const Control& c) { return PropertyValue(c.isSelected()); });
}

void registerImageView(ViewClassRegistry& r) {
    using T = PropertyType;
    r.registerClass<ImageView>("ImageView", "View");
    // `setImage` takes both the image and the rendering mode. Each setter therefore passes the
    // current value of the other, so setting one keeps the other.
    r.addProperty<ImageView>(
        "ImageView", "image", T::image,
        [](ImageView& v, const PropertyValue& x) {
            v.setImage(optionalImage(x), v.renderingMode());
        },
        [](const ImageView& v) { return fromOptional(v.image()); }, true);
    r.addProperty<ImageView>(
        "ImageView", "imageRenderingMode", T::choice,
        [](ImageView& v, const PropertyValue& x) {
            v.setImage(v.image(), renderingModes.value(x));
        },
        [](const ImageView& v) { return renderingModes.name(v.renderingMode()); }, false,
        renderingModes.names());
    r.addProperty<ImageView>(
        "ImageView", "contentMode", T::choice,
        [](ImageView& v, const PropertyValue& x) { v.setContentMode(contentModes.value(x)); },
        [](const ImageView& v) { return contentModes.name(v.contentMode()); }, false,
        contentModes.names());
}

void registerButton(ViewClassRegistry& r) {
    using T = PropertyType;
    r.registerClass<Button>("Button", "Control");
    // State properties give the setter and getter a ControlState, so each value is stored per
    // state.
    r.addStateProperty<Button>(
        "Button", "title", T::string,
        [](Button& b, const PropertyValue& x, ControlState s) {
            // A non-string value clears the title for that state.
            const auto* text = std::get_if<std::string>(&x);
            b.setTitle(text ? std::optional<std::string>(*text) : std::nullopt, s);
        },
        [](const Button& b, ControlState s) {
            const auto title = b.title(s);
            return title ? PropertyValue(*title) : PropertyValue();
        },
        true);
    r.addStateProperty<Button>(
        "Button", "titleColor", T::color,
        [](Button& b, const PropertyValue& x, ControlState s) {
            b.setTitleColor(optionalColor(x), s);
        },
        [](const Button& b, ControlState s) { return fromOptional(b.titleColor(s)); }, true);
    r.addStateProperty<Button>(
        "Button", "image", T::image,
        [](Button& b, const PropertyValue& x, ControlState s) {
            // As with ImageView, the current rendering mode for this state is kept when the image
            // changes.
            b.setImage(optionalImage(x), s, b.imageRenderingMode(s));
        },
        [](const Button& b, ControlState s) { return fromOptional(b.image(s)); }, true);
    // Font size and weight are two keys over one font. Each setter rebuilds a system font keeping
    // the other part, so any font that is not a system font is replaced.
    r.addProperty<Button>(
        "Button", "fontSize", T::number,
        [](Button& b, const PropertyValue& x) {
            b.setTitleFont(Font::system(number(x), b.titleFont().weight));
        },
        [](const Button& b) { return PropertyValue(b.titleFont().size); });
    r.addProperty<Button>(
        "Button", "fontWeight", T::choice,
        [](Button& b, const PropertyValue& x) {
            b.setTitleFont(Font::system(b.titleFont().size, weights.value(x)));
        },
        [](const Button& b) { return weights.name(b.titleFont().weight); }, false, weights.names());
}

void registerLabel(ViewClassRegistry& r) {
    using T = PropertyType;
    r.registerClass<Label>("Label", "View");
    // Unlike Button's title, Label's text and textColor must be present: a missing or differently
    // typed value throws std::bad_variant_access.
    r.addProperty<Label>(
        "Label", "text", T::string,
        [](Label& l, const PropertyValue& x) { l.setText(std::get<std::string>(x)); },
        [](const Label& l) { return PropertyValue(l.text()); });
    r.addProperty<Label>(
        "Label", "textColor", T::color,
        [](Label& l, const PropertyValue& x) { l.setTextColor(std::get<Color>(x)); },
        [](const Label& l) { return PropertyValue(l.textColor()); });
    r.addProperty<Label>(
        "Label", "fontSize", T::number,
        [](Label& l, const PropertyValue& x) {
            l.setFont(Font::system(number(x), l.font().weight));
        },
        [](const Label& l) { return PropertyValue(l.font().size); });
    r.addProperty<Label>(
        "Label", "fontWeight", T::choice,
        [](Label& l, const PropertyValue& x) {
            l.setFont(Font::system(l.font().size, weights.value(x)));
        },
        [](const Label& l) { return weights.name(l.font().weight); }, false, weights.names());
    r.addProperty<Label>(
        "Label", "textAlignment", T::choice,
        [](Label& l, const PropertyValue& x) { l.setTextAlignment(alignments.value(x)); },
        [](const Label& l) { return alignments.name(l.textAlignment()); }, false,
        alignments.names());
    // Read as an int alternative, like View's tag.
    r.addProperty<Label>(
        "Label", "numberOfLines", T::integer,
        [](Label& l, const PropertyValue& x) { l.setNumberOfLines(std::get<int>(x)); },
        [](const Label& l) { return PropertyValue(l.numberOfLines()); });
}

} // namespace

// Declared outside the anonymous namespace, so other files can call it as well.
void registerAspectFitView(ViewClassRegistry& r) {
    r.registerClass<AspectFitView>("AspectFitView", "View");
    r.addProperty<AspectFitView>(
        "AspectFitView", "aspectRatio", PropertyType::size,
        [](AspectFitView& v, const PropertyValue& x) { v.setAspectRatio(std::get<Size>(x)); },
        [](const AspectFitView& v) { return PropertyValue(v.aspectRatio()); });
}

// Control is registered before Button, which names it as its parent.
void registerStandardViewClasses(ViewClassRegistry& registry) {
    registerView(registry);
    registerControl(registry);
    registerImageView(registry);
    registerButton(registry);
    registerLabel(registry);
    registerAspectFitView(registry);
}

} // namespace kit
