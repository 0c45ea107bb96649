/*
 * Keeps each view's own drawing in a Cairo image surface keyed by the view's identity, so a frame
 * repaints from the bitmap instead of calling draw() again. draw() chooses between direct drawing
 * and the bitmap, and redraw() refills a stale bitmap. redraw() also records the generation, pixel
 * size and scale the bitmap was made for, which isCurrent() and hasContent() compare with the
 * view. endFrame() advances the frame count that draw() stamps on each entry, and evicts entries
 * left unused.
 */
#include "kit/ui/ViewBackings.h"

#include "kit/ui/CairoGraphicsContext.h"
#include "kit/ui/RenderRegions.h"
#include "kit/ui/View.h"

#include <cmath>

namespace kit {

namespace {

// Views larger than this (in pixels) draw directly every frame.
constexpr long long maxBackingPixels = 1 << 20;
// Frames a bitmap is kept without being drawn.
constexpr std::uint64_t unusedFramesKept = 120;

// The pixel size of `bounds` at `scale`.
PixelSize pixelsOf(const Rect& bounds, double scale) {
    // The epsilon keeps rounding noise from adding a pixel: 10 at scale 1.5 stays 15 even if the
    // product comes out as 15.0000000001, while 33.4 at scale 2 still becomes 67.
    return {static_cast<int>(std::ceil(bounds.width() * scale - 1e-9)),
            static_cast<int>(std::ceil(bounds.height() * scale - 1e-9))};
}

// A fully transparent premultiplied ARGB32 pixel is all zero bits, so any nonzero word means
// something was drawn. Stepping by stride skips the row padding.
bool isClear(cairo_surface_t* surface) {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    for (int y = 0; y < height; ++y) {
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x)
            if (row[x] != 0)
                return false;
    }
    return true;
}

void drawDirectly(cairo_t* cr, View& view, const Rect& bounds, RenderCache& cache) {
    const CairoSavedState saved(cr);
    CairoGraphicsContext context(cr, &cache);
    view.draw(context, bounds);
}

} // namespace

bool ViewBackings::isCurrent(const Backing& backing, const View& view, int width, int height,
                             double scale) {
    // A new map entry has no surface and is not empty, so it is never current and always gets
    // drawn once.
    return (backing.surface || backing.empty) && backing.generation == view.displayGeneration() &&
           backing.width == width && backing.height == height && backing.scale == scale;
}

bool ViewBackings::redraw(Backing& backing, View& view, const Rect& bounds, int width, int height,
                          double scale, RenderCache& cache) {
    backing.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    // Cleared first so that a failure below leaves an entry isCurrent() rejects, and the next
    // frame tries again.
    backing.empty = false;
    if (!cairoStatus(backing.surface.get(), "view drawing")) {
        backing.surface.reset();
        return false;
    }
    {
        CairoContextPtr target(cairo_create(backing.surface.get()));
        // Maps the bounds' origin to bitmap pixel (0,0): with bounds at (20,10) and scale 2, the
        // point (70,30) lands on (100,40).
        cairo_scale(target.get(), scale, scale);
        cairo_translate(target.get(), -bounds.minX(), -bounds.minY());
        CairoGraphicsContext context(target.get(), &cache);
        view.draw(context, bounds);
        if (!cairoStatus(target.get(), "view drawing")) {
            backing.surface.reset();
            return false;
        }
    }
    cairo_surface_flush(backing.surface.get());
    backing.generation = view.displayGeneration();
    backing.width = width;
    backing.height = height;
    backing.scale = scale;
    // Subclasses that draw nothing (containers, overlays built of subviews) must not cost a
    // blit of their whole area every frame.
    backing.empty = isClear(backing.surface.get());
    if (backing.empty)
        backing.surface.reset();
    return true;
}

void ViewBackings::draw(cairo_t* cr, View& view, const Rect& bounds, double scale,
                        RenderCache& cache) {
    const PixelSize size = pixelsOf(bounds, scale);
    // 1 << 20 is 1,048,576 pixels, so 1024 by 1024 is cached, but 2000 by 600 (1,200,000) draws
    // directly every frame.
    if (!view.cachesDrawing() || size.width <= 0 || size.height <= 0 ||
        static_cast<long long>(size.width) * size.height > maxBackingPixels) {
        drawDirectly(cr, view, bounds, cache);
        return;
    }
    Backing& backing = m_backings[view.identity()];
    backing.lastUse = m_frame;
    if (!isCurrent(backing, view, size.width, size.height, scale) &&
        !redraw(backing, view, bounds, size.width, size.height, scale, cache)) {
        // No memory for a bitmap: the view still shows, drawn straight into the frame.
        drawDirectly(cr, view, bounds, cache);
        return;
    }
    if (backing.empty)
        return;
    const CairoSavedState saved(cr);
    const auto device = deviceRect(cr, bounds);
    // When the transform maps the bounds onto a device box of the bitmap's size within half a
    // pixel, the bitmap is painted 1:1 at a rounded origin, with no resampling blur.
    if (device && std::abs(device->width() - size.width) < 0.5 &&
        std::abs(device->height() - size.height) < 0.5) {
        // Unscaled: a blit at whole device pixels.
        cairo_identity_matrix(cr);
        cairo_set_source_surface(cr, backing.surface.get(), std::round(device->minX()),
                                 std::round(device->minY()));
    } else {
        // Otherwise (rotated, scaled or fractional), each bitmap pixel is mapped back to 1/scale
        // of a bounds unit and filtered.
        cairo_translate(cr, bounds.minX(), bounds.minY());
        cairo_scale(cr, 1 / scale, 1 / scale);
        cairo_set_source_surface(cr, backing.surface.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    }
    cairo_paint(cr);
}

bool ViewBackings::hasContent(const View& view, double scale) const {
    if (isPlain(view))
        return false;
    if (!view.cachesDrawing())
        return true;
    const auto it = m_backings.find(view.identity());
    if (it == m_backings.end())
        return true;
    const PixelSize size = pixelsOf(view.presentation().bounds, scale);
    return !(it->second.empty && isCurrent(it->second, view, size.width, size.height, scale));
}

void ViewBackings::endFrame() {
    ++m_frame;
    // An entry last used in frame 5 is erased by the endFrame() that moves the count to 126, since
    // 126 - 5 exceeds 120.
    std::erase_if(m_backings, [this](const auto& entry) {
        return m_frame - entry.second.lastUse > unusedFramesKept;
    });
}

} // namespace kit
