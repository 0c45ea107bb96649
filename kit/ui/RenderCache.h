#pragma once

// Device-resolution bitmaps kept between frames by one Renderer: small images already scaled
// (and tinted) to the size they are drawn at, and text already rasterized. A frame that
// redraws the same icons, thumbnails and titles then only blits. Included by kit sources only.

#include "kit/core/Color.h"
#include "kit/image/CairoHandles.h"
#include "kit/image/Image.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kit {

class RenderCache {
  public:
    RenderCache() = default;
    RenderCache(const RenderCache&) = delete;
    RenderCache& operator=(const RenderCache&) = delete;

    // The part of a scaled image a frame shows: `width` x `height` pixels from (`x`, `y`).
    struct Part {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Part&) const = default;
    };

    // `image` upright, scaled to width x height pixels; with a tint, its shape filled in the
    // tint. Made on first use; the cache keeps the image alive, so identity by pixel storage
    // is safe. Null when Cairo cannot make the bitmap (out of memory).
    [[nodiscard]] cairo_surface_t* image(const Image& image, int width, int height,
                                         const std::optional<Color>& tint);
    // Only `part` of the image scaled to width x height pixels, for pictures too large to keep
    // whole (a live camera frame): scaled once per picture rather than once per frame, and
    // dropped as soon as a frame passes without it, so a stream of pictures keeps one or two.
    // Null the first frame a picture shows (the caller draws it directly): a picture that
    // shows once only, as when every frame brings a new one, costs no copy.
    [[nodiscard]] cairo_surface_t* imagePart(const Image& image, int width, int height, Part part);
    // An A8 mask under `key`, made by `paint` (which draws into a surface of the given size).
    // Null when Cairo cannot make it.
    [[nodiscard]] cairo_surface_t* mask(const std::string& key, int width, int height,
                                        const std::function<void(cairo_t*)>& paint);

    // Ends a frame: drops what was not used for a while, and the oldest entries while the
    // cache is over its memory budget.
    void endFrame();

    // Images drawn larger than this (in pixels) are drawn directly, never cached.
    static constexpr long long maxCachedImagePixels = 512LL * 512;
    // The largest part of a picture imagePart keeps (a full-screen preview at scale 2 or 3).
    static constexpr long long maxCachedPartPixels = 2048LL * 2048;

  private:
    struct Entry {
        std::optional<Image> image;
        std::optional<Color> tint;
        std::string key;
        int width = 0;
        int height = 0;
        std::optional<Part> part;
        CairoSurfacePtr surface;
        std::uint64_t lastUse = 0;
    };
    cairo_surface_t* remember(Entry entry);

    // Large pictures drawn directly, remembered for a frame: a second sighting caches.
    struct Sighting {
        Image image;
        int width = 0;
        int height = 0;
        Part part;
        std::uint64_t frame = 0;
    };

    std::vector<Entry> m_entries;
    std::vector<Sighting> m_sightings;
    std::uint64_t m_frame = 0;
    long long m_bytes = 0;
};

} // namespace kit
