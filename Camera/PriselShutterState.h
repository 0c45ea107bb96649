#pragma once

#include "kit/core/Color.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace prisel {

// The pass that the next frame fills. Passes run cyan, magenta, yellow; `finish` means all three
// frames are taken and the merge is running or about to be reset.
class PriselShutterState {
  public:
    enum Value : std::int64_t { cyan = 0, magenta = 1, yellow = 2, finish = 3 };

    constexpr PriselShutterState(Value value) : m_value(value) {}

    // The state of a raw value 0...3; any other value gives none.
    [[nodiscard]] static constexpr std::optional<PriselShutterState>
    fromRawValue(std::int64_t raw) {
        if (raw < cyan || raw > finish)
            return std::nullopt;
        return PriselShutterState(static_cast<Value>(raw));
    }

    [[nodiscard]] constexpr Value value() const { return m_value; }
    [[nodiscard]] constexpr std::int64_t rawValue() const { return m_value; }

    // cyan -> magenta -> yellow -> finish -> cyan.
    void next();
    // finish -> yellow -> magenta -> cyan; cyan stays cyan.
    void previous();

    [[nodiscard]] constexpr bool isCyanIndicatorOn() const { return true; }
    [[nodiscard]] constexpr bool isMagentaIndicatorOn() const { return m_value != cyan; }
    [[nodiscard]] constexpr bool isYellowIndicatorOn() const {
        return m_value == yellow || m_value == finish;
    }
    [[nodiscard]] constexpr bool isCyanImageHidden() const { return m_value == cyan; }
    [[nodiscard]] constexpr bool isMagentaImageHidden() const {
        return m_value == cyan || m_value == magenta;
    }
    [[nodiscard]] constexpr bool isYellowImageHidden() const { return m_value != finish; }

    // The tint over the live preview: the pass colour from the asset catalogue at alpha 0.5, or
    // black at alpha 0.8 in `finish`. Reads the catalogue on every call (main thread).
    [[nodiscard]] kit::Color filterColor() const;

    friend constexpr bool operator==(PriselShutterState, PriselShutterState) = default;

  private:
    Value m_value;
};

} // namespace prisel

template <> struct std::hash<prisel::PriselShutterState> {
    std::size_t operator()(prisel::PriselShutterState state) const noexcept {
        return std::hash<std::int64_t>{}(state.rawValue());
    }
};
