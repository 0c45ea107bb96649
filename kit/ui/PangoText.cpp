/*
 * Builds Pango layouts, caches them under a key made from their settings and text, and uses them
 * to measure and draw. measure and draw take the mutex and call layout, which returns a cached
 * layout or makes a new one on the shared context. The map holds one reference to each layout and
 * is emptied all at once when it reaches its limit. draw rasterizes the layout into an A8 mask
 * when it gets a RenderCache and a transform that only scales and translates. The mask is keyed by
 * layout key, scale and quarter-pixel phase, and the colour is painted through it; otherwise the
 * layout is shown directly. measureText returns an empty size for empty text without touching
 * Pango.
 */
#include "kit/ui/PangoText.h"

#include "kit/ui/RenderCache.h"
#include "kit/ui/TextMeasure.h"

#include <cmath>

namespace kit {

namespace {

// Reaching this count clears the whole map at the next miss; there is no per-entry eviction.
constexpr std::size_t maxCachedLayouts = 512;

// A value outside the listed cases falls back to the normal weight.
PangoWeight pangoWeight(FontWeight weight) {
    switch (weight) {
    case FontWeight::light:
        return PANGO_WEIGHT_LIGHT;
    case FontWeight::regular:
        return PANGO_WEIGHT_NORMAL;
    case FontWeight::medium:
        return PANGO_WEIGHT_MEDIUM;
    case FontWeight::semibold:
        return PANGO_WEIGHT_SEMIBOLD;
    case FontWeight::bold:
        return PANGO_WEIGHT_BOLD;
    }
    return PANGO_WEIGHT_NORMAL;
}

// The numeric fields contain neither '/' nor '|', and the text comes last, so two different inputs
// cannot produce the same key. std::to_string prints doubles with six decimals, so widths that
// differ by less than a millionth share one layout.
std::string cacheKey(std::string_view text, const Font& font, double maxWidth, int maxLines,
                     TextAlignment alignment) {
    std::string key;
    key.reserve(text.size() + 48);
    key += std::to_string(font.size);
    key += '/';
    key += std::to_string(static_cast<int>(font.weight));
    key += '/';
    key += std::to_string(maxWidth);
    key += '/';
    key += std::to_string(maxLines);
    key += '/';
    key += std::to_string(static_cast<int>(alignment));
    key += '|';
    key += text;
    return key;
}

} // namespace

PangoText& PangoText::shared() {
    // Never destroyed: layouts may be in use while static objects go away at exit.
    static auto* text = new PangoText();
    return *text;
}

PangoText::PangoText() {
    // A font map of our own: the default one is per thread, and layouts are shared here.
    PangoFontMap* map = pango_cairo_font_map_new();
    m_context = pango_font_map_create_context(map);
    // The context keeps its own reference to the font map, so dropping this one leaves the map
    // alive for as long as the context lives.
    g_object_unref(map);
    // At 72 dpi one point is one user unit, so the absolute font sizes set in layout come out in
    // user units.
    pango_cairo_context_set_resolution(m_context, 72);
    cairo_font_options_t* options = cairo_font_options_create();
    // Unhinted metrics keep text the same width at every scale, so layout does not shift.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(m_context, options);
    cairo_font_options_destroy(options);
}

// The returned layout belongs to the map and may be unreferenced by a later miss once the map is
// full. Callers must therefore finish with it before calling layout again, which holding the mutex
// ensures.
PangoLayout* PangoText::layout(std::string_view text, const Font& font, double maxWidth,
                               int maxLines, TextAlignment alignment, std::string* keyOut) {
    const std::string key = cacheKey(text, font, maxWidth, maxLines, alignment);
    if (keyOut)
        *keyOut = key;
    if (const auto it = m_layouts.find(key); it != m_layouts.end())
        return it->second;
    // Clearing before the new insert keeps the map at or below the limit.
    if (m_layouts.size() >= maxCachedLayouts) {
        for (auto& [k, l] : m_layouts)
            g_object_unref(l);
        m_layouts.clear();
    }
    PangoLayout* layout = pango_layout_new(m_context);
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, "Sans");
    pango_font_description_set_weight(description, pangoWeight(font.weight));
    // Sizes below one point are raised to one; the absolute size is given in Pango units.
    pango_font_description_set_absolute_size(description, std::max(1.0, font.size) * PANGO_SCALE);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    // Pango wants valid UTF-8; invalid bytes are shown as replacement marks, never trusted.
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    // A width of zero or less leaves the layout unbounded, and maxLines is then ignored.
    if (maxWidth > 0) {
        pango_layout_set_width(layout, static_cast<int>(std::lround(maxWidth * PANGO_SCALE)));
        // A single line is ellipsized at the end; a height of -1 limits it to one line.
        if (maxLines == 1) {
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
            pango_layout_set_height(layout, -1);
        } else {
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
            // A maxLines of zero or less wraps without a limit. Otherwise a height of -maxLines
            // caps the line count and ellipsizes the last line; for example, maxLines 3 sets a
            // height of -3.
            if (maxLines > 1) {
                pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
                pango_layout_set_height(layout, -maxLines);
            }
        }
    }
    switch (alignment) {
    case TextAlignment::center:
        pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
        break;
    case TextAlignment::right:
        pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
        break;
    // Left alignment and any other value end up left-aligned.
    default:
        pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
        break;
    }
    m_layouts.emplace(key, layout);
    return layout;
}

Size PangoText::measure(std::string_view text, const Font& font, double maxWidth, int maxLines) {
    std::lock_guard lock(m_mutex);
    // measure always asks for left alignment, so it shares a cached layout only with left-aligned
    // draws of the same text and width.
    PangoLayout* l = layout(text, font, maxWidth, maxLines, TextAlignment::left);
    PangoRectangle logical;
    pango_layout_get_extents(l, nullptr, &logical);
    return {static_cast<double>(logical.width) / PANGO_SCALE,
            static_cast<double>(logical.height) / PANGO_SCALE};
}

void PangoText::draw(cairo_t* cr, std::string_view text, const Rect& rect, const Font& font,
                     const Color& color, TextAlignment alignment, int maxLines,
                     RenderCache* cache) {
    std::lock_guard lock(m_mutex);
    std::string key;
    // The rect's width becomes the wrap width, so measure and draw share a layout when they pass
    // the same width.
    PangoLayout* l = layout(text, font, rect.width(), maxLines, alignment, &key);
    PangoRectangle ink, logical;
    pango_layout_get_extents(l, &ink, &logical);
    const double height = static_cast<double>(logical.height) / PANGO_SCALE;
    // This centres the logical box vertically. For example, a rect from y 10 to 50 with text 17
    // tall gives a top of 30 - 8.5 = 21.5.
    const Point origin{rect.minX(), rect.midY() - height / 2};

    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // Rotation, skew, flips and text with no ink skip the mask path and are drawn directly.
    if (cache && m.xy == 0 && m.yx == 0 && m.xx > 0 && m.yy > 0 && ink.width > 0 &&
        ink.height > 0) {
        // The origin in device pixels: a whole part, and a fraction kept to quarter pixels so
        // that a few bitmaps serve every position.
        const double ox = m.xx * origin.x + m.x0, oy = m.yy * origin.y + m.y0;
        const double ix = std::floor(ox), iy = std::floor(oy);
        // The fraction is rounded to quarter pixels. For example, ox 10.6 gives ix 10 and fx
        // round(2.4) / 4 = 0.5, while ox 10.9 gives fx 1.0; fx therefore takes one of five values
        // from 0 to 1.
        const double fx = std::round((ox - ix) * 4) / 4, fy = std::round((oy - iy) * 4) / 4;
        const double inkX = m.xx * ink.x / PANGO_SCALE, inkY = m.yy * ink.y / PANGO_SCALE;
        // left and top place the mask one pixel before the ink's device-space corner. The extra 3
        // in the size covers that margin, the margin on the far side and rounding; for example,
        // ink 40.2 pixels wide gives a mask 41 + 3 = 44 wide.
        const int left = static_cast<int>(std::floor(inkX + fx)) - 1;
        const int top = static_cast<int>(std::floor(inkY + fy)) - 1;
        const int maskWidth = static_cast<int>(std::ceil(m.xx * ink.width / PANGO_SCALE)) + 3;
        const int maskHeight = static_cast<int>(std::ceil(m.yy * ink.height / PANGO_SCALE)) + 3;
        // A mask larger than the image limit is not cached, and the code falls through to direct
        // drawing.
        if (static_cast<long long>(maskWidth) * maskHeight <= RenderCache::maxCachedImagePixels) {
            // Scale and phase go into the key in 1/1024 steps, so tiny floating differences do not
            // make new masks.
            const auto fixed = [](double v) { return std::to_string(std::llround(v * 1024)); };
            const std::string maskKey =
                key + "@" + fixed(m.xx) + "," + fixed(m.yy) + "," + fixed(fx) + "," + fixed(fy);
            cairo_surface_t* mask =
                cache->mask(maskKey, maskWidth, maskHeight, [&](cairo_t* target) {
                    // This shifts the drawing so that the ink, plus its margin and the sub-pixel
                    // phase, lands inside the mask from (0, 0), then applies the same scale as
                    // `cr`.
                    cairo_translate(target, fx - left, fy - top);
                    cairo_scale(target, m.xx, m.yy);
                    cairo_set_source_rgba(target, 0, 0, 0, 1);
                    pango_cairo_show_layout(target, l);
                });
            // Without a mask (no memory for one) the text is drawn directly below.
            if (mask) {
                const CairoSavedState saved(cr);
                // With the identity matrix the mask is placed at a whole device pixel; the
                // fractional phase is already baked into its pixels.
                cairo_identity_matrix(cr);
                cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
                cairo_mask_surface(cr, mask, ix + left, iy + top);
                return;
            }
        }
    }
    // The direct path draws in user space at the centred origin and covers every case the mask
    // path declines.
    const CairoSavedState saved(cr);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_move_to(cr, origin.x, origin.y);
    pango_cairo_show_layout(cr, l);
}

Size measureText(std::string_view text, const Font& font, double maxWidth, int maxLines) {
    // Empty text never reaches Pango or the layout cache.
    if (text.empty())
        return {};
    return PangoText::shared().measure(text, font, maxWidth, maxLines);
}

} // namespace kit
