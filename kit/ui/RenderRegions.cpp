/*
 * Works out where a view tree draws. toSuperview builds the map from a view's bounds into its
 * parent's coordinates. drawnExtent, drawnPieces and opaqueChildrenCover walk subviews with that
 * map, skipping hidden children, and the first two also skip children whose transform has a zero
 * determinant. drawnExtent returns a single box in the view's own coordinates that includes
 * shadows and unclipped children. drawnPieces gathers device-space boxes of whatever paints into a
 * Cairo region and gives up past a box limit. opaqueChildrenCover reports whether opaque,
 * untransformed direct children cover every whole pixel of the root.
 */
#include "kit/ui/RenderRegions.h"

#include "kit/image/CairoHandles.h"
#include "kit/ui/Layer.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace kit {

namespace {

// The result is the axis-aligned box around the four mapped corners, so rotation enlarges it: a 10
// x 10 square turned 45 degrees gives a box about 14.14 wide.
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
    // When either side is empty the union returns the other one, so an empty box never stretches
    // the result.
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    const double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
    const double x1 = std::max(a.maxX(), b.maxX()), y1 = std::max(a.maxY(), b.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

} // namespace

// The bounds' centre is first moved to the origin, then the transform is applied and the result
// shifted to the centre. For example, with bounds (0, 0, 100, 50), an identity transform and
// centre (200, 100), the point (0, 0) goes to (-50, -25) and then to (150, 75).
cairo_matrix_t toSuperview(const ViewPresentation& p) {
    cairo_matrix_t m, t;
    cairo_matrix_init_translate(&m, -p.bounds.midX(), -p.bounds.midY());
    cairo_matrix_init(&t, p.transform.a, p.transform.b, p.transform.c, p.transform.d,
                      p.transform.tx + p.center.x, p.transform.ty + p.center.y);
    cairo_matrix_t out;
    cairo_matrix_multiply(&out, &m, &t);
    return out;
}

// Only a visible background or a coloured border casts a shadow here; content alone does not.
bool hasShadow(const View& view, const ViewPresentation& p) {
    const Layer& l = view.layer();
    return l.shadowColor() && l.shadowOpacity() > 0 && l.shadowColor()->alpha > 0 &&
           ((p.backgroundColor && p.backgroundColor->alpha > 0) ||
            (l.borderWidth() > 0 && l.borderColor()));
}

bool isPlain(const View& view) {
    // This compares dynamic types, so it is true only for an exact View and false for any
    // subclass.
    return typeid(view) == typeid(View);
}

Rect drawnExtent(const View& view, const ViewPresentation& p) {
    Rect extent = p.bounds;
    const Layer& l = view.layer();
    if (hasShadow(view, p)) {
        // The shadow reaches 2r + 1 beyond the bounds on every side before its offset is applied;
        // for example, radius 4 adds 9 points.
        const double spread = 2 * l.shadowRadius() + 1;
        Rect shadow = p.bounds.insetBy(-spread, -spread);
        shadow.origin.x += l.shadowOffset().width;
        shadow.origin.y += l.shadowOffset().height;
        extent = unite(extent, shadow);
    }
    // A clipping view returns its own box and shadow without looking at children.
    if (l.masksToBounds())
        return extent;
    for (const auto& child : view.subviews()) {
        if (child->isHidden())
            continue;
        const ViewPresentation cp = child->presentation();
        if (cp.transform.determinant() == 0)
            continue;
        // The recursion returns the child's extent in the child's coordinates, and toSuperview
        // maps it into this view's coordinates.
        extent = unite(extent, transformedBox(drawnExtent(*child, cp), toSuperview(cp)));
    }
    return extent;
}

std::optional<std::vector<cairo_rectangle_int_t>>
drawnPieces(const View& view, const ViewPresentation& p, const cairo_matrix_t& toDevice,
            const std::function<bool(const View&)>& hasContent) {
    // Once there are more than this many boxes the function returns nullopt, which callers take as
    // too many pieces to track.
    constexpr int maxBoxes = 16;
    const CairoRegionPtr region(cairo_region_create());
    int boxes = 0;
    bool overflow = false;
    const auto add = [&](const Rect& r, const cairo_matrix_t& m) {
        // The count rises before the add, so the seventeenth box sets overflow, and later visits
        // return at once.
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
        cairo_region_union_rectangle(region.get(), &box);
    };
    const std::function<void(const View&, const ViewPresentation&, const cairo_matrix_t&)> visit =
        [&](const View& v, const ViewPresentation& vp, const cairo_matrix_t& m) {
            // A view under 1/512 alpha is treated as invisible, and its whole subtree is skipped.
            if (overflow || v.isHidden() || vp.alpha < 1.0 / 512)
                return;
            const Layer& l = v.layer();
            const bool draws = (vp.backgroundColor && vp.backgroundColor->alpha > 0) ||
                               (l.borderWidth() > 0 && l.borderColor()) || hasContent(v);
            // A shadowed view adds its whole drawn extent as one box. Its children are still
            // visited, and their boxes each count toward the limit even when the region already
            // holds them.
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
                // The child's local map is applied first and then m, taking child points straight
                // to device space.
                cairo_matrix_multiply(&childToDevice, &local, &m);
                visit(*child, cp, childToDevice);
            }
        };
    visit(view, p, toDevice);
    // A region Cairo could not build (out of memory) counts as too many pieces.
    if (overflow || cairo_region_status(region.get()) != CAIRO_STATUS_SUCCESS)
        return std::nullopt;
    const int count = cairo_region_num_rectangles(region.get());
    // The union can split boxes into more rectangles, so the region's own count is checked against
    // the limit again.
    if (count > maxBoxes)
        return std::nullopt;
    std::vector<cairo_rectangle_int_t> pieces;
    for (int i = 0; i < count; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region.get(), i, &r);
        pieces.push_back(r);
    }
    return pieces;
}

bool opaqueChildrenCover(const View& root, PixelSize size, double scale) {
    const cairo_rectangle_int_t whole{0, 0, size.width, size.height};
    const CairoRegionPtr uncovered(cairo_region_create_rectangle(&whole));
    const Point origin = root.bounds().origin;
    for (const auto& child : root.subviews()) {
        if (child->isHidden())
            continue;
        const ViewPresentation p = child->presentation();
        // Only fully opaque children with no transform and square corners count; any other child
        // might let the ground show through.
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
        cairo_region_subtract_rectangle(uncovered.get(), &box);
    }
    // A region Cairo could not build (out of memory) says nothing is covered: the ground is
    // then laid, which is always correct.
    return cairo_region_status(uncovered.get()) == CAIRO_STATUS_SUCCESS &&
           cairo_region_is_empty(uncovered.get());
}

} // namespace kit
