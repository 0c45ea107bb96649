/*
 * Checks the placement helpers without any display. scaleOverride() reads a scale from the app's
 * own variable, then GDK_SCALE, through an injected environment lookup, and scaleFromXftDpi()
 * turns an Xft.dpi string into a scale. placeWindow() fits a 390 x 844 window with a 240 x 460
 * minimum into a usable area. Each case is a table row of inputs and expected results.
 */
#include "kit/platform/WindowPlacement.h"
#include "tests/support/ScopedApplicationIdentity.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <string>

using kit::Rect;
using kit::Size;

namespace {

// Builds a lookup over the given map instead of the process environment. The map is moved into the
// closure, so the lookup stays valid after the argument is gone, and a missing name gives nullopt.
kit::EnvironmentLookup table(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto found = values.find(std::string(name));
        if (found == values.end())
            return std::nullopt;
        return found->second;
    };
}

} // namespace

// Under the example identity the app's variable is EXAMPLE_SCALE. It wins over GDK_SCALE when it
// parses and is accepted; 'lots' and '9' fall back to GDK_SCALE's 2 and 3. Surrounding spaces are
// accepted, while '2x', an empty value and 0.25 alone give no override.
TEST(WindowPlacement, TheChosenScaleComesFromTheAppsVariableThenGdkScale) {
    const testsupport::ScopedApplicationIdentity identity(testsupport::exampleIdentity());
    struct Case {
        std::map<std::string, std::string> environment;
        std::optional<double> scale;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{{"GDK_SCALE", "2"}}, 2.0},
        {{{"EXAMPLE_SCALE", "1.5"}, {"GDK_SCALE", "2"}}, 1.5},
        {{{"EXAMPLE_SCALE", "lots"}, {"GDK_SCALE", "2"}}, 2.0},
        {{{"EXAMPLE_SCALE", "9"}, {"GDK_SCALE", "3"}}, 3.0},
        {{{"EXAMPLE_SCALE", "0.25"}}, std::nullopt},
        {{{"EXAMPLE_SCALE", " 1.25 "}}, 1.25},
        {{{"GDK_SCALE", "2x"}}, std::nullopt},
        {{{"GDK_SCALE", ""}}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kit::scaleOverride(table(c.environment)), c.scale)
            << testing::PrintToString(c.environment);
}

// The scale is dpi / 96 rounded to the nearest quarter, and the table keeps it between 0.5 and 4.
// 110 / 96 ≈ 1.15 rounds to 1.25, 960 gives 4 and 20 gives 0.5. Zero, negative or non-numeric
// text, including a trailing unit, gives none.
TEST(WindowPlacement, XftDpiGivesTheScaleToTheNearestQuarter) {
    struct Case {
        const char* resource;
        std::optional<double> scale;
    };
    const Case cases[] = {
        {"96", 1.0},        {"192", 2.0},          {"120", 1.25},
        {"144", 1.5},       {"110", 1.25},         {"100", 1.0},
        {"72", 0.75},       {"168.5", 1.75},       {"960", 4.0},
        {"20", 0.5},        {"0", std::nullopt},   {"-96", std::nullopt},
        {"", std::nullopt}, {"dpi", std::nullopt}, {"96dpi", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kit::scaleFromXftDpi(c.resource), c.scale) << c.resource;
}

TEST(WindowPlacement, TheWindowOpensWholeInsideTheUsableAreaKeepingItsShape) {
    const Size phone{390, 844};
    const Size minimum{240, 460};
    struct Case {
        const char* what;
        double unitsPerPoint;
        Rect usable;
        bool scaleAdjustable;
        Rect frame;
        double unitsPerPointAfter;
    };
    // Fits: x = (1024 − 390) / 2 = 317, y = (1024 − 844) / 2 = 90; below a panel, y = 40 + (1040 −
    // 844) / 2 = 138. At scale 2 in 1024 high the width 473 holds only 236.5 points, under the 240
    // minimum, so the scale falls to 473 / 240 ≈ 1.97.
    const Case cases[] = {
        {"fits: the default size, centred", 1, {0, 0, 1024, 1024}, true, {317, 90, 390, 844}, 1},
        {"a panel above: centred below it", 1, {0, 40, 1920, 1040}, true, {765, 138, 390, 844}, 1},
        {"too tall: scaled down to the area's height",
         1,
         {0, 0, 1366, 768},
         true,
         {506, 0, 354, 768},
         1},
        {"too tall at scale 2", 2, {0, 0, 2732, 1536}, true, {1011, 0, 709, 1536}, 2},
        {"the minimum does not fit at scale 2 either: the scale gives way",
         2,
         {0, 0, 1024, 1024},
         true,
         {275, 0, 473, 1024},
         1.97},
        {"a second display to the right", 1, {1920, 0, 1366, 768}, true, {2426, 0, 354, 768}, 1},
        {"Wayland: window units are points and the scale stays",
         1,
         {0, 0, 200, 300},
         false,
         {0, 0, 200, 300},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto placed =
            kit::placeWindow(phone, minimum, c.unitsPerPoint, c.usable, c.scaleAdjustable);
        EXPECT_EQ(placed.frame, c.frame);
        EXPECT_NEAR(placed.unitsPerPoint, c.unitsPerPointAfter, 0.01);
        // Never above or left of the area, never past it.
        EXPECT_GE(placed.frame.minX(), c.usable.minX());
        EXPECT_GE(placed.frame.minY(), c.usable.minY());
        EXPECT_LE(placed.frame.maxX(), c.usable.maxX());
        EXPECT_LE(placed.frame.maxY(), c.usable.maxY());
        // The window's points are its units at its scale, and it holds the minimum wherever the
        // area can.
        EXPECT_NEAR(placed.points.width * placed.unitsPerPoint, placed.frame.width(), 1e-9);
        EXPECT_NEAR(placed.points.height * placed.unitsPerPoint, placed.frame.height(), 1e-9);
        // Shape and minimum are checked only where the scale may change; in the Wayland case the
        // frame is the whole 200 x 300 area instead.
        if (c.scaleAdjustable) {
            EXPECT_GE(placed.points.width, minimum.width - 1);
            EXPECT_GE(placed.points.height, minimum.height - 1);
            EXPECT_NEAR(placed.frame.width() / placed.frame.height(), 390.0 / 844, 0.01);
        }
        EXPECT_LE(placed.minimumUnits.width, placed.frame.width());
        EXPECT_LE(placed.minimumUnits.height, placed.frame.height());
    }
}
