#pragma once

// Blurred shadow shapes, in device pixels, kept between frames by one Renderer: blurring is
// the one costly step of a shadow, and a shadow's shape rarely changes. Included by kit
// sources only.

#include "kit/image/CairoHandles.h"

#include <map>
#include <optional>
#include <tuple>

namespace kit {

class ShadowCache {
  public:
    // An A8 mask of the blurred shape, with `pad` pixels of blur around the shape.
    struct Mask {
        cairo_surface_t* surface;
        int pad;
    };

    // The rounded rectangle of width x height pixels and corner `radius`, blurred by about
    // `blur` pixels; made on first use. None when Cairo cannot make the mask (out of memory).
    [[nodiscard]] std::optional<Mask> mask(int width, int height, double radius, int blur);

  private:
    using Key = std::tuple<int, int, int, int>;
    struct Entry {
        CairoSurfacePtr surface;
        int pad;
    };

    std::map<Key, Entry> m_masks;
};

} // namespace kit
