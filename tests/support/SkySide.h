#pragma once

#include "kit/image/Image.h"

#include <array>
#include <string>

namespace testsupport {

// Which edge of the picture as stored (orientation not applied) the built-in scene's sky lies
// along: "top", "bottom", "left" or "right", the edge whose strip (a tenth of the picture) is
// the bluest on average. The scene's sky is its one wide blue area; its ground is green.
inline std::string skySide(const kit::Image& image) {
    const kit::PixelSize size = image.pixelSize();
    const int across = std::max(1, size.height / 10), down = std::max(1, size.width / 10);
    const auto blueness = [&](int x0, int y0, int x1, int y1) {
        double sum = 0;
        for (int y = y0; y < y1; y += 2)
            for (int x = x0; x < x1; x += 2) {
                const std::uint32_t p = image.pixel(x, y);
                sum += static_cast<double>(p & 0xff) - static_cast<double>((p >> 16) & 0xff);
            }
        return sum / (((x1 - x0 + 1) / 2) * ((y1 - y0 + 1) / 2));
    };
    const std::array<std::pair<const char*, double>, 4> sides{{
        {"top", blueness(0, 0, size.width, across)},
        {"bottom", blueness(0, size.height - across, size.width, size.height)},
        {"left", blueness(0, 0, down, size.height)},
        {"right", blueness(size.width - down, 0, size.width, size.height)},
    }};
    auto best = sides[0];
    for (const auto& side : sides)
        if (side.second > best.second)
            best = side;
    return best.first;
}

} // namespace testsupport
