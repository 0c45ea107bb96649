#pragma once

#include <cstdint>

namespace kit {

// The state of a control: a set of flags; `normal` is the empty set.
enum class ControlState : std::uint8_t {
    normal = 0,
    highlighted = 1 << 0,
    disabled = 1 << 1,
    selected = 1 << 2,
};

[[nodiscard]] constexpr ControlState operator|(ControlState a, ControlState b) {
    return static_cast<ControlState>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
[[nodiscard]] constexpr bool contains(ControlState set, ControlState flag) {
    return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(flag)) ==
           static_cast<std::uint8_t>(flag);
}

// The moments a control reports to its actions.
enum class ControlEvent { touchDown, touchUpInside, touchUpOutside, touchCancel };

} // namespace kit
