// A layout pass of a screen-sized tree placed by constraints, beside the same frames set by
// hand: the constraint solver's cost over the least any layout must do.
#include "kit/ui/Button.h"
#include "kit/ui/LayoutAnchors.h"
#include "kit/ui/LayoutConstraint.h"
#include "kit/ui/View.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// 12 rows of 4 buttons make 60 views below the root, the count reported in the views counter.
constexpr int rows = 12;
constexpr int buttonsPerRow = 4;
constexpr double rowHeight = 60;
constexpr double gap = 8;
constexpr double buttonSide = 44;
// This must match the BENCHMARK name below, or Finalize finds no reference and prints no ratios.
constexpr const char* referenceName = "BM_HandLayout";

// Holds owners of every view so that constrain and layOutByHand reach them by index. Button r × 4
// + b sits in row r.
struct Tree {
    std::shared_ptr<kit::View> root;
    std::vector<std::shared_ptr<kit::View>> rowViews;
    std::vector<std::shared_ptr<kit::Button>> buttons;
};

Tree makeTree() {
    Tree tree;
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
    std::vector<std::shared_ptr<kit::LayoutConstraint>> all;
    const auto root = kit::LayoutAnchors::of(*tree.root);
    for (int r = 0; r < rows; ++r) {
        const auto row = kit::LayoutAnchors::of(*tree.rowViews[r]);
        // Row 0 hangs from the root's top with no gap. Each later row sits 4 points under the one
        // before, matching r × (rowHeight + 4) in layOutByHand.
        const auto above = r == 0 ? root.top : kit::LayoutAnchors::of(*tree.rowViews[r - 1]).bottom;
        all.push_back(row.top.equalTo(above, {.constant = r == 0 ? 0.0 : 4.0}));
        all.push_back(row.leading.equalTo(root.leading));
        all.push_back(row.trailing.equalTo(root.trailing));
        all.push_back(row.height.equalToConstant(rowHeight));
        for (int b = 0; b < buttonsPerRow; ++b) {
            const auto button = kit::LayoutAnchors::of(
                *tree.buttons[static_cast<std::size_t>(r * buttonsPerRow + b)]);
            const auto before =
                b == 0 ? row.leading
                       : kit::LayoutAnchors::of(
                             *tree.buttons[static_cast<std::size_t>(r * buttonsPerRow + b - 1)])
                             .trailing;
            // Each button's leading edge is gap after the previous button; the first one starts
            // gap after the row's leading edge.
            all.push_back(button.leading.equalTo(before, {.constant = gap}));
            all.push_back(button.centerY.equalTo(row.centerY));
            // Each button is a fifth of the row wide: four buttons and four 8-point gaps use 0.8 ×
            // 390 + 32 = 344 of 390 points.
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
        // Row 3 is at y = 3 × 64 = 192.
        const double y = r * (rowHeight + 4);
        tree.rowViews[r]->setFrame({0, y, width, rowHeight});
        double x = 0;
        for (int b = 0; b < buttonsPerRow; ++b) {
            x += gap;
            // At width 390 each button is 78 wide, so the first spans x 8 to 86 and the second
            // starts at 94.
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
    // The first layout runs before timing starts, so the loop measures only relayouts.
    tree.root->layoutIfNeeded();
    double width = 390;
    for (auto _ : state) {
        // A new width each pass, so that every row and button is solved again.
        width = width == 390 ? 391 : 390;
        tree.root->setFrame({0, 0, width, 844});
        tree.root->layoutIfNeeded();
        // Reading the last button's frame keeps the layout work from being optimised away.
        benchmark::DoNotOptimize(tree.buttons.back()->frame());
    }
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
        // layoutIfNeeded runs here too, so whatever the layout pass costs besides solving
        // constraints is timed in both benchmarks.
        tree.root->layoutIfNeeded();
        benchmark::DoNotOptimize(tree.buttons.back()->frame());
    }
}
BENCHMARK(BM_HandLayout);

// Prints each benchmark's time as a multiple of the reference measured in the same run.
class RatioReporter final : public benchmark::ConsoleReporter {
  public:
    // Tabular output when stdout is not a terminal, for example when it goes to a file.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    // The median of repetitions when there are some, else the single run's time.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.function_name;
            // A median aggregate always sets the time. A plain iteration counts only if its name
            // has had no aggregate yet and it ran once, so single-run benchmarks still get a time.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_seconds[name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration && !m_medians.contains(name) &&
                     run.repetitions <= 1)
                m_seconds[name] = run.GetAdjustedRealTime();
            // Remembered so that iterations reported after an aggregate of that name no longer
            // overwrite its median.
            if (run.run_type == Run::RT_Aggregate)
                m_medians.insert(name);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // A missing or zero reference, for example one left out by a filter, prints no ratio
        // table.
        const auto reference = m_seconds.find(referenceName);
        if (reference == m_seconds.end() || reference->second <= 0)
            return;
        std::printf("\nTime as a multiple of %s in this run:\n", referenceName);
        // The map lists names alphabetically. A 2 ms benchmark beside a 0.5 ms reference prints
        // 4.0x.
        for (const auto& [name, seconds] : m_seconds)
            std::printf("  %-24s %8.1fx\n", name.c_str(), seconds / reference->second);
    }

  private:
    std::map<std::string, double> m_seconds;
    std::set<std::string> m_medians;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Arguments the benchmark library did not consume end the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    // The custom reporter takes the place of the default console reporter.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
