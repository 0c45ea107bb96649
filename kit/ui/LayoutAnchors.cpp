/*
 * Fills all ten anchors of a view or of its safe area. anchorsFrom calls the given maker once per
 * attribute, so both factories share one list.
 */
#include "kit/ui/LayoutAnchors.h"

namespace kit {

namespace {
// The list must stay in the member order of LayoutAnchors, because aggregate initialisation
// assigns by position.
template <class Make> LayoutAnchors anchorsFrom(Make make) {
    using A = LayoutAttribute;
    return {make(A::left),     make(A::right), make(A::top),    make(A::bottom),  make(A::leading),
            make(A::trailing), make(A::width), make(A::height), make(A::centerX), make(A::centerY)};
}
} // namespace

LayoutAnchors LayoutAnchors::of(View& view) {
    return anchorsFrom([&](LayoutAttribute a) { return LayoutAnchor(view, a); });
}

LayoutAnchors LayoutAnchors::safeAreaOf(View& view) {
    return anchorsFrom([&](LayoutAttribute a) { return LayoutAnchor::safeArea(view, a); });
}

} // namespace kit
