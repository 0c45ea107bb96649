// The real program's window on the displays people have: a laptop screen, a high-density one
// set up as desktops set it (Xft.dpi), and a Wayland compositor.

#include "tests/support/RunProgram.h"
#include "tests/support/SanitizerLimits.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/WestonServer.h"
#include "tests/support/XvfbServer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Geometry {
    int x = -1, y = -1, width = 0, height = 0;
};

// Where xdotool sees the app's window once it is mapped (found by its class, the desktop id).
std::optional<Geometry> windowGeometry() {
    const auto found = testsupport::runProgram({"xdotool", "search", "--sync", "--onlyvisible",
                                                "--class", PRISEL_DESKTOP_ID, "getwindowgeometry"},
                                               60);
    static const std::regex pattern(R"(Position: (-?\d+),(-?\d+)[\s\S]*Geometry: (\d+)x(\d+))");
    std::smatch match;
    if (found.status != 0 || !std::regex_search(found.output, match, pattern))
        return std::nullopt;
    return Geometry{std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]),
                    std::stoi(match[4])};
}

std::string contents(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(DesktopWindow, TheAppsWindowIsWholeOnALaptopScreenAndOnAHighDensityOne) {
    struct Case {
        const char* what;
        const char* screen;
        std::optional<std::string> xftDpi;
        Geometry expected;
    };
    const Case cases[] = {
        {"1366 x 768: as tall as the screen, in the default shape",
         "1366x768x24",
         std::nullopt,
         {506, 0, 354, 768}},
        {"2732 x 1536 at Xft.dpi 192: two pixels per point, as tall as the screen",
         "2732x1536x24",
         "192",
         {1011, 0, 709, 1536}},
        {"1920 x 1200 at Xft.dpi 120: a quarter larger, the default size fits",
         "1920x1200x24",
         "120",
         {716, 72, 487, 1055}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without -noreset the server forgets its resources when the last client leaves.
        testsupport::XvfbServer xvfb;
        if (!testsupport::findProgram("xdotool") || !testsupport::findProgram("xrdb") ||
            !xvfb.start(c.screen, {"-dpi", c.xftDpi.value_or("96"), "-noreset"}))
            GTEST_SKIP() << "Xvfb, xrdb or xdotool not available";
        if (c.xftDpi) {
            testsupport::TempDir temp;
            std::ofstream(temp / "resources") << "Xft.dpi: " << *c.xftDpi << "\n";
            ASSERT_EQ(
                testsupport::runProgram({"xrdb", "-merge", (temp / "resources").string()}).status,
                0);
        }
        testsupport::ChildProcess app;
        ASSERT_TRUE(app.start({PRISEL_BINARY, "--camera", "scene"}));
        const auto geometry = windowGeometry();
        ASSERT_TRUE(geometry) << "the window did not appear";
        EXPECT_EQ(geometry->x, c.expected.x);
        EXPECT_EQ(geometry->y, c.expected.y);
        EXPECT_EQ(geometry->width, c.expected.width);
        EXPECT_EQ(geometry->height, c.expected.height);
    }
}

// The X server going away (the session ends) ends the app with one line and status 1, from
// whichever thread meets the loss first, rather than running its exit on that thread while the
// others still work, which crashed.
TEST(DesktopWindow, AnEndedXServerEndsTheAppWithOneLineAndNoCrashReport) {
    testsupport::XvfbServer xvfb;
    if (!testsupport::findProgram("xdotool") || !xvfb.start("1024x768x24"))
        GTEST_SKIP() << "Xvfb or xdotool not available";
    testsupport::TempDir temp;
    const testsupport::ScopedEnvironment state("XDG_STATE_HOME", (temp / "state").string());
    const fs::path errors = temp / "stderr";
    testsupport::ChildProcess app;
    ASSERT_TRUE(app.start(
        {"/bin/sh", "-c", "exec \"$0\" --camera scene 2>\"$1\"", PRISEL_BINARY, errors.string()}));
    ASSERT_TRUE(windowGeometry()) << "the window did not appear";
    xvfb.stop();
    EXPECT_EQ(app.wait(30), 1);
    EXPECT_NE(contents(errors).find("prisel: the connection to the display was lost\n"),
              std::string::npos)
        << contents(errors);
    const fs::path reports = temp / "state" / "prisel" / "crashes";
    EXPECT_TRUE(!fs::exists(reports) || fs::is_empty(reports)) << "a crash report was written";
}

TEST(DesktopWindow, TheAppRunsNativelyOnWestonHeadlessWithItsAppIdAndWholeOnTheOutput) {
    if (const char* reason = testsupport::nativeWaylandWindowSkipReason())
        GTEST_SKIP() << reason;
    testsupport::TempDir temp;
    testsupport::WestonServer weston;
    if (!testsupport::findProgram("weston-debug") || !weston.start({1366, 768, 2, true}))
        GTEST_SKIP() << "weston, weston-debug or the test seat module not available";
    const fs::path err = temp / "stderr.txt";
    testsupport::ChildProcess app;
    ASSERT_TRUE(app.start(
        {"/bin/sh", "-c",
         std::string("exec '") + PRISEL_BINARY + "' --camera scene 2>'" + err.string() + "'"}));
    // The compositor's own account of its windows: the app's, with its app id, and where.
    static const std::regex window(
        R"(top-level window 'Prisel' of )" PRISEL_DESKTOP_ID
        R"([^\n]*\n\s*position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\))");
    std::smatch found;
    std::string graph;
    for (int i = 0; i < 600; ++i) {
        graph = testsupport::runProgram({"weston-debug", "scene-graph"}, 10).output;
        if (std::regex_search(graph, found, window))
            break;
        ::poll(nullptr, 0, 100);
    }
    ASSERT_FALSE(found.empty()) << graph;
    EXPECT_GE(std::stoi(found[1]), 0);
    EXPECT_GE(std::stoi(found[2]), 0);
    EXPECT_LE(std::stoi(found[3]), 1366);
    EXPECT_LE(std::stoi(found[4]), 768);
    app.stop();
    EXPECT_EQ(contents(err), "") << "no fallback, no complaint";
}
