// The program as a distribution installs it: the desktop entry and AppStream metadata pass
// their validators, and `cmake --install` into a fresh prefix gives a tree that runs.

#include "app/Identity.h"
#include "kit/image/ImageCodec.h"
#include "tests/support/Files.h"
#include "tests/support/Pixels.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The build tree's share/ already holds the generated desktop entry, metainfo and man page, so the
// first three tests read them there without installing anything.
const fs::path built = PRISEL_BUILD_DIR;
// One id names the desktop entry, the metainfo file, the icons and StartupWMClass, so every name
// below is built from it and the checks follow any change to the identity.
const std::string desktopId = prisel::identity().desktopId;

// Reads the whole file into a string. A missing file only yields an empty string, so the find
// checks that follow fail with the text shown instead of the test stopping.
std::string contents(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(Installation, TheDesktopEntryValidatesAndNamesTheWindowAndIcon) {
    const fs::path entry = built / "share/applications" / (desktopId + ".desktop");
    // A zero status alone is not enough: the next check also requires empty output, so any warning
    // or hint from the validator fails the test.
    const auto checked = testsupport::runProgram({"desktop-file-validate", entry.string()});
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.output, "") << "no warnings or hints";
    const std::string text = contents(entry);
    // Each key is matched with a newline on both sides, so it must start a line and its value must
    // end it exactly; a line such as Icon=<id>-symbolic would not match.
    EXPECT_NE(text.find("\nStartupWMClass=" + desktopId + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=" + desktopId + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=prisel\n"), std::string::npos) << text;
    // Only the start of the German Comment line is matched, because its translated text comes from
    // po/ and may change.
    EXPECT_NE(text.find("\nComment[de]="), std::string::npos) << "translated from po/";
    EXPECT_NE(text.find("\nX-Purism-FormFactor=Workstation;Mobile;\n"), std::string::npos)
        << "phone shells list the app";
}

TEST(Installation, TheAppStreamMetadataValidatesOffline) {
    const fs::path metainfo = built / "share/metainfo" / (desktopId + ".metainfo.xml");
    // --no-net keeps the validator from fetching the URLs in the metadata, so the check works
    // offline.
    const auto checked =
        testsupport::runProgram({"appstreamcli", "validate", "--no-net", metainfo.string()});
    EXPECT_EQ(checked.status, 0) << checked.output;
    const std::string text = contents(metainfo);
    // Each fragment is matched verbatim, so whitespace counts: the requires fragment fixes a
    // newline and four spaces of indentation before display_length.
    for (const std::string& part :
         {"<id>" + desktopId + "</id>",
          "<launchable type=\"desktop-id\">" + desktopId + ".desktop</launchable>",
          std::string("<content_rating type=\"oars-1.1\""),
          std::string("<release version=\"") + PRISEL_VERSION + "\"",
          std::string("/screenshots/pass-cyan.png</image>"), std::string("xml:lang=\"de\""),
          // a phone's screen, 360 points across, is enough, and touch is one of its controls
          std::string("<requires>\n    <display_length compare=\"ge\">360</display_length>"),
          std::string("<control>touch</control>")})
        EXPECT_NE(text.find(part), std::string::npos) << part;
}

TEST(Installation, TheManualPageComesFromTheHelp) {
    const std::string page = contents(built / "share/man/man1/prisel.1");
    for (const char* part : {".TH PRISEL \"1\"", "ENVIRONMENT", "PRISEL_SCALE", "FILES",
                             "settings.json", "prisel merge"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
}

TEST(Installation, AnInstalledTreeHasTheStandardLayoutAndRunsTheDemo) {
    testsupport::TempDir temp;
    const fs::path prefix = temp / "usr";
    // Installs the already configured build tree into a prefix under the temporary directory, so
    // the tree is fresh on every run.
    const auto installed = testsupport::runProgram(
        {CMAKE_COMMAND, "--install", built.string(), "--prefix", prefix.string()}, 300);
    // ASSERT rather than EXPECT: without a successful install there is no tree for the rest of the
    // test to look at.
    ASSERT_EQ(installed.status, 0) << installed.output;

    for (const fs::path& file :
         {fs::path("bin/prisel"), fs::path("share/prisel/colors.json"),
          fs::path("share/prisel/layouts/CameraViewController.json"),
          fs::path("share/prisel/images/FlashOn@2x.png"),
          fs::path("share/icons/hicolor/scalable/apps") / (desktopId + ".svg"),
          fs::path("share/applications") / (desktopId + ".desktop"),
          fs::path("share/metainfo") / (desktopId + ".metainfo.xml"),
          fs::path("share/man/man1/prisel.1"), fs::path("share/locale/de/LC_MESSAGES/prisel.mo"),
          fs::path("share/locale/fr/LC_MESSAGES/prisel.mo"),
          fs::path(PRISEL_INSTALLED_ALIGNMENT_MODULE)})
        EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    // Each hicolor size needs its own PNG named by the desktop id; for example, 48 checks
    // share/icons/hicolor/48x48/apps/<id>.png.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const std::string side = std::to_string(size);
        EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor" / (side + "x" + side) /
                                        "apps" / (desktopId + ".png")))
            << side;
    }
    // Only what the app loads (Plus marks an empty library): no canned test pictures.
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/prisel/images/Plus@2x.png"));
    for (const char* absent : {"image01.png", "image21.png", "image63.png"})
        EXPECT_FALSE(fs::exists(prefix / "share/prisel/images" / absent)) << absent;

    // Run from there alone: no resource variable pointing back at the build tree.
    const testsupport::ScopedEnvironment resources("PRISEL_RESOURCES", std::nullopt);
    const fs::path out = temp / "demo";
    const auto demo = testsupport::runProgram(
        {(prefix / "bin/prisel").string(), "demo", "--out", out.string()}, 120);
    ASSERT_EQ(demo.status, 0) << demo.output;
    // The demo's first output line is taken as the path of a saved picture. If the output has no
    // newline, find gives npos and substr keeps the whole output as the path.
    const std::string saved = demo.output.substr(0, demo.output.find('\n'));
    EXPECT_TRUE(fs::is_regular_file(saved)) << demo.output;
    EXPECT_TRUE(fs::is_regular_file(out / "pass-yellow-editor.png")) << demo.output;

    // The alignment module is found beside the installed program: plain passes have too little
    // detail to line up, which only the module itself can tell.
    const fs::path pass = temp / "plain.png";
    // A flat 64x48 mid-grey image is passed three times, so alignment finds no detail. That
    // message can only come from the loaded module, while "could not be loaded" would mean the
    // module was not found beside the program.
    testsupport::writeFile(pass,
                           kit::encodePng(testsupport::solidImage(64, 48, 0xff808080u)).value());
    const auto aligned = testsupport::runProgram(
        {(prefix / "bin/prisel").string(), "merge", "--align", pass.string(), pass.string(),
         pass.string(), "-o", (temp / "aligned.png").string()});
    EXPECT_EQ(aligned.status, 0) << aligned.output;
    EXPECT_NE(aligned.output.find("too little detail"), std::string::npos) << aligned.output;
    EXPECT_EQ(aligned.output.find("could not be loaded"), std::string::npos) << aligned.output;

    // The installed catalogues are the ones found.
    const testsupport::ScopedEnvironment german("LANG", "de_DE.UTF-8");
    const auto help = testsupport::runProgram({(prefix / "bin/prisel").string(), "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("Umgebung:"), std::string::npos) << help.output;
}
