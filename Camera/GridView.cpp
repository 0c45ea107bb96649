/*
 * Builds the framing grid from four hairline subviews placed by constraints around an invisible
 * centre box, and fades the whole grid in or out through its alpha. create makes the view first
 * and only then runs setupGrid, so the subviews and constraints are added to a view already held
 * by a shared pointer.
 */
#include "Camera/GridView.h"

#include "kit/ui/LayoutAnchors.h"
#include "kit/ui/LayoutConstraint.h"
#include "views/AddSubviews.h"

namespace prisel {

namespace {
constexpr double lineThickness = 0.5;
constexpr double fadeDuration = 0.2;
} // namespace

std::shared_ptr<GridView> GridView::create(kit::Rect frame) {
    auto grid = std::make_shared<GridView>(Passkey{}, frame);
    grid->setupGrid();
    return grid;
}

GridView::GridView(Passkey, kit::Rect frame) : kit::View(frame) {}

void GridView::setupGrid() {
    setAlpha(gridViewAlpha);
    setBackgroundColor(kit::Color::clear());
    setUserInteractionEnabled(false);

    // Never coloured. It only gives the lines their edges: a centred box a third of each side, so
    // its edges fall at one and two thirds.
    auto centreBox = kit::View::create();
    centreBox->setUserInteractionEnabled(false);
    const auto makeLine = [] {
        auto line = kit::View::create();
        line->setBackgroundColor(kit::Color::white());
        return line;
    };
    auto firstVertical = makeLine(), secondVertical = makeLine();
    auto firstHorizontal = makeLine(), secondHorizontal = makeLine();
    addSubviews(*this, centreBox, firstVertical, secondVertical, firstHorizontal, secondHorizontal);

    const auto grid = kit::LayoutAnchors::of(*this), box = kit::LayoutAnchors::of(*centreBox);
    const auto v1 = kit::LayoutAnchors::of(*firstVertical),
               v2 = kit::LayoutAnchors::of(*secondVertical);
    const auto h1 = kit::LayoutAnchors::of(*firstHorizontal),
               h2 = kit::LayoutAnchors::of(*secondHorizontal);
    // Example: a grid 300 points wide gives a box 100 wide, centred, with its vertical edges at
    // 100 and 200.
    constexpr double third = 1.0 / 3;
    // Each half-point line spans the whole grid. The first vertical and first horizontal lie
    // against the inside of the box's leading and top edges, the second ones against the inside of
    // its trailing and bottom edges.
    kit::LayoutConstraint::activate({
        box.centerX.equalTo(grid.centerX),
        box.centerY.equalTo(grid.centerY),
        box.width.equalTo(grid.width, {.multiplier = third}),
        box.height.equalTo(grid.height, {.multiplier = third}),

        v1.width.equalToConstant(lineThickness),
        v1.top.equalTo(grid.top),
        v1.bottom.equalTo(grid.bottom),
        v1.leading.equalTo(box.leading),

        v2.width.equalToConstant(lineThickness),
        v2.top.equalTo(grid.top),
        v2.bottom.equalTo(grid.bottom),
        v2.trailing.equalTo(box.trailing),

        h1.height.equalToConstant(lineThickness),
        h1.leading.equalTo(grid.leading),
        h1.trailing.equalTo(grid.trailing),
        h1.top.equalTo(box.top),

        h2.height.equalToConstant(lineThickness),
        h2.leading.equalTo(grid.leading),
        h2.trailing.equalTo(grid.trailing),
        h2.bottom.equalTo(box.bottom),
    });
}

void GridView::setGridOn(bool on) {
    // The jump is made without animation, so the fade always starts from a fixed end value, even
    // over a fade still running.
    kit::View::performWithoutAnimation([&] { setAlpha(on ? 0 : gridViewAlpha); });
    // The fade block holds the grid weakly, so a grid released mid-fade is not kept alive and the
    // block does nothing.
    std::weak_ptr<kit::View> weak = weak_from_this();
    kit::View::animate(fadeDuration, [weak, on] {
        if (auto grid = weak.lock())
            grid->setAlpha(on ? gridViewAlpha : 0);
    });
}

} // namespace prisel
