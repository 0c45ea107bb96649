/*
 * Checks how picturesFolder, cacheFolder and stateFolder find user folders from an injected
 * environment. Each case builds HOME and, where needed, an XDG variable in a map; for pictures it
 * also writes a user-dirs.dirs file into a fresh temporary folder. Results are absolute paths, or
 * nothing when HOME is unset or relative and no absolute XDG variable is given.
 */
#include "kit/io/UserDirectories.h"
#include "tests/support/EnvironmentTable.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::TempDir;
namespace fs = std::filesystem;

// Delegates to the shared helper, so these tests read variables from the map and never from the
// process environment.
kit::EnvironmentLookup table(std::map<std::string, std::string> values) {
    return testsupport::environmentTable(std::move(values));
}

TEST(UserDirs, PicturesFolderComesFromUserDirsWithHomeExpandedElsePictures) {
    struct Case {
        const char* what;
        std::string userDirs; // empty: no file
        bool configHome;      // the file lies under XDG_CONFIG_HOME rather than ~/.config
        fs::path expected;    // relative to HOME unless absolute
    };
    const std::vector<Case> cases = {
        {"no file", "", false, "Pictures"},
        {"$HOME form", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", false, "Bilder"},
        {"braced form", "XDG_PICTURES_DIR=\"${HOME}/Images/Photos\"\n", false, "Images/Photos"},
        {"XDG_CONFIG_HOME is used", "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n", true, "Fotos"},
        {"absolute path", "XDG_PICTURES_DIR=\"/srv/photos\"\n", false, "/srv/photos"},
        {"comments and other keys",
         "# XDG_PICTURES_DIR=\"$HOME/no\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n"
         "  XDG_PICTURES_DIR = \"$HOME/Yes\"  \n",
         false, "Yes"},
        {"the last assignment wins",
         "XDG_PICTURES_DIR=\"$HOME/First\"\nXDG_PICTURES_DIR=\"$HOME/Second\"\n", false, "Second"},
        {"escaped quote", "XDG_PICTURES_DIR=\"$HOME/My \\\"best\\\"\"\n", false, "My \"best\""},
        {"relative value is passed over", "XDG_PICTURES_DIR=\"Pics\"\n", false, "Pictures"},
        {"$HOME alone switches it off", "XDG_PICTURES_DIR=\"$HOME/\"\n", false, "Pictures"},
        {"unquoted value is passed over", "XDG_PICTURES_DIR=$HOME/Raw\n", false, "Pictures"},
    };
    // A fresh TempDir per case keeps one case's user-dirs.dirs from being read by the next.
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path home = dir / "home";
        const fs::path config = dir / "config";
        std::map<std::string, std::string> environment{{"HOME", home.string()}};
        if (c.configHome)
            environment["XDG_CONFIG_HOME"] = config.string();
        // An empty userDirs writes no file; otherwise it goes under XDG_CONFIG_HOME when that is
        // set and under HOME/.config when not.
        if (!c.userDirs.empty())
            testsupport::writeFile((c.configHome ? config : home / ".config") / "user-dirs.dirs",
                                   c.userDirs);
        const auto folder = kit::picturesFolder(table(environment));
        ASSERT_TRUE(folder) << c.what;
        // Relative expectations are joined to HOME, so "Bilder" becomes <temp>/home/Bilder, while
        // "/srv/photos" is compared as it stands.
        EXPECT_EQ(*folder, c.expected.is_absolute() ? c.expected : home / c.expected) << c.what;
    }
    // With HOME unset or relative there is no result at all, not even the Pictures fallback.
    EXPECT_FALSE(kit::picturesFolder(table({})));
    EXPECT_FALSE(kit::picturesFolder(table({{"HOME", "relative/home"}})));
}

TEST(UserDirs, CacheAndStateFoldersAreTheirXdgVariableWhenAbsoluteElseUnderHome) {
    struct Folder {
        std::optional<fs::path> (*lookup)(const kit::EnvironmentLookup&);
        std::string variable;
        fs::path underHome;
    };
    struct Case {
        std::map<std::string, std::string> environment; // "XDG" stands for the folder's variable
        std::optional<fs::path> expected;               // "~" stands for the folder under HOME
    };
    // Each entry pairs a lookup function with its variable and its fallback under HOME, so the one
    // case list below runs against both folders.
    const Folder folders[] = {{kit::cacheFolder, "XDG_CACHE_HOME", ".cache"},
                              {kit::stateFolder, "XDG_STATE_HOME", ".local/state"}};
    // A trailing slash in the variable is kept, a relative or empty variable falls back to HOME,
    // an absolute variable is used even without HOME, and with neither a usable HOME nor a
    // variable the result is nullopt.
    const std::vector<Case> cases = {
        {{{"HOME", "/home/u"}}, fs::path("~")},
        {{{"HOME", "/home/u"}, {"XDG", "/var/cache/u/"}}, fs::path("/var/cache/u/")},
        {{{"HOME", "/home/u"}, {"XDG", "relative"}}, fs::path("~")},
        {{{"HOME", "/home/u"}, {"XDG", ""}}, fs::path("~")},
        {{{"XDG", "/c"}}, fs::path("/c")},
        {{}, std::nullopt},
        {{{"HOME", "relative/home"}}, std::nullopt},
    };
    for (const Folder& folder : folders) {
        for (const Case& c : cases) {
            std::map<std::string, std::string> environment;
            for (const auto& [name, value] : c.environment)
                environment[name == "XDG" ? folder.variable : name] = value;
            std::optional<fs::path> expected = c.expected;
            // "~" becomes /home/u/.cache or /home/u/.local/state, depending on the folder.
            if (expected == fs::path("~"))
                expected = fs::path("/home/u") / folder.underHome;
            EXPECT_EQ(folder.lookup(table(environment)), expected)
                << folder.variable << ": " << (expected ? expected->string() : "none");
        }
    }
}

} // namespace
