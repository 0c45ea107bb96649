#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kit {

// The edges, centres and sizes of a view that layout constraints relate. Leading and trailing
// are the left and right edges in a left-to-right layout and swap sides in a right-to-left one.
enum class LayoutAttribute : std::uint8_t {
    left,
    right,
    top,
    bottom,
    leading,
    trailing,
    width,
    height,
    centerX,
    centerY,
};

// Which attributes may be related to each other: positions on the same axis, or sizes (a width
// may equal a height, which gives an aspect ratio).
enum class LayoutAttributeKind : std::uint8_t { horizontalPosition, verticalPosition, dimension };

[[nodiscard]] LayoutAttributeKind kindOf(LayoutAttribute attribute);
// The attribute's name as code and layout files spell it ("leading", "centerX").
[[nodiscard]] std::string_view nameOf(LayoutAttribute attribute);
[[nodiscard]] std::optional<LayoutAttribute> layoutAttributeNamed(std::string_view name);

} // namespace kit
