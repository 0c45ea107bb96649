/*
 * Unit checks for core value types. They cover affine transform composition order and inversion,
 * rect intersection and containment at the edges, hex colour parsing and premultiplied packing,
 * and Result holding a value or an error, including death on reading the wrong side.
 */
#include "kit/core/Color.h"
#include "kit/core/Geometry.h"
#include "kit/core/Result.h"

#include <gtest/gtest.h>

using namespace kit;

TEST(AffineTransform, ConcatenationAppliesLeftOperandFirst) {
    const auto scaleThenMove =
        AffineTransform::scale(2, 3).concatenating(AffineTransform::translation(10, 20));
    // (1,1) scaled gives (2,3), then moved gives (12,23). The other order gives (11,21), then
    // scaled gives (22,63).
    EXPECT_EQ(scaleThenMove.apply({1, 1}), (Point{12, 23}));
    const auto moveThenScale =
        AffineTransform::translation(10, 20).concatenating(AffineTransform::scale(2, 3));
    EXPECT_EQ(moveThenScale.apply({1, 1}), (Point{22, 63}));
}

TEST(AffineTransform, InverseUndoesTheTransform) {
    const auto t = AffineTransform::rotation(0.7)
                       .concatenating(AffineTransform::scale(-1, 2))
                       .concatenating(AffineTransform::translation(5, -3));
    const Point back = t.inverted().apply(t.apply({3.5, -8}));
    EXPECT_NEAR(back.x, 3.5, 1e-12);
    EXPECT_NEAR(back.y, -8, 1e-12);
    // A transform that cannot be inverted yields the identity.
    EXPECT_TRUE(AffineTransform::scale(0, 1).inverted().isIdentity());
}

TEST(Rect, IntersectionAndContainment) {
    const Rect a(0, 0, 10, 10), b(5, -5, 10, 10);
    // In x, 0–10 meets 5–15 at 5–10; in y, 0–10 meets -5–5 at 0–5.
    EXPECT_EQ(a.intersection(b), Rect(5, 0, 5, 5));
    EXPECT_TRUE(a.intersection(Rect(20, 20, 1, 1)).isEmpty());
    EXPECT_TRUE(a.contains({0, 0}));
    // The right edge, x 10, is outside the rect.
    EXPECT_FALSE(a.contains({10, 5}));
}

TEST(Color, HexParsingAndPremultipliedPixels) {
    EXPECT_EQ(Color::fromHex("#FF8000"), Color::rgb8(255, 128, 0));
    EXPECT_EQ(Color::fromHex("#00000080")->alpha, 128 / 255.0);
    // Rejected: empty, no leading '#', too few digits, a non-hex digit, too many digits.
    for (const char* bad : {"", "FF8000", "#FF80", "#GG0000", "#FF800000FF"})
        EXPECT_FALSE(Color::fromHex(bad)) << bad;
    // Alpha 0.5 becomes 0x80, and red 255 scaled by it also becomes 0x80.
    EXPECT_EQ(Color::rgb8(255, 0, 0, 0.5).premultipliedArgb(), 0x80800000u);
    EXPECT_EQ(Color::white().premultipliedArgb(), 0xffffffffu);
}

TEST(Result, CarriesValueOrError) {
    Result<int> good = 4;
    Result<int> bad = Error{"disk full"};
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.value(), 4);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "disk full");
    Result<void> done;
    EXPECT_TRUE(done.ok());
}

TEST(ResultDeathTest, ReadingTheWrongSideStopsWithTheMessage) {
    // The threadsafe style re-runs the test binary for each death check, so threads already
    // running cannot interfere.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)Result<int>(Error{"disk full"}).value(),
                 "value\\(\\) read on an error: disk full");
    EXPECT_DEATH((void)Result<int>(4).error(), "error\\(\\) read on a value");
}
