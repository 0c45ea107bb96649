/*
 * Parses hex colour text and packs a colour into premultiplied ARGB pixels, clamping components
 * and rounding each to a byte.
 */
#include "kit/core/Color.h"

#include <algorithm>
#include <cmath>

namespace kit {

namespace {
// Returns -1 for any character that is not a hex digit, which makes the parse fail.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::optional<Color> Color::fromHex(std::string_view text) {
    if (text.empty() || text.front() != '#')
        return std::nullopt;
    text.remove_prefix(1);
    if (text.size() != 6 && text.size() != 8)
        return std::nullopt;
    // Alpha starts at 255, so six-digit text is opaque.
    int bytes[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // For example, "#FF8000" gives bytes 255, 128 and 0, which become 1, about 0.502 and 0.
        bytes[i / 2] = hi * 16 + lo;
    }
    return Color{bytes[0] / 255.0, bytes[1] / 255.0, bytes[2] / 255.0, bytes[3] / 255.0};
}

std::uint32_t Color::premultipliedArgb() const {
    // Each value is clamped to 0...1, then rounded to the nearest byte, so out-of-range components
    // saturate.
    auto byte = [](double v) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    };
    const double a = std::clamp(alpha, 0.0, 1.0);
    // For example, red 1 at alpha 0.5 gives byte(0.5) = 128 for both alpha and red, so the result
    // is 0x80800000.
    return byte(a) << 24 | byte(red * a) << 16 | byte(green * a) << 8 | byte(blue * a);
}

} // namespace kit
