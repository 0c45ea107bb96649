// A layout pass of a screen-sized tree placed by constraints, beside the same frames set by
// hand: the constraint solver's cost over the least any layout must do.
#include "bench/support/BenchMain.h"
#include "kit/ui/Button.h"
#include "kit/ui/LayoutAnchors.h"
#include "kit/ui/LayoutConstraint.h"
#include "kit/ui/View.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// 12 rows of 4 buttons give 12 × (1 + 4) = 60 views under the root.
constexpr int rows = 12;
constexpr int buttonsPerRow = 4;
constexpr double rowHeight = 60;
constexpr double gap = 8;
constexpr double buttonSide = 44;
// The hand layout is the baseline that the constraint figure is compared against.
constexpr const char* referenceName = "BM_HandLayout";

// Buttons are kept in creation order, so button b of row r sits at index r * buttonsPerRow + b.
struct Tree {
    std::shared_ptr<kit::View> root;
    std::vector<std::shared_ptr<kit::View>> rowViews;
    std::vector<std::shared_ptr<kit::Button>> buttons;
};

Tree makeTree() {
    Tree tree;
    // Only the root gets a frame here; rows and buttons get theirs from layout.
    tree.root = kit::View::create({0, 0, 390, 844});
    for (int r = 0; r < rows; ++r) {
        auto row = kit::View::create();
        tree.root->addSubview(row);
        tree.rowViews.push_back(row);
        for (int b = 0; b < buttonsPerRow; ++b) {
            auto button = kit::Button::create();
            button->setTitle("B");
            row->addSubview(button);
            tree.buttons.push_back(button);
        }
    }
    return tree;
}

// Every view placed by constraints: rows stacked under each other, buttons side by side.
void constrain(Tree& tree) {
    // Constraints are collected and activated together once every one has been made.
    std::vector<std::shared_ptr<kit::LayoutConstraint>> all;
    const auto root = kit::LayoutAnchors::of(*tree.root);
    for (int r = 0; r < rows; ++r) {
        const auto row = kit::LayoutAnchors::of(*tree.rowViews[r]);
        // The first row hangs from the root's top with constant 0; each later row hangs 4 below
        // the bottom of the row before it.
        const auto above = r == 0 ? root.top : kit::LayoutAnchors::of(*tree.rowViews[r - 1]).bottom;
        all.push_back(row.top.equalTo(above, {.constant = r == 0 ? 0.0 : 4.0}));
        all.push_back(row.leading.equalTo(root.leading));
        all.push_back(row.trailing.equalTo(root.trailing));
        all.push_back(row.height.equalToConstant(rowHeight));
        for (int b = 0; b < buttonsPerRow; ++b) {
            const auto button = kit::LayoutAnchors::of(
                *tree.buttons[static_cast<std::size_t>(r * buttonsPerRow + b)]);
            // The first button follows the row's leading edge; each later button follows the
            // trailing edge of the one before, with an 8-point gap.
            const auto before =
                b == 0 ? row.leading
                       : kit::LayoutAnchors::of(
                             *tree.buttons[static_cast<std::size_t>(r * buttonsPerRow + b - 1)])
                             .trailing;
            all.push_back(button.leading.equalTo(before, {.constant = gap}));
            all.push_back(button.centerY.equalTo(row.centerY));
            // At a width of 390 each button is 78 wide: four buttons and four gaps take 4 × 78 +
            // 32 = 344, inside the row.
            all.push_back(button.width.equalTo(row.width, {.multiplier = 0.2}));
            all.push_back(button.height.equalToConstant(buttonSide));
        }
    }
    kit::LayoutConstraint::activate(all);
}

// The same frames, computed in code.
void layOutByHand(Tree& tree) {
    const double width = tree.root->bounds().width();
    for (int r = 0; r < rows; ++r) {
        // Row spacing of 64 matches the 4-point constraint constant, so row 3 starts at y = 192.
        const double y = r * (rowHeight + 4);
        tree.rowViews[r]->setFrame({0, y, width, rowHeight});
        double x = 0;
        for (int b = 0; b < buttonsPerRow; ++b) {
            // Button b starts at 8 + b × (8 + w); at 390 wide these are 8, 94, 180 and 266.
            x += gap;
            const double w = width * 0.2;
            tree.buttons[static_cast<std::size_t>(r * buttonsPerRow + b)]->setFrame(
                {x, (rowHeight - buttonSide) / 2, w, buttonSide});
            x += w;
        }
    }
}

void BM_ConstraintLayout(benchmark::State& state) {
    Tree tree = makeTree();
    constrain(tree);
    // The first solve happens before the loop, so only re-solves are timed.
    tree.root->layoutIfNeeded();
    double width = 390;
    for (auto _ : state) {
        // A new width each pass, so that every row and button is solved again.
        width = width == 390 ? 391 : 390;
        tree.root->setFrame({0, 0, width, 844});
        tree.root->layoutIfNeeded();
        benchmark::DoNotOptimize(tree.buttons.back()->frame());
    }
    // Same count as the views built by makeTree: 60.
    state.counters["views"] = static_cast<double>(rows * (1 + buttonsPerRow));
}
BENCHMARK(BM_ConstraintLayout);

void BM_HandLayout(benchmark::State& state) {
    Tree tree = makeTree();
    double width = 390;
    for (auto _ : state) {
        width = width == 390 ? 391 : 390;
        tree.root->setFrame({0, 0, width, 844});
        layOutByHand(tree);
        // Called here as well, so the two loops differ in layOutByHand against the activated
        // constraints.
        tree.root->layoutIfNeeded();
        benchmark::DoNotOptimize(tree.buttons.back()->frame());
    }
}
BENCHMARK(BM_HandLayout);

} // namespace

int main(int argc, char** argv) {
    // Names BM_HandLayout as the reference.
    return benchsupport::runBenchmarks(argc, argv, {.reference = referenceName});
}
