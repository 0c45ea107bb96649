#pragma once

namespace kit {

enum class FontWeight { light, regular, medium, semibold, bold };

// The system sans-serif face at a size in points.
struct Font {
    double size = 17;
    FontWeight weight = FontWeight::regular;

    [[nodiscard]] static constexpr Font system(double size,
                                               FontWeight weight = FontWeight::regular) {
        return {size, weight};
    }
    friend bool operator==(const Font&, const Font&) = default;
};

} // namespace kit
