#pragma once

#include <cstdint>

namespace camlib {

// The three lenses the capture screen offers. Wide is the normal view; ultra-wide shows more
// around it and telephoto a 2x closer crop of it.
enum class Lens : std::uint8_t { ultraWide, wide, telephoto };

} // namespace camlib
