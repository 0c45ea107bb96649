#pragma once

// Where a view tree draws, for the Renderer: a view's reach in its own space, the few device
// boxes a translucent subtree covers, and whether opaque subviews hide the whole ground. All
// with presentation values. Included by kit sources only.

#include "kit/core/Geometry.h"
#include "kit/ui/View.h"

#include <cairo.h>
#include <functional>
#include <optional>
#include <vector>

namespace kit {

// The matrix from a view's bounds space to its superview's.
[[nodiscard]] cairo_matrix_t toSuperview(const ViewPresentation& p);

// Whether the view casts a shadow: a shadow colour and opacity, and something to cast it.
[[nodiscard]] bool hasShadow(const View& view, const ViewPresentation& p);

// Whether the view is a plain View, which draws nothing of its own.
[[nodiscard]] bool isPlain(const View& view);

// Where a view's drawing can reach, in its own bounds space: its bounds, its shadow, and its
// subviews unless it clips them.
[[nodiscard]] Rect drawnExtent(const View& view, const ViewPresentation& p);

// The device boxes (whole pixels, one pixel of margin) in which a subtree draws, as at most
// a few disjoint rectangles; none when there would be too many to be worth it. `hasContent`
// says whether a view's own drawing may put pixels down.
[[nodiscard]] std::optional<std::vector<cairo_rectangle_int_t>>
drawnPieces(const View& view, const ViewPresentation& p, const cairo_matrix_t& toDevice,
            const std::function<bool(const View&)>& hasContent);

// True when the root's direct subviews with opaque, square, untransformed backgrounds cover
// every pixel of a surface of `size` at `scale`.
[[nodiscard]] bool opaqueChildrenCover(const View& root, PixelSize size, double scale);

} // namespace kit
