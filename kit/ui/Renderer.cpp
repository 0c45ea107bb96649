// The tree traversal: each view with its presentation values, its shadow, background, own
// drawing (ViewBackings), subviews (clipped, grouped for alpha where needed) and border.

#include "kit/ui/Renderer.h"

#include "kit/image/CairoHandles.h"
#include "kit/image/ImageCodec.h"
#include "kit/image/PixelBuffer.h"
#include "kit/io/FileIO.h"
#include "kit/ui/CairoGraphicsContext.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/RenderCache.h"
#include "kit/ui/RenderRegions.h"
#include "kit/ui/ShadowCache.h"
#include "kit/ui/VideoView.h"
#include "kit/ui/View.h"
#include "kit/ui/ViewBackings.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

namespace kit {

namespace {

void setSource(cairo_t* cr, const Color& c, double alpha) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * alpha);
}

// Frames a kept subtree survives without being drawn.
constexpr std::uint64_t unusedRasterFramesKept = 2;

bool isWhole(double v) {
    return std::abs(v - std::round(v)) < 1e-6;
}

// Everything of `view` and its subtree that decides the pixels it draws, appended to `out`;
// false when a view's drawing may change without its display generation moving (a view that
// draws afresh every frame), so the subtree cannot be kept.
bool appendDrawnState(const View& view, const ViewPresentation& p,
                      std::vector<std::uint64_t>& out) {
    // An image view draws straight from its image every frame, but every change to what it
    // shows (image, mode, tint) moves its display generation.
    if (!view.cachesDrawing() && typeid(view) != typeid(ImageView))
        return false;
    const auto number = [&out](double v) { out.push_back(std::bit_cast<std::uint64_t>(v)); };
    out.push_back(view.identity());
    out.push_back(view.isHidden() ? 1 : 0);
    if (view.isHidden())
        return true;
    out.push_back(view.displayGeneration());
    for (const double v : {p.center.x, p.center.y, p.bounds.minX(), p.bounds.minY(),
                           p.bounds.width(), p.bounds.height(), p.transform.a, p.transform.b,
                           p.transform.c, p.transform.d, p.transform.tx, p.transform.ty, p.alpha})
        number(v);
    out.push_back(p.backgroundColor ? 1 : 0);
    if (p.backgroundColor)
        for (const double v : {p.backgroundColor->red, p.backgroundColor->green,
                               p.backgroundColor->blue, p.backgroundColor->alpha})
            number(v);
    out.push_back(view.subviews().size());
    for (const auto& child : view.subviews())
        if (!appendDrawnState(*child, child->presentation(), out))
            return false;
    return true;
}

bool encloses(const Rect& outer, const Rect& inner) {
    constexpr double e = 1e-9;
    return inner.minX() >= outer.minX() - e && inner.minY() >= outer.minY() - e &&
           inner.maxX() <= outer.maxX() + e && inner.maxY() <= outer.maxY() + e;
}

} // namespace

struct Renderer::Impl {
    std::optional<PixelBuffer> buffer;
    CairoSurfacePtr surface;
    // The interface layer of renderInterface, and what it found of the video views: null
    // while render() draws a single picture.
    std::optional<PixelBuffer> interfaceBuffer;
    CairoSurfacePtr interfaceSurface;
    std::vector<VideoLayer>* layers = nullptr;
    std::vector<VideoLayer> videoLayers;
    bool drewVideo = false;
    // The surface the current pass draws into (groups and kept bitmaps draw elsewhere).
    cairo_surface_t* passTarget = nullptr;
    double scale = 1;
    bool rootFilled = false;
    ShadowCache shadows;
    RenderCache cache;
    ViewBackings backings;
    PixelSize frameSize;

    // Subtrees kept as a bitmap while nothing in them changes: an opaque panel with all its
    // subviews then costs one copy per frame. Keyed by the panel's identity.
    struct Raster {
        std::vector<std::uint64_t> state;
        CairoSurfacePtr surface;
        std::uint64_t lastUse = 0;
    };
    std::map<std::uint64_t, Raster> rasters;
    std::uint64_t frame = 0;
    // Above zero while drawing inside a clip or a group, or into a kept bitmap.
    int nesting = 0;

    struct Nested {
        explicit Nested(int& count) : m_count(count) { ++m_count; }
        ~Nested() { --m_count; }
        Nested(const Nested&) = delete;
        Nested& operator=(const Nested&) = delete;

      private:
        int& m_count;
    };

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
        if (!mask)
            return std::nullopt;
        return ShapeMask{mask, ix, iy};
    }

    // Fills a rounded rectangle or ring in `color`, from the cache when it can.
    void fillShape(cairo_t* cr, const Rect& r, double radius, double ring, const Color& color,
                   double alpha) {
        const bool rectangular = radius <= 0 && ring <= 0;
        if (!rectangular) {
            if (const auto mask = shapeMask(cr, r, radius, ring)) {
                const CairoSavedState saved(cr);
                cairo_identity_matrix(cr);
                setSource(cr, color, alpha);
                cairo_mask_surface(cr, mask->surface, mask->x, mask->y);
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
        const auto mask = shadows.mask(width, height, l.cornerRadius() * scale, blur);
        if (!mask)
            return;
        const CairoPatternPtr pattern(cairo_pattern_create_for_surface(mask->surface));
        cairo_matrix_t m;
        cairo_matrix_init_translate(&m, -(p.bounds.minX() + l.shadowOffset().width),
                                    -(p.bounds.minY() + l.shadowOffset().height));
        cairo_matrix_t s;
        cairo_matrix_init(&s, scale, 0, 0, scale, mask->pad, mask->pad);
        cairo_matrix_t matrix;
        cairo_matrix_multiply(&matrix, &m, &s);
        cairo_pattern_set_matrix(pattern.get(), &matrix);
        setSource(cr, *l.shadowColor(), alpha * l.shadowOpacity());
        cairo_mask(cr, pattern.get());
    }

    [[nodiscard]] bool hasContent(const View& view) const {
        return backings.hasContent(view, scale);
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

        const CairoSavedState saved(cr);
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
            if (!isRoot && drawKept(cr, view, p))
                return;
            drawBody(cr, view, p, p.alpha, isRoot);
            return;
        }
        // Only where the subtree draws: a group the size of a sparse view (a grid of thin
        // lines) would cost two passes over its whole area. The pieces are disjoint, so each
        // pixel is still blended exactly once.
        cairo_matrix_t toDevice;
        cairo_get_matrix(cr, &toDevice);
        const auto pieces =
            drawnPieces(view, p, toDevice, [this](const View& v) { return hasContent(v); });
        if (!pieces) {
            const Rect extent = drawnExtent(view, p);
            cairo_rectangle(cr, extent.minX(), extent.minY(), extent.width(), extent.height());
            cairo_clip(cr);
            drawGroup(cr, view, p, isRoot);
            return;
        }
        for (const auto& piece : *pieces) {
            const CairoSavedState pieceState(cr);
            cairo_identity_matrix(cr);
            cairo_rectangle(cr, piece.x, piece.y, piece.width, piece.height);
            cairo_set_matrix(cr, &toDevice);
            cairo_clip(cr);
            drawGroup(cr, view, p, isRoot);
        }
    }

    // Draws `view` (its transform already applied) from its kept bitmap when it and its
    // subtree are as they were in the last frame, making the bitmap the second frame they stay
    // unchanged; false when the caller must draw it. Only an opaque, unrounded panel at whole
    // device pixels whose drawing stays inside its bounds is kept, and only outside any clip
    // or group: the panel then replaces every pixel under it, so a copy of its pixels is
    // exactly what drawing it again would give.
    bool drawKept(cairo_t* cr, View& view, const ViewPresentation& p) {
        const Layer& l = view.layer();
        if (nesting > 0 || view.subviews().empty() || p.alpha < 1 || !p.backgroundColor ||
            p.backgroundColor->alpha < 1 || l.cornerRadius() > 0 || hasShadow(view, p))
            return false;
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        if (m.xy != 0 || m.yx != 0 || !(m.xx > 0) || !(m.yy > 0))
            return false;
        const auto device = deviceRect(cr, p.bounds);
        if (!device || !isWhole(device->minX()) || !isWhole(device->minY()) ||
            !isWhole(device->width()) || !isWhole(device->height()))
            return false;
        const int x = static_cast<int>(std::lround(device->minX()));
        const int y = static_cast<int>(std::lround(device->minY()));
        const int width = static_cast<int>(std::lround(device->width()));
        const int height = static_cast<int>(std::lround(device->height()));
        if (width <= 0 || height <= 0 ||
            static_cast<long long>(width) * height >
                static_cast<long long>(frameSize.width) * frameSize.height)
            return false;
        if (!l.masksToBounds() && !encloses(p.bounds, drawnExtent(view, p)))
            return false;
        std::vector<std::uint64_t> state;
        for (const double v : {m.xx, m.yy, m.x0, m.y0})
            state.push_back(std::bit_cast<std::uint64_t>(v));
        if (!appendDrawnState(view, p, state))
            return false;

        Raster& raster = rasters[view.identity()];
        raster.lastUse = frame;
        if (raster.state != state) {
            raster.state = std::move(state);
            raster.surface.reset();
            return false;
        }
        if (!raster.surface) {
            raster.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
            if (!cairoStatus(raster.surface.get(), "kept subtree")) {
                raster.surface.reset();
                return false;
            }
            const CairoContextPtr target(cairo_create(raster.surface.get()));
            cairo_matrix_t shifted = m;
            shifted.x0 -= x;
            shifted.y0 -= y;
            cairo_set_matrix(target.get(), &shifted);
            {
                const Nested inside(nesting);
                drawBody(target.get(), view, p, 1, false);
            }
            if (!cairoStatus(target.get(), "kept subtree")) {
                raster.surface.reset();
                return false;
            }
            cairo_surface_flush(raster.surface.get());
        }
        const CairoSavedState saved(cr);
        cairo_identity_matrix(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, raster.surface.get(), x, y);
        cairo_rectangle(cr, x, y, width, height);
        cairo_fill(cr);
        return true;
    }

    // Clears the area where `view` shows its frame and lists it as a video layer; false when
    // the view must be drawn into the interface instead: it shows no frame, or its frame
    // would not land on a plain rectangle of the window's own pixels (a rotation, an upside
    // down flip, a translucent group, a rounded clip).
    bool leaveVideoOpen(cairo_t* cr, VideoView& view) {
        const Rect image = view.imageRect();
        if (image.isEmpty())
            return false;
        if (cairo_get_group_target(cr) != passTarget) {
            drewVideo = true;
            return false;
        }
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        if (m.xy != 0 || m.yx != 0 || !(m.yy > 0) || m.xx == 0) {
            drewVideo = true;
            return false;
        }
        const Rect b = view.bounds();
        const auto toDevice = [&m](const Rect& r) {
            const double x0 = m.xx * r.minX() + m.x0, x1 = m.xx * r.maxX() + m.x0;
            return Rect(std::min(x0, x1), m.yy * r.minY() + m.y0, std::abs(x1 - x0),
                        m.yy * r.height());
        };
        Rect shown = toDevice(image).intersection(toDevice(b));
        {
            const CairoSavedState saved(cr);
            cairo_identity_matrix(cr);
            cairo_rectangle_list_t* clips = cairo_copy_clip_rectangle_list(cr);
            const bool plain = clips->status == CAIRO_STATUS_SUCCESS;
            if (plain)
                for (int i = 0; i < clips->num_rectangles; ++i) {
                    const cairo_rectangle_t& c = clips->rectangles[i];
                    shown = i == 0 ? shown.intersection(Rect(c.x, c.y, c.width, c.height)) : Rect{};
                }
            const int count = clips->num_rectangles;
            cairo_rectangle_list_destroy(clips);
            if (!plain || count > 1) {
                drewVideo = true;
                return false;
            }
            if (count == 0)
                return true; // clipped away: nothing shows
        }
        const int x0 = static_cast<int>(std::lround(shown.minX()));
        const int y0 = static_cast<int>(std::lround(shown.minY()));
        const int x1 = static_cast<int>(std::lround(shown.maxX()));
        const int y1 = static_cast<int>(std::lround(shown.maxY()));
        if (shown.isEmpty() || x1 <= x0 || y1 <= y0)
            return true;
        {
            const CairoSavedState saved(cr);
            cairo_identity_matrix(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
            cairo_fill(cr);
        }
        VideoLayer layer;
        layer.view = std::static_pointer_cast<VideoView>(view.shared_from_this());
        layer.x = x0;
        layer.y = y0;
        layer.width = x1 - x0;
        layer.height = y1 - y0;
        layer.toDevice = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
        layer.bounds = b;
        layer.mirrored = m.xx < 0;
        layers->push_back(std::move(layer));
        return true;
    }

    void endFrame() {
        ++frame;
        std::erase_if(rasters, [this](const auto& entry) {
            return frame - entry.second.lastUse > unusedRasterFramesKept;
        });
    }

    void drawGroup(cairo_t* cr, View& view, const ViewPresentation& p, bool isRoot) {
        const Nested inside(nesting);
        cairo_push_group(cr);
        drawBody(cr, view, p, 1, isRoot);
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, p.alpha);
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

        {
            std::optional<CairoSavedState> clipped;
            std::optional<Nested> inside;
            // Clipping to rounded corners: the content is drawn aside and then masked by the
            // cached shape, which is far cheaper than drawing through a curved clip.
            std::optional<ShapeMask> clipMask;
            if (l.masksToBounds()) {
                clipped.emplace(cr);
                inside.emplace(nesting);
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
            if (layers && typeid(view) == typeid(VideoView) &&
                leaveVideoOpen(cr, static_cast<VideoView&>(view))) {
                // The frame shows beneath the interface.
            } else if (!isPlain(view)) {
                backings.draw(cr, view, b, scale, cache);
            }
            // Copy: drawing code must not change the tree, but a copy keeps a mistake harmless.
            const auto children = view.subviews();
            for (const auto& child : children)
                drawView(cr, *child, false);
            if (clipMask) {
                cairo_pop_group_to_source(cr);
                const CairoSavedState saved(cr);
                cairo_identity_matrix(cr);
                cairo_mask_surface(cr, clipMask->surface, clipMask->x, clipMask->y);
            }
        }

        if (l.borderWidth() > 0 && l.borderColor() && l.borderColor()->alpha > 0) {
            // The border lies inside the bounds and follows the rounded corners: the ring
            // between the outline and the outline inset by the width.
            const double w = std::min(l.borderWidth(), std::min(b.width(), b.height()) / 2);
            fillShape(cr, b, radius, w, *l.borderColor(), alpha);
        }
    }

    bool renderInto(View& root, cairo_surface_t* into);

    // Makes the surface over a buffer of `size`; false when either cannot be had.
    bool prepareSurface(PixelSize size) { return prepareSurface(size, buffer, surface); }
    static bool prepareSurface(PixelSize size, std::optional<PixelBuffer>& buffer,
                               CairoSurfacePtr& surface) {
        if (buffer && buffer->size() == size && surface)
            return true;
        surface.reset();
        buffer = PixelBuffer::allocate(size, PixelBuffer::Fill::uninitialized);
        if (!buffer)
            return false;
        surface.reset(cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(buffer->data()), CAIRO_FORMAT_ARGB32, size.width,
            size.height, static_cast<int>(buffer->strideBytes())));
        if (!cairoStatus(surface.get(), "frame")) {
            surface.reset();
            buffer.reset();
            return false;
        }
        return true;
    }

    // One pass lays the ground: the root's own background when it is opaque, else black;
    // none at all when opaque subviews cover every pixel anyway (bars and panels usually do).
    void layGround(cairo_t* cr, const View& root, PixelSize size) {
        const auto background = root.presentation().backgroundColor;
        const bool opaqueRoot = background && background->alpha >= 1 &&
                                root.layer().cornerRadius() <= 0 &&
                                root.presentation().alpha >= 1 && !root.isHidden();
        const bool covered = !root.isHidden() && root.presentation().alpha >= 1 &&
                             opaqueChildrenCover(root, size, scale);
        if (!covered) {
            const Color ground = opaqueRoot ? *background : Color::black();
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_rgba(cr, ground.red, ground.green, ground.blue, 1);
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        }
        rootFilled = opaqueRoot || covered;
    }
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
    if (!impl.prepareSurface(size))
        return false;
    impl.scale = scale;
    impl.frameSize = size;
    return impl.renderInto(root, impl.surface.get());
}

bool Renderer::renderInterface(View& root, double scale) {
    if (!(scale > 0))
        return false;
    const Rect b = root.bounds();
    const PixelSize size{static_cast<int>(std::ceil(b.width() * scale - 1e-9)),
                         static_cast<int>(std::ceil(b.height() * scale - 1e-9))};
    if (!isWithinPixelLimits(size))
        return false;
    Impl& impl = *m_impl;
    if (!impl.prepareSurface(size, impl.interfaceBuffer, impl.interfaceSurface))
        return false;
    impl.scale = scale;
    impl.frameSize = size;
    impl.videoLayers.clear();
    impl.drewVideo = false;
    impl.layers = &impl.videoLayers;
    const bool drawn = impl.renderInto(root, impl.interfaceSurface.get());
    impl.layers = nullptr;
    return drawn;
}

const std::uint32_t* Renderer::interfacePixels() const {
    return m_impl->interfaceBuffer ? m_impl->interfaceBuffer->data() : nullptr;
}

const std::vector<VideoLayer>& Renderer::videoLayers() const {
    return m_impl->videoLayers;
}

bool Renderer::drewVideoIntoInterface() const {
    return m_impl->drewVideo;
}

void Renderer::blendInterfaceOver(const VideoLayer& layer, std::uint32_t* pixels, int pitch) const {
    if (!m_impl->interfaceSurface || layer.width <= 0 || layer.height <= 0)
        return;
    const CairoSurfacePtr target(
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels),
                                            CAIRO_FORMAT_RGB24, layer.width, layer.height, pitch));
    if (!cairoStatus(target.get(), "video layer"))
        return;
    const CairoContextPtr cr(cairo_create(target.get()));
    cairo_set_source_surface(cr.get(), m_impl->interfaceSurface.get(), -layer.x, -layer.y);
    cairo_paint(cr.get());
    cairo_surface_flush(target.get());
}

bool Renderer::composeLayers() {
    Impl& impl = *m_impl;
    if (!impl.interfaceBuffer || !impl.prepareSurface(impl.interfaceBuffer->size()))
        return false;
    const CairoContextPtr cr(cairo_create(impl.surface.get()));
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr.get(), impl.interfaceSurface.get(), 0, 0);
    cairo_paint(cr.get());
    // Each frame goes behind what the interface drew over its area, on the black that lies
    // under a frame which does not cover all of it.
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_DEST_OVER);
    for (const VideoLayer& layer : impl.videoLayers) {
        const auto view = layer.view.lock();
        if (!view || !view->videoFrame())
            continue;
        const CairoSavedState saved(cr.get());
        cairo_rectangle(cr.get(), layer.x, layer.y, layer.width, layer.height);
        cairo_clip(cr.get());
        {
            const CairoSavedState placed(cr.get());
            const AffineTransform& t = layer.toDevice;
            const cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
            cairo_set_matrix(cr.get(), &m);
            cairo_rectangle(cr.get(), layer.bounds.minX(), layer.bounds.minY(),
                            layer.bounds.width(), layer.bounds.height());
            cairo_clip(cr.get());
            const Rect image = view->imageRect();
            cairo_rectangle(cr.get(), image.minX(), image.minY(), image.width(), image.height());
            cairo_clip(cr.get());
            const CairoPatternPtr pattern = createImagePattern(*view->videoFrame(), image);
            cairo_set_source(cr.get(), pattern.get());
            cairo_paint(cr.get());
        }
        cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
        cairo_paint(cr.get());
    }
    const bool composed = cairoStatus(cr.get(), "composed frame").ok();
    cairo_surface_flush(impl.surface.get());
    return composed;
}

bool Renderer::Impl::renderInto(View& root, cairo_surface_t* into) {
    Impl& impl = *this;
    const PixelSize size = frameSize;
    passTarget = into;
    bool drawn = false;
    {
        const CairoContextPtr cr(cairo_create(into));
        impl.layGround(cr.get(), root, size);
        cairo_scale(cr.get(), scale, scale);
        impl.drawView(cr.get(), root, true);
        drawn = cairoStatus(cr.get(), "frame").ok();
    }
    impl.endFrame();
    impl.backings.endFrame();
    impl.cache.endFrame();
    cairo_surface_flush(into);
    passTarget = nullptr;
    return drawn;
}

PixelSize Renderer::pixelSize() const {
    return m_impl->frameSize;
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
    if (!m_impl->buffer)
        return Error{"No frame has been rendered yet"};
    const Image frame = snapshot();
    if (frame.isEmpty())
        return Error{path.string() + ": not enough memory for the screenshot"};
    const auto bytes = encodePng(frame);
    if (!bytes)
        return Error{path.string() + ": " + bytes.error().message};
    return writeFileAtomically(path, bytes.value(), ExistingFile::replace);
}

} // namespace kit
