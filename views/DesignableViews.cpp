/*
 * Turns the three designable classes and seven styling properties into entries in the kit's shared
 * registry. Each class is registered under its layout name together with the name of the kit class
 * it extends. Each property is registered on View as a name, a type tag, a setter lambda and a
 * getter lambda. The setters unpack a PropertyValue variant and call the free functions of
 * InspectableProperties, and the getters wrap the results back into a PropertyValue.
 */
#include "views/DesignableViews.h"

#include "kit/ui/ViewClassRegistry.h"
#include "views/DesignableButton.h"
#include "views/DesignableLabel.h"
#include "views/DesignableView.h"
#include "views/InspectableProperties.h"

namespace prisel {

namespace {

// Any value that does not hold a kit::Color becomes nullopt, and the colour setters treat nullopt
// as clearing the colour.
std::optional<kit::Color> optionalColor(const kit::PropertyValue& value) {
    if (const auto* color = std::get_if<kit::Color>(&value))
        return *color;
    return std::nullopt;
}

// This is the inverse of optionalColor: nullopt becomes a default-constructed PropertyValue, so a
// cleared colour reads back as the same empty value.
kit::PropertyValue fromOptional(const std::optional<kit::Color>& color) {
    return color ? kit::PropertyValue(*color) : kit::PropertyValue();
}

void publishInspectableProperties(kit::ViewClassRegistry& r) {
    using kit::PropertyType;
    using kit::PropertyValue;
    using kit::View;
    // std::get<double> throws std::bad_variant_access if the value holds any other alternative, so
    // callers must pass a double for number properties.
    r.addProperty<View>(
        "View", "cornerRadius", PropertyType::number,
        [](View& v, const PropertyValue& x) { setCornerRadius(v, std::get<double>(x)); },
        [](const View& v) { return PropertyValue(cornerRadius(v)); });
    r.addProperty<View>(
        "View", "borderWidth", PropertyType::number,
        [](View& v, const PropertyValue& x) { setBorderWidth(v, std::get<double>(x)); },
        [](const View& v) { return PropertyValue(borderWidth(v)); });
    // The trailing true is passed only for the two colour properties, whose values may be empty.
    r.addProperty<View>(
        "View", "borderColor", PropertyType::color,
        [](View& v, const PropertyValue& x) { setBorderColor(v, optionalColor(x)); },
        [](const View& v) { return fromOptional(borderColor(v)); }, true);
    r.addProperty<View>(
        "View", "shadowRadius", PropertyType::number,
        [](View& v, const PropertyValue& x) { setShadowRadius(v, std::get<double>(x)); },
        [](const View& v) { return PropertyValue(shadowRadius(v)); });
    // Unlike the other numbers, this uses float32 and std::get<float>, so a value holding a double
    // throws instead of converting.
    r.addProperty<View>(
        "View", "shadowOpacity", PropertyType::float32,
        [](View& v, const PropertyValue& x) { setShadowOpacity(v, std::get<float>(x)); },
        [](const View& v) { return PropertyValue(shadowOpacity(v)); });
    r.addProperty<View>(
        "View", "shadowOffset", PropertyType::size,
        [](View& v, const PropertyValue& x) { setShadowOffset(v, std::get<kit::Size>(x)); },
        [](const View& v) { return PropertyValue(shadowOffset(v)); });
    r.addProperty<View>(
        "View", "shadowColor", PropertyType::color,
        [](View& v, const PropertyValue& x) { setShadowColor(v, optionalColor(x)); },
        [](const View& v) { return fromOptional(shadowColor(v)); }, true);
}

} // namespace

void registerDesignableViews() {
    // The static persists across calls, and it is set before any registration happens, so any
    // later call returns at once.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    auto& registry = kit::ViewClassRegistry::shared();
    // For example, DesignableButton is registered under "DesignableButton" with the base name
    // "Button".
    registry.registerClass<DesignableView>("DesignableView", "View");
    registry.registerClass<DesignableButton>("DesignableButton", "Button");
    registry.registerClass<DesignableLabel>("DesignableLabel", "Label");
    publishInspectableProperties(registry);
}

} // namespace prisel
