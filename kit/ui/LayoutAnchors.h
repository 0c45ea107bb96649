#pragma once

#include "kit/ui/LayoutAnchor.h"

namespace kit {

class View;

// All anchors of one view (or of its safe area), for writing constraints that read like the
// layout they describe:
//   const auto box = LayoutAnchors::of(*centreBox), grid = LayoutAnchors::of(*this);
//   LayoutConstraint::activate({box.centerX.equalTo(grid.centerX),
//                               box.width.equalTo(grid.width, {.multiplier = 1.0 / 3})});
struct LayoutAnchors {
    LayoutAnchor left;
    LayoutAnchor right;
    LayoutAnchor top;
    LayoutAnchor bottom;
    LayoutAnchor leading;
    LayoutAnchor trailing;
    LayoutAnchor width;
    LayoutAnchor height;
    LayoutAnchor centerX;
    LayoutAnchor centerY;

    [[nodiscard]] static LayoutAnchors of(View& view);
    [[nodiscard]] static LayoutAnchors safeAreaOf(View& view);
};

} // namespace kit
