#pragma once

#include "kit/core/Color.h"
#include "kit/core/Geometry.h"
#include "kit/image/Image.h"

#include <cstdint>
#include <string>
#include <variant>

namespace kit {

// A value read or written by key (see KeyValueCoding.h). `std::monostate` is "none": no colour,
// no image, no title.
using PropertyValue =
    std::variant<std::monostate, bool, int, double, float, std::string, Color, Size, Rect, Image>;

// What a published property holds. Numbers are 64-bit floats except `float32`, which is kept
// exactly as a 32-bit float; `choice` is one of a fixed set of spellings (an enumeration).
enum class PropertyType : std::uint8_t {
    boolean,
    integer,
    number,
    float32,
    string,
    color,
    size,
    rect,
    image,
    choice,
};

} // namespace kit
