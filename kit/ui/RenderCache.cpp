/*
 * Keeps device-resolution surfaces in one vector of entries, with a running total of their pixel
 * bytes. Each entry is stamped with the frame in which it was last used. image, imagePart and mask
 * scan the vector for a matching entry, refresh its stamp and return its surface; on a miss they
 * paint a new surface and add it through remember. imagePart caches a picture only when it is seen
 * a second time, and it repaints a stale part surface of the same size rather than allocating a
 * new one. endFrame advances the frame count, drops entries and sightings that went unused, and
 * trims the oldest entries down to the memory budget.
 */
#include "kit/ui/RenderCache.h"

#include "kit/ui/CairoGraphicsContext.h"

#include <algorithm>

namespace kit {

namespace {
// Other entries survive this many frames unused; part entries survive only one.
constexpr std::uint64_t unusedFramesKept = 300;
// The 48 MiB budget is enforced only in endFrame, so the total can exceed it during a frame.
constexpr long long memoryBudget = 48LL << 20;

// Stride times height counts row padding as well, which is what the surface actually occupies.
long long surfaceBytes(cairo_surface_t* surface) {
    return static_cast<long long>(cairo_image_surface_get_stride(surface)) *
           cairo_image_surface_get_height(surface);
}

} // namespace

// The entry gets the current frame's stamp, and its bytes join the total that endFrame checks
// against the budget.
cairo_surface_t* RenderCache::remember(Entry entry) {
    entry.lastUse = m_frame;
    m_bytes += surfaceBytes(entry.surface.get());
    m_entries.push_back(std::move(entry));
    return m_entries.back().surface.get();
}

cairo_surface_t* RenderCache::image(const Image& image, int width, int height,
                                    const std::optional<Color>& tint) {
    for (auto& e : m_entries) {
        // The tint must match too: an untinted request never matches a tinted entry. Part entries
        // and masks never match here, the latter because they hold no image.
        if (e.image && !e.part && e.width == width && e.height == height && e.tint == tint &&
            e.image->sharesPixelsWith(image) && e.image->orientation() == image.orientation()) {
            e.lastUse = m_frame;
            return e.surface.get();
        }
    }
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    {
        const CairoContextPtr cr(cairo_create(surface.get()));
        const CairoPatternPtr pattern = createImagePattern(image, Rect(0, 0, width, height));
        // With a tint the pattern serves only as a mask, so every pixel takes the tint colour with
        // the image's coverage.
        if (tint) {
            cairo_set_source_rgba(cr.get(), tint->red, tint->green, tint->blue, tint->alpha);
            cairo_mask(cr.get(), pattern.get());
        } else {
            // SOURCE copies the image's pixels, alpha included, instead of blending them over the
            // surface.
            cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
            cairo_set_source(cr.get(), pattern.get());
            cairo_paint(cr.get());
        }
        if (!cairoStatus(cr.get(), "image"))
            return nullptr;
    }
    // The flush completes Cairo's drawing before the surface is handed out as a source.
    cairo_surface_flush(surface.get());
    Entry entry;
    entry.image = image;
    entry.tint = tint;
    entry.width = width;
    entry.height = height;
    entry.surface = std::move(surface);
    return remember(std::move(entry));
}

cairo_surface_t* RenderCache::imagePart(const Image& image, int width, int height, Part part) {
    // An empty or oversized part returns null, and the caller then draws directly.
    if (part.width <= 0 || part.height <= 0 ||
        static_cast<long long>(part.width) * part.height > maxCachedPartPixels)
        return nullptr;
    for (auto& e : m_entries) {
        if (e.image && e.part == part && e.width == width && e.height == height &&
            e.image->sharesPixelsWith(image) && e.image->orientation() == image.orientation()) {
            e.lastUse = m_frame;
            return e.surface.get();
        }
    }
    const auto sighting = std::find_if(m_sightings.begin(), m_sightings.end(), [&](const auto& x) {
        return x.part == part && x.width == width && x.height == height &&
               x.image.sharesPixelsWith(image) && x.image.orientation() == image.orientation();
    });
    if (sighting == m_sightings.end()) {
        // The first sighting is only recorded; returning null tells the caller to draw this frame
        // itself.
        m_sightings.push_back({image, width, height, part, m_frame});
        return nullptr;
    }
    // endFrame keeps a sighting for only one frame boundary, so caching happens only when the
    // picture returns in the same or the next frame.
    m_sightings.erase(sighting);
    const auto paint = [&](cairo_surface_t* surface) {
        const CairoContextPtr cr(cairo_create(surface));
        cairo_translate(cr.get(), -part.x, -part.y);
        const CairoPatternPtr pattern = createImagePattern(image, Rect(0, 0, width, height));
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
        cairo_set_source(cr.get(), pattern.get());
        cairo_paint(cr.get());
        const bool painted = cairoStatus(cr.get(), "image").ok();
        cairo_surface_flush(surface);
        return painted;
    };
    // A stream of pictures (a live camera) reuses the bitmap of the one before, which no
    // longer shows: no new allocation, no fresh pages to fault in.
    for (auto& e : m_entries) {
        // Any part entry not used this frame with the same pixel size can be recycled, whatever
        // image it held before.
        if (e.part && e.lastUse != m_frame && e.part->width == part.width &&
            e.part->height == part.height) {
            cairo_surface_mark_dirty(e.surface.get());
            if (!paint(e.surface.get()))
                return nullptr;
            e.image = image;
            e.width = width;
            e.height = height;
            e.part = part;
            e.lastUse = m_frame;
            return e.surface.get();
        }
    }
    CairoSurfacePtr surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, part.width, part.height));
    if (!paint(surface.get()))
        return nullptr;
    Entry entry;
    entry.image = image;
    entry.width = width;
    entry.height = height;
    entry.part = part;
    entry.surface = std::move(surface);
    return remember(std::move(entry));
}

cairo_surface_t* RenderCache::mask(const std::string& key, int width, int height,
                                   const std::function<void(cairo_t*)>& paint) {
    for (auto& e : m_entries) {
        // Mask entries hold no image and are matched by key and size alone.
        if (!e.image && e.width == width && e.height == height && e.key == key) {
            e.lastUse = m_frame;
            return e.surface.get();
        }
    }
    // A8 keeps only coverage; draw supplies the colour when it paints through the mask.
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
    {
        const CairoContextPtr cr(cairo_create(surface.get()));
        paint(cr.get());
        if (!cairoStatus(cr.get(), "mask"))
            return nullptr;
    }
    cairo_surface_flush(surface.get());
    Entry entry;
    entry.key = key;
    entry.width = width;
    entry.height = height;
    entry.surface = std::move(surface);
    return remember(std::move(entry));
}

void RenderCache::endFrame() {
    ++m_frame;
    // A sighting from frame 5 survives the endFrame that makes the count 6 and is dropped at 7.
    std::erase_if(m_sightings, [this](const Sighting& x) { return m_frame - x.frame > 1; });
    const auto drop = [this](const Entry& e) { m_bytes -= surfaceBytes(e.surface.get()); };
    std::erase_if(m_entries, [&](const Entry& e) {
        // A part used in frame 5 is kept at count 6 (6 - 5 = 1) and dropped at 7; other entries
        // wait until they have gone 300 frames unused.
        if (m_frame - e.lastUse <= (e.part ? 1 : unusedFramesKept))
            return false;
        drop(e);
        return true;
    });
    if (m_bytes <= memoryBudget)
        return;
    // Sorting by most recent use first puts the least recently used entries at the back, where the
    // loop pops them.
    std::sort(m_entries.begin(), m_entries.end(),
              [](const Entry& a, const Entry& b) { return a.lastUse > b.lastUse; });
    while (m_bytes > memoryBudget && !m_entries.empty()) {
        drop(m_entries.back());
        m_entries.pop_back();
    }
}

} // namespace kit
