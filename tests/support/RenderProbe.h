#pragma once

#include "kit/ui/Renderer.h"

#include <cstdint>
#include <ostream>

namespace testsupport {

// One pixel of a rendered frame, its premultiplied components as stored.
struct Probe {
    int red = 0;
    int green = 0;
    int blue = 0;
    int alpha = 0;
    friend bool operator==(const Probe&, const Probe&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Probe& p) {
        return out << "rgba(" << p.red << ", " << p.green << ", " << p.blue << ", " << p.alpha
                   << ")";
    }
};

// The pixel at (x, y) in device pixels of the renderer's last frame.
inline Probe probe(const kit::Renderer& renderer, int x, int y) {
    const std::uint32_t p =
        renderer.pixels()[static_cast<std::size_t>(y) * renderer.pixelSize().width + x];
    return {static_cast<int>(p >> 16 & 0xff), static_cast<int>(p >> 8 & 0xff),
            static_cast<int>(p & 0xff), static_cast<int>(p >> 24)};
}

// The pixel under the point (x, y) in points, at the renderer's scale.
inline Probe probeAt(const kit::Renderer& renderer, double x, double y) {
    return probe(renderer, static_cast<int>(x * renderer.scale()),
                 static_cast<int>(y * renderer.scale()));
}

} // namespace testsupport
