#pragma once

// What each view keeps of its own drawing between frames, for one Renderer: the view's draw()
// runs again only when it asked for display, or its size or the scale changed; a view whose
// drawing left every pixel clear costs nothing until then. Included by kit sources only.

#include "kit/core/Geometry.h"
#include "kit/image/CairoHandles.h"

#include <cstdint>
#include <map>

namespace kit {

class RenderCache;
class View;

class ViewBackings {
  public:
    // Draws `view`'s own content into `cr` over `bounds` (its bounds space, the current
    // transform mapping it to the device at `scale`): from its kept bitmap when that is
    // current, else by calling draw() (into a new bitmap, unless the view opts out of caching
    // or is large). `cache` serves the view's small images and text.
    void draw(cairo_t* cr, View& view, const Rect& bounds, double scale, RenderCache& cache);

    // Whether the view's own drawing may put pixels down at `scale`; false once its kept
    // drawing is known to be empty.
    [[nodiscard]] bool hasContent(const View& view, double scale) const;

    // Ends a frame: a view not drawn for a while (hidden, or gone) gives its bitmap up.
    void endFrame();

  private:
    struct Backing {
        CairoSurfacePtr surface; // none when the drawing left every pixel clear
        bool empty = false;
        std::uint64_t generation = 0;
        int width = 0;
        int height = 0;
        double scale = 0;
        std::uint64_t lastUse = 0;
    };
    [[nodiscard]] static bool isCurrent(const Backing& backing, const View& view, int width,
                                        int height, double scale);
    // Makes the bitmap anew; false when Cairo could not.
    static bool redraw(Backing& backing, View& view, const Rect& bounds, int width, int height,
                       double scale, RenderCache& cache);

    std::map<std::uint64_t, Backing> m_backings;
    std::uint64_t m_frame = 0;
};

} // namespace kit
