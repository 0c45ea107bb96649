#include "kit/ui/Renderer.h"

#include "kit/image/PixelBuffer.h"
#include "kit/ui/CairoGraphicsContext.h"
#include "kit/ui/RenderCache.h"
#include "kit/ui/View.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <system_error>
#include <tuple>
#include <typeinfo>
#include <vector>

namespace kit {

namespace {

// Blurred shadow shapes, in device pixels, kept between frames: blurring is the one costly
// step of a shadow, and a shadow's shape rarely changes.
class ShadowCache {
  public:
    ~ShadowCache() { clear(); }

    struct Mask {
        cairo_surface_t* surface;
        int pad;
    };

    Mask get(int width, int height, double radius, int blur) {
        const Key key{width, height, static_cast<int>(std::lround(radius * 16)), blur};
        if (const auto it = m_masks.find(key); it != m_masks.end())
            return it->second;
        if (m_masks.size() > 64)
            clear();
        const Mask mask = make(width, height, radius, blur);
        m_masks.emplace(key, mask);
        return mask;
    }

    void clear() {
        for (auto& [key, mask] : m_masks)
            cairo_surface_destroy(mask.surface);
        m_masks.clear();
    }

  private:
    using Key = std::tuple<int, int, int, int>;

    static Mask make(int width, int height, double radius, int blur) {
        // Three box blurs of half-width k approach a Gaussian whose spread is the radius.
        const int k = std::max(1, blur / 2);
        const int pad = 3 * k + 1;
        const int w = width + 2 * pad, h = height + 2 * pad;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
        cairo_t* cr = cairo_create(surface);
        addRoundedRectPath(cr, Rect(pad, pad, width, height), radius);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        std::vector<unsigned char> line(static_cast<std::size_t>(std::max(w, h)));
        const auto blurLine = [&](unsigned char* start, int count, int step) {
            for (int pass = 0; pass < 3; ++pass) {
                for (int i = 0; i < count; ++i)
                    line[static_cast<std::size_t>(i)] = start[i * step];
                int sum = 0;
                const int window = 2 * k + 1;
                for (int i = -k; i <= k; ++i)
                    sum += (i >= 0 && i < count) ? line[static_cast<std::size_t>(i)] : 0;
                for (int i = 0; i < count; ++i) {
                    start[i * step] = static_cast<unsigned char>(sum / window);
                    const int out = i - k, in = i + k + 1;
                    if (out >= 0)
                        sum -= line[static_cast<std::size_t>(out)];
                    if (in < count)
                        sum += line[static_cast<std::size_t>(in)];
                }
            }
        };
        for (int y = 0; y < h; ++y)
            blurLine(data + static_cast<std::ptrdiff_t>(y) * stride, w, 1);
        for (int x = 0; x < w; ++x)
            blurLine(data + x, h, stride);
        cairo_surface_mark_dirty(surface);
        return {surface, pad};
    }

    std::map<Key, Mask> m_masks;
};

void setSource(cairo_t* cr, const Color& c, double alpha) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * alpha);
}

Rect transformedBox(const Rect& r, const cairo_matrix_t& m) {
    double xs[4] = {r.minX(), r.maxX(), r.minX(), r.maxX()};
    double ys[4] = {r.minY(), r.minY(), r.maxY(), r.maxY()};
    for (int i = 0; i < 4; ++i)
        cairo_matrix_transform_point(&m, &xs[i], &ys[i]);
    const auto [x0, x1] = std::minmax({xs[0], xs[1], xs[2], xs[3]});
    const auto [y0, y1] = std::minmax({ys[0], ys[1], ys[2], ys[3]});
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect unite(const Rect& a, const Rect& b) {
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    const double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
    const double x1 = std::max(a.maxX(), b.maxX()), y1 = std::max(a.maxY(), b.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

// The matrix from a view's bounds space to its superview's, with presentation values.
cairo_matrix_t toSuperview(const ViewPresentation& p) {
    cairo_matrix_t m, t;
    cairo_matrix_init_translate(&m, -p.bounds.midX(), -p.bounds.midY());
    cairo_matrix_init(&t, p.transform.a, p.transform.b, p.transform.c, p.transform.d,
                      p.transform.tx + p.center.x, p.transform.ty + p.center.y);
    cairo_matrix_t out;
    cairo_matrix_multiply(&out, &m, &t);
    return out;
}

bool hasShadow(const View& view, const ViewPresentation& p) {
    const Layer& l = view.layer();
    return l.shadowColor() && l.shadowOpacity() > 0 && l.shadowColor()->alpha > 0 &&
           ((p.backgroundColor && p.backgroundColor->alpha > 0) ||
            (l.borderWidth() > 0 && l.borderColor()));
}

// Where a view's drawing can reach, in its own bounds space: its bounds, its shadow, and its
// subviews unless it clips them.
Rect drawnExtent(const View& view, const ViewPresentation& p) {
    Rect extent = p.bounds;
    const Layer& l = view.layer();
    if (hasShadow(view, p)) {
        const double spread = 2 * l.shadowRadius() + 1;
        Rect shadow = p.bounds.insetBy(-spread, -spread);
        shadow.origin.x += l.shadowOffset().width;
        shadow.origin.y += l.shadowOffset().height;
        extent = unite(extent, shadow);
    }
    if (l.masksToBounds())
        return extent;
    for (const auto& child : view.subviews()) {
        if (child->isHidden())
            continue;
        const ViewPresentation cp = child->presentation();
        if (cp.transform.determinant() == 0)
            continue;
        extent = unite(extent, transformedBox(drawnExtent(*child, cp), toSuperview(cp)));
    }
    return extent;
}

bool isPlain(const View& view) {
    return typeid(view) == typeid(View);
}

// The device boxes (whole pixels) in which a subtree draws, as at most a few disjoint
// rectangles; none when there would be too many to be worth it.
std::optional<std::vector<cairo_rectangle_int_t>>
drawnPieces(const View& view, const ViewPresentation& p, const cairo_matrix_t& toDevice,
            const std::function<bool(const View&)>& hasContent) {
    constexpr int maxBoxes = 16;
    cairo_region_t* region = cairo_region_create();
    int boxes = 0;
    bool overflow = false;
    const auto add = [&](const Rect& r, const cairo_matrix_t& m) {
        if (++boxes > maxBoxes) {
            overflow = true;
            return;
        }
        const Rect d = transformedBox(r, m);
        // One pixel of margin for antialiased edges.
        const int x0 = static_cast<int>(std::floor(d.minX())) - 1;
        const int y0 = static_cast<int>(std::floor(d.minY())) - 1;
        const int x1 = static_cast<int>(std::ceil(d.maxX())) + 1;
        const int y1 = static_cast<int>(std::ceil(d.maxY())) + 1;
        const cairo_rectangle_int_t box{x0, y0, x1 - x0, y1 - y0};
        cairo_region_union_rectangle(region, &box);
    };
    const std::function<void(const View&, const ViewPresentation&, const cairo_matrix_t&)> visit =
        [&](const View& v, const ViewPresentation& vp, const cairo_matrix_t& m) {
            if (overflow || v.isHidden() || vp.alpha < 1.0 / 512)
                return;
            const Layer& l = v.layer();
            const bool draws = (vp.backgroundColor && vp.backgroundColor->alpha > 0) ||
                               (l.borderWidth() > 0 && l.borderColor()) || hasContent(v);
            if (hasShadow(v, vp)) {
                add(drawnExtent(v, vp), m);
            } else if (draws) {
                add(vp.bounds, m);
            }
            for (const auto& child : v.subviews()) {
                if (child->isHidden())
                    continue;
                const ViewPresentation cp = child->presentation();
                if (cp.transform.determinant() == 0)
                    continue;
                const cairo_matrix_t local = toSuperview(cp);
                cairo_matrix_t childToDevice;
                cairo_matrix_multiply(&childToDevice, &local, &m);
                visit(*child, cp, childToDevice);
            }
        };
    visit(view, p, toDevice);
    std::optional<std::vector<cairo_rectangle_int_t>> pieces;
    const int count = cairo_region_num_rectangles(region);
    if (!overflow && count <= maxBoxes) {
        pieces.emplace();
        for (int i = 0; i < count; ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(region, i, &r);
            pieces->push_back(r);
        }
    }
    cairo_region_destroy(region);
    return pieces;
}

// True when the root's direct subviews with opaque, square, untransformed backgrounds cover
// every pixel of the surface.
bool opaqueChildrenCover(const View& root, PixelSize size, double scale) {
    const cairo_rectangle_int_t whole{0, 0, size.width, size.height};
    cairo_region_t* uncovered = cairo_region_create_rectangle(&whole);
    const Point origin = root.bounds().origin;
    for (const auto& child : root.subviews()) {
        if (child->isHidden())
            continue;
        const ViewPresentation p = child->presentation();
        if (p.alpha < 1 || !p.transform.isIdentity() || !p.backgroundColor ||
            p.backgroundColor->alpha < 1 || child->layer().cornerRadius() > 0)
            continue;
        const Rect f = p.frame();
        // Only whole pixels count: an edge pixel partly covered is blended with the ground.
        const int x0 = static_cast<int>(std::ceil((f.minX() - origin.x) * scale - 1e-9));
        const int y0 = static_cast<int>(std::ceil((f.minY() - origin.y) * scale - 1e-9));
        const int x1 = static_cast<int>(std::floor((f.maxX() - origin.x) * scale + 1e-9));
        const int y1 = static_cast<int>(std::floor((f.maxY() - origin.y) * scale + 1e-9));
        if (x1 <= x0 || y1 <= y0)
            continue;
        const cairo_rectangle_int_t box{x0, y0, x1 - x0, y1 - y0};
        cairo_region_subtract_rectangle(uncovered, &box);
    }
    const bool covered = cairo_region_is_empty(uncovered);
    cairo_region_destroy(uncovered);
    return covered;
}

} // namespace

struct Renderer::Impl {
    std::optional<PixelBuffer> buffer;
    cairo_surface_t* surface = nullptr;
    double scale = 1;
    ShadowCache shadows;
    RenderCache cache;

    ~Impl() {
        if (surface)
            cairo_surface_destroy(surface);
        for (auto& [id, backing] : backings)
            if (backing.surface)
                cairo_surface_destroy(backing.surface);
    }

    // A rounded rectangle (or, with `ring` > 0, the ring of that width inside it) as a cached
    // A8 mask at device resolution, placed at whole device pixels. None when the transform
    // rotates or skews, or the shape is large: then the caller draws the path itself.
    struct ShapeMask {
        cairo_surface_t* surface;
        double x;
        double y;
    };
    std::optional<ShapeMask> shapeMask(cairo_t* cr, const Rect& r, double radius, double ring) {
        const auto device = deviceRect(cr, r);
        if (!device)
            return std::nullopt;
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        const auto quarter = [](double v) { return std::round(v * 4) / 4; };
        const double ix = std::floor(device->minX()), iy = std::floor(device->minY());
        const double fx = quarter(device->minX() - ix), fy = quarter(device->minY() - iy);
        const double w = quarter(device->width()), h = quarter(device->height());
        const int width = static_cast<int>(std::ceil(fx + w)) + 1;
        const int height = static_cast<int>(std::ceil(fy + h)) + 1;
        if (w <= 0 || h <= 0 ||
            static_cast<long long>(width) * height > RenderCache::maxCachedImagePixels)
            return std::nullopt;
        const double deviceRadius = quarter(radius * std::min(m.xx, m.yy));
        const double deviceRing = quarter(ring * std::min(m.xx, m.yy));
        // Every value is a whole number of quarter pixels: exact, and cheap to spell.
        const auto q = [](double v) { return std::to_string(std::lround(v * 4)); };
        const std::string key = "shape " + q(fx) + " " + q(fy) + " " + q(w) + " " + q(h) + " " +
                                q(deviceRadius) + " " + q(deviceRing);
        cairo_surface_t* mask = cache.mask(key, width, height, [&](cairo_t* target) {
            const Rect shape(fx, fy, w, h);
            addRoundedRectPath(target, shape, deviceRadius);
            if (deviceRing > 0) {
                const Rect inner = shape.insetBy(deviceRing, deviceRing);
                if (!inner.isEmpty())
                    addRoundedRectPath(target, inner, std::max(0.0, deviceRadius - deviceRing));
                cairo_set_fill_rule(target, CAIRO_FILL_RULE_EVEN_ODD);
            }
            cairo_set_source_rgba(target, 0, 0, 0, 1);
            cairo_fill(target);
        });
        return ShapeMask{mask, ix, iy};
    }

    // Fills a rounded rectangle or ring in `color`, from the cache when it can.
    void fillShape(cairo_t* cr, const Rect& r, double radius, double ring, const Color& color,
                   double alpha) {
        const bool rectangular = radius <= 0 && ring <= 0;
        if (!rectangular) {
            if (const auto mask = shapeMask(cr, r, radius, ring)) {
                cairo_save(cr);
                cairo_identity_matrix(cr);
                setSource(cr, color, alpha);
                cairo_mask_surface(cr, mask->surface, mask->x, mask->y);
                cairo_restore(cr);
                return;
            }
        }
        addRoundedRectPath(cr, r, radius);
        if (ring > 0) {
            const Rect inner = r.insetBy(ring, ring);
            if (!inner.isEmpty())
                addRoundedRectPath(cr, inner, std::max(0.0, radius - ring));
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        }
        setSource(cr, color, alpha);
        cairo_fill(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    }

    void drawShadow(cairo_t* cr, const View& view, const ViewPresentation& p, double alpha) {
        const Layer& l = view.layer();
        const int width = static_cast<int>(std::ceil(p.bounds.width() * scale));
        const int height = static_cast<int>(std::ceil(p.bounds.height() * scale));
        if (width <= 0 || height <= 0 || !isWithinPixelLimits({width + 64, height + 64}))
            return;
        const int blur = static_cast<int>(std::lround(std::max(0.0, l.shadowRadius()) * scale));
        const auto mask = shadows.get(width, height, l.cornerRadius() * scale, blur);
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(mask.surface);
        cairo_matrix_t m;
        cairo_matrix_init_translate(&m, -(p.bounds.minX() + l.shadowOffset().width),
                                    -(p.bounds.minY() + l.shadowOffset().height));
        cairo_matrix_t s;
        cairo_matrix_init(&s, scale, 0, 0, scale, mask.pad, mask.pad);
        cairo_matrix_t matrix;
        cairo_matrix_multiply(&matrix, &m, &s);
        cairo_pattern_set_matrix(pattern, &matrix);
        setSource(cr, *l.shadowColor(), alpha * l.shadowOpacity());
        cairo_mask(cr, pattern);
        cairo_pattern_destroy(pattern);
    }

    void drawView(cairo_t* cr, View& view, bool isRoot) {
        if (view.isHidden())
            return;
        const ViewPresentation p = view.presentation();
        if (p.alpha < 1.0 / 512)
            return;
        if (!isRoot && p.transform.determinant() == 0)
            return;
        const Layer& l = view.layer();

        cairo_save(cr);
        if (isRoot) {
            cairo_translate(cr, -p.bounds.minX(), -p.bounds.minY());
        } else {
            const cairo_matrix_t m = toSuperview(p);
            cairo_transform(cr, &m);
        }

        const bool hasBackground = p.backgroundColor && p.backgroundColor->alpha > 0;
        const bool hasBorder = l.borderWidth() > 0 && l.borderColor() && l.borderColor()->alpha > 0;
        // Group alpha: overlapping parts of a translucent view must not show through each
        // other, so anything beyond a single fill is drawn opaque aside and blended once.
        const bool group = p.alpha < 1 && (!view.subviews().empty() || hasContent(view) ||
                                           hasShadow(view, p) || (hasBackground && hasBorder));
        if (!group) {
            drawBody(cr, view, p, p.alpha, isRoot);
        } else {
            // Only where the subtree draws: a group the size of a sparse view (a grid of thin
            // lines) would cost two passes over its whole area. The pieces are disjoint, so
            // each pixel is still blended exactly once.
            cairo_matrix_t toDevice;
            cairo_get_matrix(cr, &toDevice);
            const auto pieces =
                drawnPieces(view, p, toDevice, [this](const View& v) { return hasContent(v); });
            if (!pieces) {
                const Rect extent = drawnExtent(view, p);
                cairo_rectangle(cr, extent.minX(), extent.minY(), extent.width(), extent.height());
                cairo_clip(cr);
                drawGroup(cr, view, p, isRoot);
            }
            for (const auto& piece : pieces ? *pieces : std::vector<cairo_rectangle_int_t>{}) {
                cairo_save(cr);
                cairo_identity_matrix(cr);
                cairo_rectangle(cr, piece.x, piece.y, piece.width, piece.height);
                cairo_set_matrix(cr, &toDevice);
                cairo_clip(cr);
                drawGroup(cr, view, p, isRoot);
                cairo_restore(cr);
            }
        }
        cairo_restore(cr);
    }

    void drawGroup(cairo_t* cr, View& view, const ViewPresentation& p, bool isRoot) {
        cairo_push_group(cr);
        drawBody(cr, view, p, 1, isRoot);
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, p.alpha);
    }

    // What a view keeps of its own drawing between frames.
    struct Backing {
        cairo_surface_t* surface = nullptr; // none when the drawing left every pixel clear
        bool empty = false;
        std::uint64_t generation = 0;
        int width = 0;
        int height = 0;
        double scale = 0;
        std::uint64_t lastUse = 0;
    };
    std::map<std::uint64_t, Backing> backings;
    std::uint64_t frame = 0;
    static constexpr long long maxBackingPixels = 1 << 20;

    void drawContent(cairo_t* cr, View& view, const Rect& b) {
        const int width = static_cast<int>(std::ceil(b.width() * scale - 1e-9));
        const int height = static_cast<int>(std::ceil(b.height() * scale - 1e-9));
        if (!view.cachesDrawing() || width <= 0 || height <= 0 ||
            static_cast<long long>(width) * height > maxBackingPixels) {
            cairo_save(cr);
            CairoGraphicsContext context(cr, &cache);
            view.draw(context, b);
            cairo_restore(cr);
            return;
        }
        Backing& backing = backings[view.identity()];
        backing.lastUse = frame;
        if (!isCurrent(backing, view, width, height)) {
            if (backing.surface)
                cairo_surface_destroy(backing.surface);
            backing.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
            cairo_t* target = cairo_create(backing.surface);
            cairo_scale(target, scale, scale);
            cairo_translate(target, -b.minX(), -b.minY());
            CairoGraphicsContext context(target, &cache);
            view.draw(context, b);
            cairo_destroy(target);
            cairo_surface_flush(backing.surface);
            backing.generation = view.displayGeneration();
            backing.width = width;
            backing.height = height;
            backing.scale = scale;
            // Subclasses that draw nothing (containers, overlays built of subviews) must not
            // cost a blit of their whole area every frame.
            backing.empty = isClear(backing.surface);
            if (backing.empty) {
                cairo_surface_destroy(backing.surface);
                backing.surface = nullptr;
            }
        }
        if (backing.empty)
            return;
        cairo_save(cr);
        const auto device = deviceRect(cr, b);
        if (device && std::abs(device->width() - width) < 0.5 &&
            std::abs(device->height() - height) < 0.5) {
            // Unscaled: a blit at whole device pixels.
            cairo_identity_matrix(cr);
            cairo_set_source_surface(cr, backing.surface, std::round(device->minX()),
                                     std::round(device->minY()));
        } else {
            cairo_translate(cr, b.minX(), b.minY());
            cairo_scale(cr, 1 / scale, 1 / scale);
            cairo_set_source_surface(cr, backing.surface, 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        }
        cairo_paint(cr);
        cairo_restore(cr);
    }

    bool isCurrent(const Backing& backing, const View& view, int width, int height) const {
        return (backing.surface || backing.empty) &&
               backing.generation == view.displayGeneration() && backing.width == width &&
               backing.height == height && backing.scale == scale;
    }

    static bool isClear(cairo_surface_t* surface) {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const int width = cairo_image_surface_get_width(surface);
        const int height = cairo_image_surface_get_height(surface);
        for (int y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(
                data + static_cast<std::ptrdiff_t>(y) * stride);
            for (int x = 0; x < width; ++x)
                if (row[x] != 0)
                    return false;
        }
        return true;
    }

    // Whether the view's own drawing may put pixels down; false once its kept drawing is
    // known to be empty.
    bool hasContent(const View& view) const {
        if (isPlain(view))
            return false;
        if (!view.cachesDrawing())
            return true;
        const auto it = backings.find(view.identity());
        if (it == backings.end())
            return true;
        const Rect b = view.presentation().bounds;
        const int width = static_cast<int>(std::ceil(b.width() * scale - 1e-9));
        const int height = static_cast<int>(std::ceil(b.height() * scale - 1e-9));
        return !(it->second.empty && isCurrent(it->second, view, width, height));
    }

    void endFrame() {
        ++frame;
        // A view not drawn for a while (hidden, or gone) gives its backing up.
        std::erase_if(backings, [this](auto& entry) {
            if (frame - entry.second.lastUse <= 120)
                return false;
            if (entry.second.surface)
                cairo_surface_destroy(entry.second.surface);
            return true;
        });
        cache.endFrame();
    }

    // The view's own drawing and its subviews, in its bounds space, at `alpha`.
    void drawBody(cairo_t* cr, View& view, const ViewPresentation& p, double alpha, bool isRoot) {
        const Rect b = p.bounds;
        const Layer& l = view.layer();
        const double radius = l.cornerRadius();
        if (hasShadow(view, p))
            drawShadow(cr, view, p, alpha);
        if (p.backgroundColor && p.backgroundColor->alpha > 0 && !(isRoot && rootFilled))
            fillShape(cr, b, radius, 0, *p.backgroundColor, alpha);

        // Clipping to rounded corners: the content is drawn aside and then masked by the
        // cached shape, which is far cheaper than drawing through a curved clip.
        std::optional<ShapeMask> clipMask;
        if (l.masksToBounds()) {
            cairo_save(cr);
            cairo_rectangle(cr, b.minX(), b.minY(), b.width(), b.height());
            cairo_clip(cr);
            if (radius > 0) {
                clipMask = shapeMask(cr, b, radius, 0);
                if (clipMask) {
                    cairo_push_group(cr);
                } else {
                    addRoundedRectPath(cr, b, radius);
                    cairo_clip(cr);
                }
            }
        }
        if (!isPlain(view))
            drawContent(cr, view, b);
        // Copy: drawing code must not change the tree, but a copy keeps a mistake harmless.
        const auto children = view.subviews();
        for (const auto& child : children)
            drawView(cr, *child, false);
        if (clipMask) {
            cairo_pop_group_to_source(cr);
            cairo_save(cr);
            cairo_identity_matrix(cr);
            cairo_mask_surface(cr, clipMask->surface, clipMask->x, clipMask->y);
            cairo_restore(cr);
        }
        if (l.masksToBounds())
            cairo_restore(cr);

        if (l.borderWidth() > 0 && l.borderColor() && l.borderColor()->alpha > 0) {
            // The border lies inside the bounds and follows the rounded corners: the ring
            // between the outline and the outline inset by the width.
            const double w = std::min(l.borderWidth(), std::min(b.width(), b.height()) / 2);
            fillShape(cr, b, radius, w, *l.borderColor(), alpha);
        }
    }

    bool rootFilled = false;
};

Renderer::Renderer() : m_impl(std::make_unique<Impl>()) {}
Renderer::~Renderer() = default;

bool Renderer::render(View& root, double scale) {
    if (!(scale > 0))
        return false;
    const Rect b = root.bounds();
    const PixelSize size{static_cast<int>(std::ceil(b.width() * scale - 1e-9)),
                         static_cast<int>(std::ceil(b.height() * scale - 1e-9))};
    if (!isWithinPixelLimits(size))
        return false;
    Impl& impl = *m_impl;
    if (!impl.buffer || impl.buffer->size() != size) {
        if (impl.surface)
            cairo_surface_destroy(impl.surface);
        impl.surface = nullptr;
        impl.buffer = PixelBuffer::allocate(size, PixelBuffer::Fill::uninitialized);
        if (!impl.buffer)
            return false;
        impl.surface = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(impl.buffer->data()), CAIRO_FORMAT_ARGB32, size.width,
            size.height, static_cast<int>(impl.buffer->strideBytes()));
    }
    impl.scale = scale;
    cairo_t* cr = cairo_create(impl.surface);
    // One pass lays the ground: the root's own background when it is opaque, else black;
    // none at all when opaque subviews cover every pixel anyway (bars and panels usually do).
    const auto background = root.presentation().backgroundColor;
    const bool opaqueRoot = background && background->alpha >= 1 &&
                            root.layer().cornerRadius() <= 0 && root.presentation().alpha >= 1 &&
                            !root.isHidden();
    const bool covered = !root.isHidden() && root.presentation().alpha >= 1 &&
                         opaqueChildrenCover(root, size, scale);
    if (!covered) {
        const Color ground = opaqueRoot ? *background : Color::black();
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgba(cr, ground.red, ground.green, ground.blue, 1);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    cairo_scale(cr, scale, scale);
    impl.rootFilled = opaqueRoot || covered;
    impl.drawView(cr, root, true);
    cairo_destroy(cr);
    impl.endFrame();
    cairo_surface_flush(impl.surface);
    return true;
}

PixelSize Renderer::pixelSize() const {
    return m_impl->buffer ? m_impl->buffer->size() : PixelSize{};
}

double Renderer::scale() const {
    return m_impl->scale;
}

const std::uint32_t* Renderer::pixels() const {
    return m_impl->buffer ? m_impl->buffer->data() : nullptr;
}

Image Renderer::snapshot() const {
    if (!m_impl->buffer)
        return {};
    auto copy = PixelBuffer::allocate(m_impl->buffer->size(), PixelBuffer::Fill::uninitialized);
    if (!copy)
        return {};
    std::copy_n(m_impl->buffer->data(), m_impl->buffer->pixelCount(), copy->data());
    return Image(std::move(*copy), m_impl->scale);
}

Result<void> Renderer::writePng(const std::filesystem::path& path) const {
    if (!m_impl->surface)
        return Error{"No frame has been rendered yet"};
    std::vector<unsigned char> bytes;
    const auto append = [](void* closure, const unsigned char* data, unsigned int length) {
        auto* out = static_cast<std::vector<unsigned char>*>(closure);
        out->insert(out->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    };
    if (cairo_surface_write_to_png_stream(m_impl->surface, append, &bytes) != CAIRO_STATUS_SUCCESS)
        return Error{"Could not encode the screenshot as PNG"};
    // Write beside the target and rename, so a failed write never leaves half a file.
    std::filesystem::path temporary = path;
    temporary += ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return Error{"Could not write " + path.string()};
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return Error{"Could not write " + path.string()};
    }
    return {};
}

} // namespace kit
