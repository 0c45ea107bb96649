/*
 * Checks kit::CropBox, a crop rectangle kept inside a picture extent. ratioOf turns a size into a
 * width / height ratio only when the quotient is positive and finite. lockRatio uses such a ratio
 * to place the largest centred box of that shape, or clears the lock when given anything else.
 * Corner drags, moves and quarter turns then change the rectangle: with a ratio locked they keep
 * it, and with none they stop at the picture edges and at minimumSide(). The static rotatedRect
 * maps a rectangle through any signed number of quarter turns of the extent.
 */
#include "kit/components/CropBox.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>

using namespace kit;

namespace {

void expectInside(const CropBox& box, const char* name) {
    const Rect r = box.rect();
    // The 1e-9 slack lets floating-point arithmetic land just outside an edge without failing the
    // check.
    EXPECT_GE(r.minX(), -1e-9) << name;
    EXPECT_GE(r.minY(), -1e-9) << name;
    EXPECT_LE(r.maxX(), box.extent().width + 1e-9) << name;
    EXPECT_LE(r.maxY(), box.extent().height + 1e-9) << name;
}

} // namespace

TEST(CropBox, ReadsARatioOnlyFromPositiveFiniteSides) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        Size size;
        std::optional<double> ratio;
    };
    // The ratio is width over height, so 375 / 500 = 0.75. A side that is zero, negative, NaN or
    // infinite gives no ratio.
    const Case cases[] = {
        {{375, 500}, 0.75},
        {{16, 9}, 16.0 / 9},
        {{0, 500}, std::nullopt},
        {{500, 0}, std::nullopt},
        {{0, 0}, std::nullopt},
        {{-3, 4}, std::nullopt},
        {{nan, 1}, std::nullopt},
        {{1, inf}, std::nullopt},
        {{inf, inf}, std::nullopt},
        {{1e-300, 1e300}, std::nullopt}, // the quotient underflows to zero
    };
    for (const auto& c : cases) {
        const auto got = CropBox::ratioOf(c.size);
        ASSERT_EQ(got.has_value(), c.ratio.has_value()) << c.size.width << "x" << c.size.height;
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.ratio);
        }
    }
}

TEST(CropBox, LockingARatioPlacesTheLargestCentredBoxOfIt) {
    struct Case {
        std::optional<double> ratio;
        Rect expected;
    };
    // The extent is 100 x 80. At ratio 0.75 the full height of 80 gives a width of 60, centred at
    // x = 20. At 2.0 the full width of 100 gives a height of 50, centred at y = 15. A ratio of
    // 1.25 equals 100 / 80, so the whole picture fits.
    const Case cases[] = {
        {0.75, {20, 0, 60, 80}},
        {2.0, {0, 15, 100, 50}},
        {1.25, {0, 0, 100, 80}},
        {std::nullopt, {0, 0, 100, 80}},
        {0.0, {0, 0, 100, 80}},
        {-1.0, {0, 0, 100, 80}},
        {std::numeric_limits<double>::infinity(), {0, 0, 100, 80}},
    };
    for (const auto& c : cases) {
        CropBox box({100, 80});
        box.lockRatio(c.ratio);
        EXPECT_EQ(box.rect(), c.expected) << (c.ratio ? *c.ratio : -99);
        // A lock is stored only for a positive, finite ratio. Without one, the box falls back to
        // the whole picture.
        EXPECT_EQ(box.lockedRatio().has_value(),
                  c.ratio && *c.ratio > 0 && std::isfinite(*c.ratio));
    }
}

TEST(CropBox, CornerDragsKeepTheLockedRatioAndStayInside) {
    struct Case {
        const char* name;
        CropBox::Corner corner;
        double dx, dy;
    };
    const Case cases[] = {
        {"outwards past the edges", CropBox::Corner::bottomRight, 500, 500},
        {"top left outwards", CropBox::Corner::topLeft, -500, -30},
        {"inwards past the opposite corner", CropBox::Corner::topRight, -900, 900},
        {"only sideways", CropBox::Corner::bottomLeft, 15, 0},
        {"only down", CropBox::Corner::bottomLeft, 0, -12},
    };
    for (const auto& c : cases) {
        CropBox box({100, 80});
        box.lockRatio(0.75);
        // The box starts as 30 x 40, which is already 0.75. Every drag, even one far past an edge
        // or past the opposite corner, must keep that shape, at least minimumSide(), and stay
        // inside.
        box.setRect({40, 30, 30, 40});
        box.dragCorner(c.corner, c.dx, c.dy);
        const Rect r = box.rect();
        EXPECT_NEAR(r.width() / r.height(), 0.75, 1e-9) << c.name;
        EXPECT_GE(std::min(r.width(), r.height()), box.minimumSide() - 1e-9) << c.name;
        expectInside(box, c.name);
    }
}

TEST(CropBox, CornerDragsMoveOnlyThatCornerWhenFree) {
    CropBox box({100, 80});
    box.setRect({10, 10, 50, 40});
    // With no lock the opposite corner stays at (60, 50): the top left moves to (6, 16) and the
    // size becomes 54 x 34.
    box.dragCorner(CropBox::Corner::topLeft, -4, 6);
    EXPECT_EQ(box.rect(), Rect(6, 16, 54, 34));
    // The right edge stops at the picture's width of 100, giving a width of 94. The bottom edge
    // moves down by 3, giving a height of 37.
    box.dragCorner(CropBox::Corner::bottomRight, 1000, 3);
    EXPECT_EQ(box.rect(), Rect(6, 16, 94, 37));
    // Past the opposite corner the box stops at its minimum side.
    box.dragCorner(CropBox::Corner::topLeft, 500, 0);
    // The right edge stays at 100 while the left edge stops at a distance of minimumSide() from
    // it.
    EXPECT_EQ(box.rect(), Rect(100 - box.minimumSide(), 16, box.minimumSide(), 37));
}

TEST(CropBox, MovingStopsAtThePictureEdgesAndKeepsTheSize) {
    CropBox box({100, 80});
    box.setRect({10, 10, 30, 20});
    // x stops at 0 and y moves to 17, while the size stays 30 x 20.
    box.move(-50, 7);
    EXPECT_EQ(box.rect(), Rect(0, 17, 30, 20));
    box.move(1000, 1000);
    // The moves stop at 100 - 30 = 70 and 80 - 20 = 60.
    EXPECT_EQ(box.rect(), Rect(70, 60, 30, 20));
}

TEST(CropBox, TurningAQuarterTurnsTheBoxWithThePicture) {
    // A 4 x 2 picture with the box over its right half: turned clockwise the picture is 2 x 4
    // and that half is its bottom; counter-clockwise, its top.
    CropBox box({4, 2});
    box.setRect({2, 0, 2, 2});
    box.rotateQuarter(true);
    EXPECT_EQ(box.extent(), (Size{2, 4}));
    EXPECT_EQ(box.rect(), Rect(0, 2, 2, 2));
    box.rotateQuarter(false);
    // Two counter-clockwise turns after one clockwise turn leave a net single counter-clockwise
    // turn, which puts the right half at the top.
    box.rotateQuarter(false);
    EXPECT_EQ(box.rect(), Rect(0, 0, 2, 2));
    // Four quarter turns give the rectangle back unchanged.
    EXPECT_EQ(CropBox::rotatedRect({1, 0, 1, 2}, {4, 2}, 4), Rect(1, 0, 1, 2));
    // A half turn mirrors both axes: x becomes 4 - 0 - 1 = 3 and y becomes 2 - 0 - 1 = 1.
    EXPECT_EQ(CropBox::rotatedRect({0, 0, 1, 1}, {4, 2}, 2), Rect(3, 1, 1, 1));
    // Minus one quarter turn is counter-clockwise: the 4 x 2 picture becomes 2 x 4, and its
    // top-left cell ends up at y = 4 - 0 - 1 = 3.
    EXPECT_EQ(CropBox::rotatedRect({0, 0, 1, 1}, {4, 2}, -1), Rect(0, 3, 1, 1));
}
