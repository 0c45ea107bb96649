/*
 * Implements the GraphicsContext drawing calls on a Cairo context: transforms, clips, paths, fills
 * and strokes map onto Cairo calls, and the fill and stroke colours live in the object until a
 * fill or stroke sets one as Cairo's single source. Images take one of two paths. When a
 * RenderCache is present and the transform only scales and translates, they come from a cached
 * bitmap laid on whole device pixels. Otherwise they use a pattern that wraps the image's own
 * pixels and maps the target rectangle onto the image's upright orientation. Text goes to the
 * shared PangoText, which also receives the cache.
 */
#include "kit/ui/CairoGraphicsContext.h"

#include "kit/ui/PangoText.h"
#include "kit/ui/RenderCache.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kit {

namespace {

void setColor(cairo_t* cr, const Color& c) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

// Maps upright (shown) pixel coordinates to stored pixel coordinates.
cairo_matrix_t shownToStored(Orientation o, double w, double h) {
    cairo_matrix_t m;
    // Here w and h are the shown width and height; in the axis-swapping cases the stored image is
    // h wide and w tall. For right, shown (x, y) maps to stored (y, w - x).
    switch (o) {
    case Orientation::up:
        cairo_matrix_init_identity(&m);
        break;
    case Orientation::upMirrored:
        cairo_matrix_init(&m, -1, 0, 0, 1, w, 0);
        break;
    case Orientation::down:
        cairo_matrix_init(&m, -1, 0, 0, -1, w, h);
        break;
    case Orientation::downMirrored:
        cairo_matrix_init(&m, 1, 0, 0, -1, 0, h);
        break;
    case Orientation::leftMirrored:
        cairo_matrix_init(&m, 0, 1, 1, 0, 0, 0);
        break;
    case Orientation::right:
        cairo_matrix_init(&m, 0, -1, 1, 0, 0, w);
        break;
    case Orientation::rightMirrored:
        cairo_matrix_init(&m, 0, -1, -1, 0, h, w);
        break;
    case Orientation::left:
        cairo_matrix_init(&m, 0, 1, -1, 0, h, 0);
        break;
    }
    return m;
}

} // namespace

CairoPatternPtr createImagePattern(const Image& image, const Rect& rect) {
    const PixelSize stored = image.pixelSize();
    // Cairo only reads a source surface; the const_cast never leads to a write.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image.pixels()));
    const CairoSurfacePtr surface(cairo_image_surface_create_for_data(
        data, CAIRO_FORMAT_ARGB32, stored.width, stored.height, stored.width * 4));
    // The pattern keeps its own reference to the surface, so dropping the local handle at return
    // leaves the surface alive inside the pattern.
    CairoPatternPtr pattern(cairo_pattern_create_for_surface(surface.get()));

    const bool swap = swapsAxes(image.orientation());
    const double shownW = swap ? stored.height : stored.width;
    const double shownH = swap ? stored.width : stored.height;
    cairo_matrix_t toShown;
    // The pattern matrix maps user space to stored pixels in three steps: move the rect's origin
    // to zero, scale to shown pixels, then reorient. Example: rect (10, 20, 50, 25) with a 100×50
    // shown image sends user (35, 32.5) to (25, 12.5) and then to (50, 25), the image centre.
    cairo_matrix_init_translate(&toShown, -rect.minX(), -rect.minY());
    cairo_matrix_t scale;
    cairo_matrix_init_scale(&scale, shownW / rect.width(), shownH / rect.height());
    cairo_matrix_t userToShown;
    cairo_matrix_multiply(&userToShown, &toShown, &scale);
    const cairo_matrix_t orient = shownToStored(image.orientation(), shownW, shownH);
    cairo_matrix_t matrix;
    cairo_matrix_multiply(&matrix, &userToShown, &orient);
    cairo_pattern_set_matrix(pattern.get(), &matrix);
    // Pad: edge pixels stay opaque under filtering instead of fading into transparency.
    cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_GOOD);
    return pattern;
}

std::optional<Rect> deviceRect(cairo_t* cr, const Rect& r) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    // Any rotation, skew or flip, or a zero or negative scale, gives no device rectangle. Example:
    // xx = 2 and x0 = 10 turn minX 5, width 20 into x 20, width 40.
    if (m.xy != 0 || m.yx != 0 || m.xx <= 0 || m.yy <= 0)
        return std::nullopt;
    return Rect(m.xx * r.minX() + m.x0, m.yy * r.minY() + m.y0, m.xx * r.width(),
                m.yy * r.height());
}

void addRoundedRectPath(cairo_t* cr, const Rect& r, double radius) {
    // Example: a 40×20 rect with radius 15 gets radius 10, which makes its short ends semicircles.
    radius = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
    if (radius <= 0) {
        cairo_rectangle(cr, r.minX(), r.minY(), r.width(), r.height());
        return;
    }
    constexpr double pi = std::numbers::pi;
    // A new sub-path keeps the first arc from being joined by a line to the current point.
    cairo_new_sub_path(cr);
    // The corners are traced clockwise (y down), starting at the top edge and ending back at it,
    // so close_path adds the last straight edge.
    cairo_arc(cr, r.maxX() - radius, r.minY() + radius, radius, -pi / 2, 0);
    cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, pi / 2);
    cairo_arc(cr, r.minX() + radius, r.maxY() - radius, radius, pi / 2, pi);
    cairo_arc(cr, r.minX() + radius, r.minY() + radius, radius, pi, 3 * pi / 2);
    cairo_close_path(cr);
}

void CairoGraphicsContext::save() {
    cairo_save(m_cr);
}
void CairoGraphicsContext::restore() {
    cairo_restore(m_cr);
}
void CairoGraphicsContext::translate(double x, double y) {
    cairo_translate(m_cr, x, y);
}
void CairoGraphicsContext::scale(double sx, double sy) {
    // A zero factor would make the matrix singular, so such a call is ignored.
    if (sx != 0 && sy != 0)
        cairo_scale(m_cr, sx, sy);
}

void CairoGraphicsContext::concatenate(const AffineTransform& t) {
    if (t.determinant() == 0)
        return; // a singular matrix would put Cairo into an error state
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(m_cr, &m);
}

void CairoGraphicsContext::clip(const Rect& rect) {
    // Pending path segments are dropped so that only the rectangle clips; the clip intersects the
    // current one.
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, rect.minX(), rect.minY(), rect.width(), rect.height());
    cairo_clip(m_cr);
}

void CairoGraphicsContext::moveTo(Point p) {
    cairo_move_to(m_cr, p.x, p.y);
}
void CairoGraphicsContext::lineTo(Point p) {
    cairo_line_to(m_cr, p.x, p.y);
}
void CairoGraphicsContext::addRect(const Rect& r) {
    cairo_rectangle(m_cr, r.minX(), r.minY(), r.width(), r.height());
}
void CairoGraphicsContext::addRoundedRect(const Rect& r, double radius) {
    addRoundedRectPath(m_cr, r, radius);
}
void CairoGraphicsContext::addEllipse(const Rect& r) {
    if (r.isEmpty())
        return;
    // Cairo keeps path points in device space, so restoring the transform leaves the stretched
    // unit circle in place as an ellipse.
    const CairoSavedState saved(m_cr);
    cairo_translate(m_cr, r.midX(), r.midY());
    cairo_scale(m_cr, r.width() / 2, r.height() / 2);
    cairo_new_sub_path(m_cr);
    cairo_arc(m_cr, 0, 0, 1, 0, 2 * std::numbers::pi);
}
void CairoGraphicsContext::closePath() {
    cairo_close_path(m_cr);
}
void CairoGraphicsContext::clearPath() {
    cairo_new_path(m_cr);
}
void CairoGraphicsContext::setLineWidth(double width) {
    // A negative width is raised to zero.
    cairo_set_line_width(m_cr, std::max(0.0, width));
}

void CairoGraphicsContext::fillPath() {
    setColor(m_cr, m_fill);
    cairo_fill(m_cr);
}

void CairoGraphicsContext::strokePath() {
    setColor(m_cr, m_stroke);
    cairo_stroke(m_cr);
}

void CairoGraphicsContext::fillRect(const Rect& r) {
    // Any path already built is discarded, so only `r` is filled.
    cairo_new_path(m_cr);
    addRect(r);
    fillPath();
}

bool CairoGraphicsContext::drawCachedImage(const Image& image, const Rect& rect, double alpha,
                                           const std::optional<Color>& tint) {
    if (!m_cache)
        return false;
    const auto device = deviceRect(m_cr, rect);
    if (!device)
        return false;
    // Example: a 100×50 rect under a 2× scale gives 200×100 device pixels.
    const long width = std::lround(device->width()), height = std::lround(device->height());
    if (width <= 0 || height <= 0)
        return false;
    const PixelSize stored = image.pixelSize();
    // An unscaled, upright image already blits fast: no copy needed.
    if (!tint && image.orientation() == Orientation::up && width == stored.width &&
        height == stored.height)
        return false;
    // Whole device pixels keep the blit a plain copy; the shift is at most half a pixel.
    const double x = std::round(device->minX()), y = std::round(device->minY());
    cairo_surface_t* surface = nullptr;
    double partX = 0, partY = 0;
    // A small image, tinted or not, comes whole from the cache. A large tinted one gets no surface
    // and falls back to direct drawing.
    if (width * height <= RenderCache::maxCachedImagePixels) {
        surface = m_cache->image(image, static_cast<int>(width), static_cast<int>(height), tint);
    } else if (!tint) {
        // A large picture (a live camera frame) is scaled once and kept for the frames that
        // show it again, but only the part inside the clip: an aspect-filled picture spills
        // far beyond what shows.
        const CairoSavedState identity(m_cr);
        // With the identity matrix, the clip extents come back in device pixels.
        cairo_identity_matrix(m_cr);
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        cairo_clip_extents(m_cr, &x1, &y1, &x2, &y2);
        // Example: x = 0, width = 2000 and a clip of 100.3 to 900.7 give left 100 and right 901,
        // so the cached part is 801 pixels wide at offset 100.
        const double left = std::max(x, std::floor(x1)), top = std::max(y, std::floor(y1));
        const double right = std::min(x + static_cast<double>(width), std::ceil(x2));
        const double bottom = std::min(y + static_cast<double>(height), std::ceil(y2));
        if (right <= left || bottom <= top)
            return true; // nothing of it shows
        const RenderCache::Part part{static_cast<int>(left - x), static_cast<int>(top - y),
                                     static_cast<int>(right - left),
                                     static_cast<int>(bottom - top)};
        surface =
            m_cache->imagePart(image, static_cast<int>(width), static_cast<int>(height), part);
        partX = part.x;
        partY = part.y;
    }
    if (!surface)
        return false;
    const CairoSavedState saved(m_cr);
    // Drawing in device space puts the cached pixels one to one onto the rounded position.
    cairo_identity_matrix(m_cr);
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, x, y, static_cast<double>(width), static_cast<double>(height));
    cairo_clip(m_cr);
    // A part's surface begins at its offset inside the full scaled image.
    cairo_set_source_surface(m_cr, surface, x + partX, y + partY);
    if (alpha >= 1)
        cairo_paint(m_cr);
    else
        cairo_paint_with_alpha(m_cr, alpha);
    return true;
}

void CairoGraphicsContext::drawImage(const Image& image, const Rect& rect, double alpha) {
    // A non-positive alpha draws nothing at all.
    if (image.isEmpty() || rect.isEmpty() || alpha <= 0)
        return;
    if (drawCachedImage(image, rect, alpha, std::nullopt))
        return;
    const CairoPatternPtr pattern = createImagePattern(image, rect);
    const CairoSavedState saved(m_cr);
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, rect.minX(), rect.minY(), rect.width(), rect.height());
    cairo_clip(m_cr);
    // The saved state restores the previous source, so a later fill still sets its own colour
    // first.
    cairo_set_source(m_cr, pattern.get());
    if (alpha >= 1)
        cairo_paint(m_cr);
    else
        cairo_paint_with_alpha(m_cr, alpha);
}

void CairoGraphicsContext::drawImageMask(const Image& image, const Rect& rect, const Color& color) {
    if (image.isEmpty() || rect.isEmpty())
        return;
    // A mask is always drawn opaque; the colour goes to the cache as the tint.
    if (drawCachedImage(image, rect, 1, color))
        return;
    const CairoPatternPtr pattern = createImagePattern(image, rect);
    const CairoSavedState saved(m_cr);
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, rect.minX(), rect.minY(), rect.width(), rect.height());
    cairo_clip(m_cr);
    setColor(m_cr, color);
    // The colour is painted with the image's alpha as coverage, so the image's own colours are
    // ignored.
    cairo_mask(m_cr, pattern.get());
}

void CairoGraphicsContext::drawText(std::string_view text, const Rect& rect, const Font& font,
                                    const Color& color, TextAlignment alignment, int maxLines) {
    // Nothing is drawn for empty text or a rect with no width; height is not checked here.
    if (text.empty() || rect.width() <= 0)
        return;
    PangoText::shared().draw(m_cr, text, rect, font, color, alignment, maxLines, m_cache);
}

} // namespace kit
