/*
 * Looks up a view's property description in the shared ViewClassRegistry by key and sends reads
 * and writes through its get and set callbacks. Writes first pass convertPropertyValue, which
 * converts numbers between int, double and float, accepts none only where the property allows it,
 * and otherwise requires the exact alternative. Its error text comes from expectation, so the
 * message names what the property takes. setValue checks the key, then per-state support, then
 * conversion, and only then calls set, so a failing call leaves the view unchanged.
 */
#include "kit/ui/KeyValueCoding.h"

#include "kit/ui/View.h"
#include "kit/ui/ViewClassRegistry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace kit {

namespace {

// Builds the phrase that follows "takes" in conversion errors; for a choice it lists the choices,
// so {"left", "right"} gives "one of left, right", and an empty list gives just "one of".
std::string expectation(PropertyType type, const std::vector<std::string>& choices) {
    switch (type) {
    case PropertyType::boolean:
        return "true or false";
    case PropertyType::integer:
        return "a whole number";
    case PropertyType::number:
    case PropertyType::float32:
        return "a number";
    case PropertyType::string:
        return "a text";
    case PropertyType::color:
        return "a colour";
    case PropertyType::size:
        return "a size";
    case PropertyType::rect:
        return "a rectangle";
    case PropertyType::image:
        return "an image";
    case PropertyType::choice: {
        std::string text = "one of";
        for (std::size_t i = 0; i < choices.size(); ++i)
            text += (i == 0 ? " " : ", ") + choices[i];
        return text;
    }
    }
    // Reached only if `type` holds a value outside the enumerators.
    return "a value";
}

// Widens any of the three numeric alternatives to double, so integer, number and float32 can each
// accept all of them; any other alternative gives none.
std::optional<double> asNumber(const PropertyValue& value) {
    if (const auto* d = std::get_if<double>(&value))
        return *d;
    if (const auto* f = std::get_if<float>(&value))
        return *f;
    if (const auto* i = std::get_if<int>(&value))
        return *i;
    return std::nullopt;
}

template <class T> bool holds(const PropertyValue& value) {
    return std::holds_alternative<T>(value);
}

} // namespace

Result<PropertyValue> convertPropertyValue(const PropertyValue& value, PropertyType type,
                                           bool acceptsNone,
                                           const std::vector<std::string>& choices) {
    const auto wrong = [&]() -> Result<PropertyValue> {
        return Error{"takes " + expectation(type, choices) + (acceptsNone ? " or none" : "")};
    };
    // An empty value is judged before the switch: with acceptsNone it is accepted for every type,
    // and without it it is rejected for every type.
    if (holds<std::monostate>(value))
        return acceptsNone ? Result<PropertyValue>(value) : wrong();
    switch (type) {
    case PropertyType::boolean:
        if (holds<bool>(value))
            return value;
        break;
    case PropertyType::integer: {
        if (holds<int>(value))
            return value;
        const auto n = asNumber(value);
        // A double or float is accepted only when it is finite, has no fraction and fits int by
        // magnitude: 3.0 becomes 3, while 3.5 and 1e10 fall through to the error.
        if (n && std::isfinite(*n) && *n == std::trunc(*n) &&
            std::abs(*n) <= std::numeric_limits<int>::max())
            return PropertyValue(static_cast<int>(*n));
        break;
    }
    case PropertyType::number:
        // Any finite numeric alternative comes back as a double, so an int 2 becomes 2.0.
        if (const auto n = asNumber(value); n && std::isfinite(*n))
            return PropertyValue(*n);
        break;
    case PropertyType::float32:
        if (holds<float>(value) && std::isfinite(std::get<float>(value)))
            return value;
        // A double may overflow float and become infinite (1e40), which is rejected; any other
        // number becomes the nearest float.
        if (const auto n = asNumber(value)) {
            const auto f = static_cast<float>(*n);
            if (std::isfinite(f))
                return PropertyValue(f);
        }
        break;
    case PropertyType::string:
        if (holds<std::string>(value))
            return value;
        break;
    case PropertyType::color:
        if (holds<Color>(value))
            return value;
        break;
    case PropertyType::size:
        if (holds<Size>(value))
            return value;
        break;
    case PropertyType::rect:
        if (holds<Rect>(value))
            return value;
        break;
    case PropertyType::image:
        if (holds<Image>(value))
            return value;
        break;
    case PropertyType::choice:
        // A choice must be a string equal to one of the listed choices; the match is exact, case
        // included.
        if (const auto* s = std::get_if<std::string>(&value);
            s && std::find(choices.begin(), choices.end(), *s) != choices.end())
            return value;
        break;
    }
    return wrong();
}

Result<void> setValue(View& view, std::string_view key, const PropertyValue& value,
                      ControlState state) {
    const auto& registry = ViewClassRegistry::shared();
    const ViewProperty* property = registry.property(view, key);
    if (!property)
        return Error{"unknown key \"" + std::string(key) + "\" for the view class " +
                     registry.className(view)};
    // A state other than normal is refused before any conversion for properties that are not kept
    // per state.
    if (state != ControlState::normal && !property->perState)
        return Error{"\"" + std::string(key) + "\" is not kept per control state"};
    auto converted =
        convertPropertyValue(value, property->type, property->acceptsNone, property->choices);
    // The conversion message gets the quoted key in front, e.g. "\"cornerRadius\" takes a number".
    if (!converted)
        return Error{"\"" + std::string(key) + "\" " + converted.error().message};
    property->set(view, converted.value(), state);
    return {};
}

std::optional<PropertyValue> value(const View& view, std::string_view key, ControlState state) {
    const ViewProperty* property = ViewClassRegistry::shared().property(view, key);
    // A property without a getter is write-only and reads as none, the same as an unknown key.
    if (!property || !property->get)
        return std::nullopt;
    return property->get(view, state);
}

} // namespace kit
