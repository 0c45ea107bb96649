#include "kit/ui/Renderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>
#include <tuple>
#include <typeinfo>
#include <vector>

#include "kit/image/PixelBuffer.h"
#include "kit/ui/CairoGraphicsContext.h"
#include "kit/ui/View.h"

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
        if (const auto it = m_masks.find(key); it != m_masks.end()) return it->second;
        if (m_masks.size() > 64) clear();
        const Mask mask = make(width, height, radius, blur);
        m_masks.emplace(key, mask);
        return mask;
    }

    void clear() {
        for (auto& [key, mask] : m_masks) cairo_surface_destroy(mask.surface);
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
                for (int i = 0; i < count; ++i) line[static_cast<std::size_t>(i)] = start[i * step];
                int sum = 0;
                const int window = 2 * k + 1;
                for (int i = -k; i <= k; ++i)
                    sum += (i >= 0 && i < count) ? line[static_cast<std::size_t>(i)] : 0;
                for (int i = 0; i < count; ++i) {
                    start[i * step] = static_cast<unsigned char>(sum / window);
                    const int out = i - k, in = i + k + 1;
                    if (out >= 0) sum -= line[static_cast<std::size_t>(out)];
                    if (in < count) sum += line[static_cast<std::size_t>(in)];
                }
            }
        };
        for (int y = 0; y < h; ++y) blurLine(data + static_cast<std::ptrdiff_t>(y) * stride, w, 1);
        for (int x = 0; x < w; ++x) blurLine(data + x, h, stride);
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
    for (int i = 0; i < 4; ++i) cairo_matrix_transform_point(&m, &xs[i], &ys[i]);
    const auto [x0, x1] = std::minmax({xs[0], xs[1], xs[2], xs[3]});
    const auto [y0, y1] = std::minmax({ys[0], ys[1], ys[2], ys[3]});
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect unite(const Rect& a, const Rect& b) {
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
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
    if (l.masksToBounds()) return extent;
    for (const auto& child : view.subviews()) {
        if (child->isHidden()) continue;
        const ViewPresentation cp = child->presentation();
        if (cp.transform.determinant() == 0) continue;
        extent = unite(extent, transformedBox(drawnExtent(*child, cp), toSuperview(cp)));
    }
    return extent;
}

} // namespace

struct Renderer::Impl {
    std::optional<PixelBuffer> buffer;
    cairo_surface_t* surface = nullptr;
    double scale = 1;
    ShadowCache shadows;

    ~Impl() {
        if (surface) cairo_surface_destroy(surface);
    }

    void drawShadow(cairo_t* cr, const View& view, const ViewPresentation& p, double alpha) {
        const Layer& l = view.layer();
        const int width = static_cast<int>(std::ceil(p.bounds.width() * scale));
        const int height = static_cast<int>(std::ceil(p.bounds.height() * scale));
        if (width <= 0 || height <= 0 || !isWithinPixelLimits({width + 64, height + 64})) return;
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
        if (view.isHidden()) return;
        const ViewPresentation p = view.presentation();
        if (p.alpha < 1.0 / 512) return;
        if (!isRoot && p.transform.determinant() == 0) return;
        const Rect b = p.bounds;
        const Layer& l = view.layer();

        cairo_save(cr);
        if (isRoot) {
            cairo_translate(cr, -b.minX(), -b.minY());
        } else {
            const cairo_matrix_t m = toSuperview(p);
            cairo_transform(cr, &m);
        }

        const bool shadow = hasShadow(view, p);
        const bool hasBackground = p.backgroundColor && p.backgroundColor->alpha > 0;
        const bool hasBorder = l.borderWidth() > 0 && l.borderColor() && l.borderColor()->alpha > 0;
        const bool plain = typeid(view) == typeid(View);
        // Group alpha: overlapping parts of a translucent view must not show through each
        // other, so anything beyond a single fill is drawn opaque aside and blended once.
        const bool group = p.alpha < 1 && (!view.subviews().empty() || !plain || shadow ||
                                           (hasBackground && hasBorder));
        const double alpha = group ? 1 : p.alpha;
        if (group) {
            const Rect extent = drawnExtent(view, p);
            cairo_rectangle(cr, extent.minX(), extent.minY(), extent.width(), extent.height());
            cairo_clip(cr);
            cairo_push_group(cr);
        }

        if (shadow) drawShadow(cr, view, p, alpha);
        if (hasBackground && !(isRoot && rootFilled)) {
            setSource(cr, *p.backgroundColor, alpha);
            addRoundedRectPath(cr, b, l.cornerRadius());
            cairo_fill(cr);
        }
        if (l.masksToBounds()) {
            cairo_save(cr);
            addRoundedRectPath(cr, b, l.cornerRadius());
            cairo_clip(cr);
        }
        if (!plain) {
            cairo_save(cr);
            CairoGraphicsContext context(cr);
            view.draw(context, b);
            cairo_restore(cr);
        }
        // Copy: drawing code must not change the tree, but a copy keeps a mistake harmless.
        const auto children = view.subviews();
        for (const auto& child : children) drawView(cr, *child, false);
        if (l.masksToBounds()) cairo_restore(cr);

        if (hasBorder) {
            const double w = l.borderWidth();
            // The border lies inside the bounds, following the rounded corners.
            const Rect inner = b.insetBy(w / 2, w / 2);
            if (inner.width() >= 0 && inner.height() >= 0) {
                addRoundedRectPath(cr, inner, std::max(0.0, l.cornerRadius() - w / 2));
                cairo_set_line_width(cr, w);
                setSource(cr, *l.borderColor(), alpha);
                cairo_stroke(cr);
            }
        }

        if (group) {
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, p.alpha);
        }
        cairo_restore(cr);
    }

    bool rootFilled = false;
};

Renderer::Renderer() : m_impl(std::make_unique<Impl>()) {}
Renderer::~Renderer() = default;

bool Renderer::render(View& root, double scale) {
    if (!(scale > 0)) return false;
    const Rect b = root.bounds();
    const PixelSize size{static_cast<int>(std::ceil(b.width() * scale - 1e-9)),
                         static_cast<int>(std::ceil(b.height() * scale - 1e-9))};
    if (!isWithinPixelLimits(size)) return false;
    Impl& impl = *m_impl;
    if (!impl.buffer || impl.buffer->size() != size) {
        if (impl.surface) cairo_surface_destroy(impl.surface);
        impl.surface = nullptr;
        impl.buffer = PixelBuffer::allocate(size, PixelBuffer::Fill::uninitialized);
        if (!impl.buffer) return false;
        impl.surface = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(impl.buffer->data()), CAIRO_FORMAT_ARGB32,
            size.width, size.height, static_cast<int>(impl.buffer->strideBytes()));
    }
    impl.scale = scale;
    cairo_t* cr = cairo_create(impl.surface);
    // One pass lays the ground: the root's own background when it is opaque, else black.
    const auto background = root.presentation().backgroundColor;
    const bool opaqueRoot = background && background->alpha >= 1 && root.layer().cornerRadius() <= 0 &&
                            root.presentation().alpha >= 1 && !root.isHidden();
    const Color ground = opaqueRoot ? *background : Color::black();
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, ground.red, ground.green, ground.blue, 1);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_scale(cr, scale, scale);
    impl.rootFilled = opaqueRoot;
    impl.drawView(cr, root, true);
    cairo_destroy(cr);
    cairo_surface_flush(impl.surface);
    return true;
}

PixelSize Renderer::pixelSize() const {
    return m_impl->buffer ? m_impl->buffer->size() : PixelSize{};
}

double Renderer::scale() const { return m_impl->scale; }

const std::uint32_t* Renderer::pixels() const {
    return m_impl->buffer ? m_impl->buffer->data() : nullptr;
}

Image Renderer::snapshot() const {
    if (!m_impl->buffer) return {};
    auto copy = PixelBuffer::allocate(m_impl->buffer->size(), PixelBuffer::Fill::uninitialized);
    if (!copy) return {};
    std::copy_n(m_impl->buffer->data(), m_impl->buffer->pixelCount(), copy->data());
    return Image(std::move(*copy), m_impl->scale);
}

Result<void> Renderer::writePng(const std::filesystem::path& path) const {
    if (!m_impl->surface) return Error{"No frame has been rendered yet"};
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
