/*
 * Maps layout attributes to their kind, and to and from their spelled names. Both name lookups use
 * one table, so nameOf and layoutAttributeNamed stay the inverse of each other.
 */
#include "kit/ui/LayoutAttribute.h"

#include <array>
#include <utility>

namespace kit {

namespace {
// Each attribute appears once, with a distinct name; a linear scan over ten entries serves both
// lookups.
constexpr std::array<std::pair<LayoutAttribute, std::string_view>, 10> names{{
    {LayoutAttribute::left, "left"},
    {LayoutAttribute::right, "right"},
    {LayoutAttribute::top, "top"},
    {LayoutAttribute::bottom, "bottom"},
    {LayoutAttribute::leading, "leading"},
    {LayoutAttribute::trailing, "trailing"},
    {LayoutAttribute::width, "width"},
    {LayoutAttribute::height, "height"},
    {LayoutAttribute::centerX, "centerX"},
    {LayoutAttribute::centerY, "centerY"},
}};
} // namespace

LayoutAttributeKind kindOf(LayoutAttribute attribute) {
    switch (attribute) {
    case LayoutAttribute::top:
    case LayoutAttribute::bottom:
    case LayoutAttribute::centerY:
        return LayoutAttributeKind::verticalPosition;
    case LayoutAttribute::width:
    case LayoutAttribute::height:
        return LayoutAttributeKind::dimension;
    // Everything that is neither vertical nor a size counts as horizontal: left, right, leading,
    // trailing and centerX.
    default:
        return LayoutAttributeKind::horizontalPosition;
    }
}

std::string_view nameOf(LayoutAttribute attribute) {
    for (const auto& [value, name] : names)
        if (value == attribute)
            return name;
    // Reached only for a value outside the enumerators.
    return "?";
}

std::optional<LayoutAttribute> layoutAttributeNamed(std::string_view name) {
    for (const auto& [value, spelled] : names)
        if (spelled == name)
            return value;
    // Names match exactly, case included, so "CenterX" gives none.
    return std::nullopt;
}

} // namespace kit
