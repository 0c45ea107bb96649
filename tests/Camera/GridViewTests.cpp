/*
 * Checks GridView's layout of five sub-views: a centre box spanning the middle third both ways,
 * two half-point vertical lines and two half-point horizontal lines at the thirds. The vertical
 * lines swap places in right-to-left layout. The tests recompute that layout at several sizes and
 * after resizes, then check the grid's start-up look, the 0.2 s alpha fade set by setGridOn and
 * that touches pass through. ManualTime sets the clock for the fade checks.
 */
#include "Camera/GridView.h"
#include "kit/ui/Button.h"
#include "kit/ui/Window.h"
#include "tests/support/ManualTime.h"

#include <gtest/gtest.h>
#include <string>

using prisel::GridView;

namespace {

// Thirds of most sizes are not exact in binary, so frames are compared within a small tolerance
// instead of for equality.
constexpr double tolerance = 1e-9;

// The lower and upper edge of a frame along one axis.
struct Span {
    double from;
    double to;
};

// The x and y spans of the five sub-views, in the order they were added.
struct Geometry {
    Span x[5];
    Span y[5];
};

// The layout the grid must have at W x H: centre box, first and second vertical line, first
// and second horizontal line.
Geometry expectedGeometry(double w, double h, bool rightToLeft) {
    const Span firstVertical =
        rightToLeft ? Span{2 * w / 3 - 0.5, 2 * w / 3} : Span{w / 3, w / 3 + 0.5};
    const Span secondVertical =
        rightToLeft ? Span{w / 3, w / 3 + 0.5} : Span{2 * w / 3 - 0.5, 2 * w / 3};
    return {
        {{w / 3, 2 * w / 3}, firstVertical, secondVertical, {0, w}, {0, w}},
        {{h / 3, 2 * h / 3}, {0, h}, {0, h}, {h / 3, h / 3 + 0.5}, {2 * h / 3 - 0.5, 2 * h / 3}}};
}

// ASSERT_EQ returns from this helper alone when the count is wrong, so the loop never indexes past
// the sub-views.
void expectGeometry(const GridView& grid, const Geometry& expected) {
    ASSERT_EQ(grid.subviews().size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE("sub-view " + std::to_string(i + 1));
        const kit::Rect f = grid.subviews()[i]->frame();
        EXPECT_NEAR(f.minX(), expected.x[i].from, tolerance);
        EXPECT_NEAR(f.maxX(), expected.x[i].to, tolerance);
        EXPECT_NEAR(f.minY(), expected.y[i].from, tolerance);
        EXPECT_NEAR(f.maxY(), expected.y[i].to, tolerance);
    }
}

} // namespace

TEST(GridView, LinesDivideTheViewIntoThirdsAtEverySizeAndSwapInRightToLeft) {
    struct Case {
        double width;
        double height;
        bool rightToLeft;
    };
    const Case cases[] = {
        {390, 520, false}, {300, 300, false}, {390, 520, true}, {1, 1, false}, {844, 390, true}};
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.width) + " x " + std::to_string(test.height) +
                     (test.rightToLeft ? " rtl" : " ltr"));
        auto grid = GridView::create({0, 0, test.width, test.height});
        // The direction is set before the first layout pass, so that pass already places the lines
        // for right-to-left.
        if (test.rightToLeft)
            grid->setLayoutDirection(kit::LayoutDirection::rightToLeft);
        grid->layoutIfNeeded();
        expectGeometry(*grid, expectedGeometry(test.width, test.height, test.rightToLeft));
    }
}

TEST(GridView, TheWorkedExampleHasItsLinesWhereTheNumbersSay) {
    auto grid = GridView::create({0, 0, 390, 520});
    grid->layoutIfNeeded();
    const auto& lines = grid->subviews();
    EXPECT_NEAR(lines[1]->frame().minX(), 130, tolerance);
    EXPECT_NEAR(lines[1]->frame().maxX(), 130.5, tolerance);
    EXPECT_NEAR(lines[2]->frame().minX(), 259.5, tolerance);
    EXPECT_NEAR(lines[2]->frame().maxX(), 260, tolerance);
    // 520 / 3 = 173.333…, and 2 · 520 / 3 − 0.5 = 346.167, which are not exact, hence the looser
    // 0.001 tolerance.
    EXPECT_NEAR(lines[3]->frame().minY(), 173.333, 0.001);
    EXPECT_NEAR(lines[3]->frame().maxY(), 173.833, 0.001);
    EXPECT_NEAR(lines[4]->frame().minY(), 346.167, 0.001);
    EXPECT_NEAR(lines[4]->frame().maxY(), 346.667, 0.001);

    // 300 divides by 3 exactly, so the lines fall on whole and half points.
    auto square = GridView::create({0, 0, 300, 300});
    square->layoutIfNeeded();
    const auto& s = square->subviews();
    EXPECT_NEAR(s[1]->frame().minX(), 100, tolerance);
    EXPECT_NEAR(s[1]->frame().maxX(), 100.5, tolerance);
    EXPECT_NEAR(s[2]->frame().minX(), 199.5, tolerance);
    EXPECT_NEAR(s[2]->frame().maxX(), 200, tolerance);
    EXPECT_NEAR(s[3]->frame().minY(), 100, tolerance);
    EXPECT_NEAR(s[3]->frame().maxY(), 100.5, tolerance);
    EXPECT_NEAR(s[4]->frame().minY(), 199.5, tolerance);
    EXPECT_NEAR(s[4]->frame().maxY(), 200, tolerance);
}

TEST(GridView, ResizingMovesTheLinesAndKeepsTheirThickness) {
    auto parent = kit::View::create({0, 0, 400, 600});
    auto grid = GridView::create({0, 0, 390, 520});
    parent->addSubview(grid);
    parent->layoutIfNeeded();
    expectGeometry(*grid, expectedGeometry(390, 520, false));
    // The origin moves to (5, 5), but the sub-view frames are in the grid's own coordinates, so
    // only the new size matters.
    grid->setFrame({5, 5, 300, 300});
    parent->layoutIfNeeded();
    expectGeometry(*grid, expectedGeometry(300, 300, false));
    grid->setFrame({0, 0, 120, 90});
    parent->layoutIfNeeded();
    // At 120 x 90 the vertical lines sit at 40 and 80 and the horizontal ones at 30 and 60, each
    // still half a point thick.
    expectGeometry(*grid, expectedGeometry(120, 90, false));
}

TEST(GridView, ANewGridIsShownAtHalfAlphaWithClearBackgroundAndWhiteLines) {
    auto grid = GridView::create({0, 0, 90, 90});
    EXPECT_EQ(GridView::gridViewAlpha, 0.5);
    EXPECT_EQ(grid->alpha(), 0.5);
    EXPECT_EQ(grid->presentation().alpha, 0.5);
    EXPECT_EQ(grid->backgroundColor(), kit::Color::clear());
    EXPECT_FALSE(grid->isUserInteractionEnabled());
    ASSERT_EQ(grid->subviews().size(), 5u);
    const auto& box = grid->subviews()[0];
    // The centre box has no colour set at all, so it draws nothing over the preview.
    EXPECT_EQ(box->backgroundColor(), std::nullopt);
    EXPECT_FALSE(box->isUserInteractionEnabled());
    for (std::size_t i = 1; i < 5; ++i) {
        // The lines are fully opaque within the grid, so the grid's 0.5 alpha alone sets how
        // strongly they show.
        EXPECT_EQ(grid->subviews()[i]->backgroundColor(), kit::Color::white());
        EXPECT_EQ(grid->subviews()[i]->alpha(), 1);
    }
}

// The fade starts at 0 when showing and at 0.5 when hiding, whatever alpha the grid had before;
// the hiddenFirst cases show this. It runs linearly, so at 0.1 s, half of 0.2 s, it gives 0.25.
TEST(GridView, SetGridOnJumpsToTheStartValueAndFadesOverAFifthOfASecond) {
    struct Case {
        const char* name;
        bool hiddenFirst;
        bool on;
        double start;
        double middle;
        double end;
    };
    const Case cases[] = {
        {"show a shown grid", false, true, 0, 0.25, 0.5},
        {"show a hidden grid", true, true, 0, 0.25, 0.5},
        {"hide a hidden grid", true, false, 0.5, 0.25, 0},
        {"hide a shown grid", false, false, 0.5, 0.25, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        testsupport::ManualTime time(0);
        auto grid = GridView::create({0, 0, 30, 30});
        if (test.hiddenFirst)
            grid->setAlpha(0);
        grid->setGridOn(test.on);
        EXPECT_EQ(grid->alpha(), test.end) << "the model value is the end value at once";
        EXPECT_NEAR(grid->presentation().alpha, test.start, 1e-12);
        time.set(0.1);
        EXPECT_NEAR(grid->presentation().alpha, test.middle, 1e-9);
        time.set(0.2);
        EXPECT_NEAR(grid->presentation().alpha, test.end, 1e-12);
        time.set(5);
        EXPECT_NEAR(grid->presentation().alpha, test.end, 1e-12);
    }
}

// At 0.05 s the first fade is partway, yet the second call restarts from 0 and runs on its own
// clock from 0.05 s to 0.25 s. At 0.15 s it is halfway, giving 0.25.
TEST(GridView, TwoQuickCallsEachStartTheirOwnFadeAndTheLastOneWins) {
    testsupport::ManualTime time(0);
    auto grid = GridView::create({0, 0, 30, 30});
    grid->setGridOn(false);
    time.set(0.05);
    grid->setGridOn(true);
    EXPECT_NEAR(grid->presentation().alpha, 0, 1e-12);
    time.set(0.15);
    EXPECT_NEAR(grid->presentation().alpha, 0.25, 1e-9);
    time.set(0.25);
    EXPECT_NEAR(grid->presentation().alpha, 0.5, 1e-12);
    EXPECT_EQ(grid->alpha(), 0.5);
}

TEST(GridView, TouchesOnTheGridReachTheViewsUnderIt) {
    auto window = kit::Window::create({0, 0, 300, 300});
    auto button = kit::Button::create({0, 0, 300, 300});
    int taps = 0;
    button->addAction(kit::ControlEvent::touchUpInside, [&](kit::Control&) { ++taps; });
    window->addSubview(button);
    auto grid = GridView::create({0, 0, 300, 300});
    window->addSubview(grid);
    // Lays out the grid before hit testing, so its lines are at their thirds.
    window->layoutTree();
    // On a line, in the centre box and in an outer cell.
    for (const kit::Point p : {kit::Point{100.2, 50}, kit::Point{150, 150}, kit::Point{20, 20}}) {
        EXPECT_EQ(window->hitTest(p), button.get());
        window->tap(p);
    }
    // Each of the three taps reached the button under the grid.
    EXPECT_EQ(taps, 3);
}
