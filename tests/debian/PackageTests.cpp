// The Debian package as a user gets it: unpacked into a throwaway root (dpkg -x), the program
// there runs its commands from the installed files alone, and the desktop entry and AppStream
// data it installs pass their validators. The package checked is PRISEL_DEB, else the one
// scripts/package leaves in build/package/; without either the tests are skipped and say so.

#include "kit/image/ImageCodec.h"
#include "tests/support/Files.h"
#include "tests/support/Pixels.h"
#include "tests/support/RunProgram.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The source tree is where the changelog is read and where build/package is searched.
const fs::path source = PRISEL_SOURCE_DIR;
const std::string desktopId = PRISEL_DESKTOP_ID;

// Reads a whole file into a string. A file that cannot be opened gives an empty string.
std::string contents(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The version of the newest entry of debian/changelog, without a Debian revision.
std::string changelogVersion() {
    // Without a multiline flag, ^ matches only at the start of the text, so only the first, newest
    // entry counts.
    const std::string text = contents(source / "debian/changelog");
    std::smatch match;
    // The capture runs from the opening parenthesis up to a ')' or whitespace. For "prisel
    // (1.2.0-1) unstable" it captures "1.2.0-1", and the cut at the last '-' leaves "1.2.0".
    if (!std::regex_search(text, match, std::regex(R"(^prisel \(([^)\s]+)\) )")))
        return "(no entry in debian/changelog)";
    const std::string version = match[1];
    // A version without '-' is kept whole, because rfind returns npos and substr(0, npos) takes
    // everything.
    return version.substr(0, version.rfind('-'));
}

// The package to check: PRISEL_DEB when set (which must then exist), else
// build/package/prisel_<version>_<arch>.deb when scripts/package made one.
struct PackageChoice {
    std::optional<fs::path> file;
    std::string problem; // why there is none
};

// PRISEL_DEB wins even when it names nothing, and SetUp then fails on it. Otherwise the first
// matching name in directory order is used, and the architecture part is not checked.
PackageChoice choosePackage() {
    if (const char* named = std::getenv("PRISEL_DEB"))
        return {fs::path(named), ""};
    const fs::path folder = source / "build/package";
    const std::string prefix = std::string("prisel_") + PRISEL_VERSION + "_";
    std::error_code error;
    // With an error_code, a missing build/package yields no entries instead of throwing.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".deb"))
            return {entry.path(), ""};
    }
    return {std::nullopt, "no package of version " PRISEL_VERSION " in " + folder.string() +
                              ": scripts/package builds one and runs these tests with it, or "
                              "set PRISEL_DEB to a prisel .deb"};
}

class InstalledPackage : public ::testing::Test {
  protected:
    // The package is unpacked fresh into a temporary root for each test, with 120 seconds allowed.
    void SetUp() override {
        const PackageChoice choice = choosePackage();
        // A skip in SetUp also skips the test body, so no test here runs without a package.
        if (!choice.file)
            GTEST_SKIP() << choice.problem;
        deb = *choice.file;
        ASSERT_TRUE(fs::is_regular_file(deb)) << "PRISEL_DEB names no file: " << deb;
        std::cout << "checking " << deb.string() << "\n";
        const auto unpacked =
            testsupport::runProgram({"dpkg-deb", "-x", deb.string(), root.string()}, 120);
        ASSERT_EQ(unpacked.status, 0) << unpacked.output;
    }

    // A field of the package's control data, as dpkg-deb shows it.
    std::string field(const std::string& name) const {
        // Trailing newlines are stripped so the value can be compared with plain strings.
        auto shown = testsupport::runProgram({"dpkg-deb", "--field", deb.string(), name});
        EXPECT_EQ(shown.status, 0) << shown.output;
        while (!shown.output.empty() && shown.output.back() == '\n')
            shown.output.pop_back();
        return shown.output;
    }

    // The unpacked binary is put in front of the arguments, and a run gets 60 seconds unless told
    // otherwise.
    testsupport::ProgramRun prisel(std::vector<std::string> arguments, double seconds = 60) const {
        arguments.insert(arguments.begin(), (root / "usr/bin/prisel").string());
        return testsupport::runProgram(std::move(arguments), seconds);
    }

    fs::path deb;
    // temp must be declared before root, because root is initialised from it.
    testsupport::TempDir temp;
    fs::path root = temp / "root";
    // The installed program finds everything relative to itself.
    testsupport::ScopedEnvironment resources{"PRISEL_RESOURCES", std::nullopt};
};

} // namespace

TEST(Packaging, TheChangelogCarriesTheVersionTheProgramReports) {
    EXPECT_EQ(changelogVersion(), PRISEL_VERSION);
    const auto reported = testsupport::runProgram({PRISEL_BINARY, "--version"});
    EXPECT_EQ(reported.status, 0);
    EXPECT_EQ(reported.output, "prisel " + changelogVersion() + "\n");
}

// The program prints its version without a Debian revision, so this passes only when the control
// Version carries none either.
TEST_F(InstalledPackage, HoldsTheProgramItsAlignmentModuleAndTranslationsUnderUsr) {
    EXPECT_EQ(field("Package"), "prisel");
    const auto version = prisel({"--version"});
    EXPECT_EQ(version.status, 0) << version.output;
    EXPECT_EQ(version.output, "prisel " + field("Version") + "\n");

    // Dependencies come from the libraries the program and the module link.
    const std::string depends = field("Depends");
    // The check is a substring search, so any package name that contains these strings satisfies
    // it.
    for (const char* library : {"libc6", "libsdl2-2.0-0", "libcairo2", "libpipewire-0.3-0",
                                "libopencv-imgproc", "libopencv-features2d"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;

    // Each file must exist as a regular file below the unpacked root.
    for (const fs::path& file :
         {fs::path("usr/bin/prisel"), fs::path("usr/share/prisel/colors.json"),
          fs::path("usr/share/prisel/layouts/CameraViewController.json"),
          fs::path("usr/share/prisel/images/Plus@3x.png"),
          fs::path("usr/share/locale/de/LC_MESSAGES/prisel.mo"),
          fs::path("usr/share/locale/fr/LC_MESSAGES/prisel.mo"),
          fs::path("usr/share/man/man1/prisel.1.gz"), fs::path("usr/share/doc/prisel/copyright"),
          fs::path("usr/share/icons/hicolor/scalable/apps") / (desktopId + ".svg"),
          fs::path("usr/share/icons/hicolor/48x48/apps") / (desktopId + ".png")})
        EXPECT_TRUE(fs::is_regular_file(root / file)) << file;
    // The alignment module lies in the architecture's library folder, in a folder of its own.
    std::vector<fs::path> modules;
    // The search collects paths relative to usr/lib so their first component can be examined.
    for (const auto& file : fs::recursive_directory_iterator(root / "usr/lib"))
        if (file.path().filename() == "libprisel-align.so")
            modules.push_back(file.path().lexically_relative(root / "usr/lib"));
    // Exactly one copy must be installed. The next checks expect a path like
    // x86_64-linux-gnu/prisel/libprisel-align.so.
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ(modules[0].parent_path().filename(), "prisel") << modules[0];
    EXPECT_NE(modules[0].begin()->string().find("-linux-"), std::string::npos) << modules[0];

    // Every top-level entry of the root must be usr.
    for (const auto& top : fs::directory_iterator(root))
        EXPECT_EQ(top.path().filename(), "usr") << "only /usr is written";
}

// Three solid 16 x 12 passes go in. The merged pixel must take 200 from the first pass's red, 90
// from the second's green and 60 from the third's blue.
TEST_F(InstalledPackage, TheInstalledProgramMergesRunsTheDemoAndLoadsItsModule) {
    const testsupport::TempDir work;
    const std::uint32_t colours[] = {testsupport::rgb(200, 10, 20), testsupport::rgb(30, 90, 40),
                                     testsupport::rgb(70, 80, 60)};
    std::vector<std::string> passes;
    for (const std::uint32_t colour : colours) {
        // The name is built before push_back, which gives pass0.png, pass1.png and pass2.png.
        passes.push_back((work / ("pass" + std::to_string(passes.size()) + ".png")).string());
        testsupport::writeFile(passes.back(),
                               kit::encodePng(testsupport::solidImage(16, 12, colour)).value());
    }
    const fs::path merged = work / "merged.png";
    const auto merge = prisel({"merge", passes[0], passes[1], passes[2], "-o", merged.string()});
    ASSERT_EQ(merge.status, 0) << merge.output;
    const auto image = kit::decodeImageFile(merged);
    ASSERT_TRUE(image.ok()) << image.error().message;
    EXPECT_EQ(image.value().pixel(5, 5), testsupport::rgb(200, 90, 60))
        << "red of the first pass, green of the second, blue of the third";

    // Plain passes have too little detail to line up, which only the module itself can tell.
    const auto aligned = prisel({"merge", "--align", passes[0], passes[1], passes[2], "-o",
                                 (work / "aligned.png").string()});
    // The module reporting too little detail, with an exit status of 0, shows that it was loaded.
    EXPECT_EQ(aligned.status, 0) << aligned.output;
    EXPECT_NE(aligned.output.find("too little detail"), std::string::npos) << aligned.output;

    const fs::path out = work / "demo";
    const auto demo = prisel({"demo", "--out", out.string()}, 120);
    ASSERT_EQ(demo.status, 0) << demo.output;
    // The demo's first line of output is taken as the path of the file it saved.
    const std::string saved = demo.output.substr(0, demo.output.find('\n'));
    EXPECT_TRUE(fs::is_regular_file(saved)) << demo.output;
    EXPECT_TRUE(fs::is_regular_file(out / "pass-yellow-editor.png")) << demo.output;
}

TEST_F(InstalledPackage, TheDesktopEntryAndAppStreamDataValidateAndDeclareThePhone) {
    const fs::path entry = root / "usr/share/applications" / (desktopId + ".desktop");
    // Passing validation is not enough: the validator must print nothing at all.
    const auto entryChecked = testsupport::runProgram({"desktop-file-validate", entry.string()});
    EXPECT_EQ(entryChecked.status, 0) << entryChecked.output;
    EXPECT_EQ(entryChecked.output, "") << "no warnings or hints";
    // The newlines on both sides make this match a whole line of the entry.
    EXPECT_NE(contents(entry).find("\nX-Purism-FormFactor=Workstation;Mobile;\n"),
              std::string::npos);

    const fs::path metainfo = root / "usr/share/metainfo" / (desktopId + ".metainfo.xml");
    const auto metainfoChecked =
        testsupport::runProgram({"appstreamcli", "validate", "--no-net", metainfo.string()});
    EXPECT_EQ(metainfoChecked.status, 0) << metainfoChecked.output;
    const std::string text = contents(metainfo);
    // [\s\S]* spans newlines, which . does not, so the element may sit anywhere inside requires.
    const std::regex smallestScreen(
        R"(<requires>[\s\S]*<display_length compare="ge">360</display_length>[\s\S]*</requires>)");
    EXPECT_TRUE(std::regex_search(text, smallestScreen)) << text;
    EXPECT_NE(text.find("<control>touch</control>"), std::string::npos) << text;
}
