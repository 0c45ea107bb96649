#pragma once

#include <cstdint>

namespace uilib {

// The file format the editor saves pictures in.
enum class SaveFormat : std::uint8_t { jpeg, png };

} // namespace uilib
