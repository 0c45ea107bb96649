#pragma once

#include <cstdint>

namespace kit {

// How a drawn image combines with what is already in a bitmap context. All modes work on
// premultiplied colour; the drawing alpha scales the source before the mode applies.
enum class BlendMode : std::uint8_t {
    // Source over backdrop: co = cs + cb * (1 - as), ao = as + ab * (1 - as).
    normal,
    // The separable "difference" blend of the PDF and W3C compositing models, alpha included:
    // co = cs + cb - 2 * min(cs * ab, cb * as), ao = as + ab - as * ab.
    // Between opaque pixels each colour component becomes |cb - cs|.
    difference,
};

} // namespace kit
