#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kit {

// A straight (not premultiplied) sRGB colour with components in 0...1.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    [[nodiscard]] static constexpr Color white() { return {1, 1, 1, 1}; }
    [[nodiscard]] static constexpr Color black() { return {0, 0, 0, 1}; }
    [[nodiscard]] static constexpr Color clear() { return {0, 0, 0, 0}; }
    [[nodiscard]] static constexpr Color rgb8(int r, int g, int b, double a = 1) {
        return {r / 255.0, g / 255.0, b / 255.0, a};
    }
    // Parses "#RRGGBB" or "#RRGGBBAA"; anything else gives none.
    [[nodiscard]] static std::optional<Color> fromHex(std::string_view text);

    [[nodiscard]] constexpr Color withAlpha(double a) const { return {red, green, blue, a}; }
    // Premultiplied ARGB32 as stored in image pixels.
    [[nodiscard]] std::uint32_t premultipliedArgb() const;

    friend bool operator==(const Color&, const Color&) = default;
};

} // namespace kit
