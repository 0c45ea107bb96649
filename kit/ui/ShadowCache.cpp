/*
 * Makes and keeps blurred rounded-rectangle masks for shadows. `mask` looks up a key made of size,
 * radius and blur. On a miss it fills the shape into a padded A8 Cairo surface, blurs every row
 * and then every column with `blurLine`, and stores the surface in the map. A returned `Mask`
 * points at a surface held by the map, which drops every entry at once when it grows past
 * `maxMasks`.
 */
#include "kit/ui/ShadowCache.h"

#include "kit/core/Geometry.h"
#include "kit/ui/CairoGraphicsContext.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kit {

namespace {

// More different shadows than this in use at once is unusual; the cache then starts afresh.
constexpr std::size_t maxMasks = 64;

// Three box blurs of half-width k along one line of `count` pixels, `step` bytes apart.
void blurLine(unsigned char* start, int count, int step, int k, std::vector<unsigned char>& line) {
    // A sliding sum over a window of 2k+1 pixels, with pixels outside the line counted as zero, so
    // the shape fades at its edges. For example, k=2 averages 5 pixels.
    const int window = 2 * k + 1;
    for (int pass = 0; pass < 3; ++pass) {
        // The line is copied first because the writes below overwrite pixels that the sliding sum
        // still needs.
        for (int i = 0; i < count; ++i)
            line[static_cast<std::size_t>(i)] = start[static_cast<std::ptrdiff_t>(i) * step];
        int sum = 0;
        // Primes the sum with pixels -k through k, the window for output pixel 0.
        for (int i = -k; i <= k; ++i)
            sum += (i >= 0 && i < count) ? line[static_cast<std::size_t>(i)] : 0;
        for (int i = 0; i < count; ++i) {
            start[static_cast<std::ptrdiff_t>(i) * step] = static_cast<unsigned char>(sum / window);
            // After pixel i is written, the window slides on: pixel i-k leaves and pixel i+k+1
            // enters.
            const int out = i - k, in = i + k + 1;
            if (out >= 0)
                sum -= line[static_cast<std::size_t>(out)];
            if (in < count)
                sum += line[static_cast<std::size_t>(in)];
        }
    }
}

} // namespace

std::optional<ShadowCache::Mask> ShadowCache::mask(int width, int height, double radius, int blur) {
    // The radius is keyed in sixteenths of a pixel, so radii 4.0 and 4.03 (both rounding to 64)
    // share one mask.
    const Key key{width, height, static_cast<int>(std::lround(radius * 16)), blur};
    if (const auto it = m_masks.find(key); it != m_masks.end())
        return Mask{it->second.surface.get(), it->second.pad};
    // The test is "more than", so the map holds up to 65 masks before it starts afresh.
    if (m_masks.size() > maxMasks)
        m_masks.clear();

    // Three box blurs of half-width k approach a Gaussian whose spread is the radius.
    const int k = std::max(1, blur / 2);
    // The pad covers the blur's reach: three passes that each spread k pixels, plus one. Example:
    // blur 8 gives k=4 and pad 13, so a 100x40 shape gets a 126x66 surface.
    const int pad = 3 * k + 1;
    const int w = width + 2 * pad, h = height + 2 * pad;
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_A8, w, h));
    if (!cairoStatus(surface.get(), "shadow"))
        return std::nullopt;
    {
        CairoContextPtr cr(cairo_create(surface.get()));
        addRoundedRectPath(cr.get(), Rect(pad, pad, width, height), radius);
        cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
        cairo_fill(cr.get());
        if (!cairoStatus(cr.get(), "shadow"))
            return std::nullopt;
    }
    // Cairo needs a flush before its pixels are touched directly, and a `cairo_surface_mark_dirty`
    // afterwards.
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    // One buffer sized to the longer side serves both the row passes and the column passes.
    std::vector<unsigned char> line(static_cast<std::size_t>(std::max(w, h)));
    for (int y = 0; y < h; ++y)
        blurLine(data + static_cast<std::ptrdiff_t>(y) * stride, w, 1, k, line);
    for (int x = 0; x < w; ++x)
        blurLine(data + x, h, stride, k, line);
    cairo_surface_mark_dirty(surface.get());
    const Mask made{surface.get(), pad};
    m_masks.emplace(key, Entry{std::move(surface), pad});
    return made;
}

} // namespace kit
