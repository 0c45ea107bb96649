// The main of every test program. The tests run with HOME and the XDG base folders in a fresh
// temporary folder, removed at the end, so that no test reads or writes the user's real files
// (settings, caches, crash reports, pictures). Processes the tests start (death tests, the
// program under test) inherit the folder and keep it rather than making their own. The texts
// are the English source texts whatever language the person running the tests uses; a test
// that wants another language sets it up itself (tests/support/ScopedLanguage.h).

#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

constexpr const char* markerVariable = "TESTSUPPORT_PRIVATE_HOME";

bool alreadyPrivate() {
    const char* marker = std::getenv(markerVariable);
    const char* home = std::getenv("HOME");
    return marker && home && std::string(marker) == home;
}

void pointUserFoldersAt(const std::filesystem::path& home) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / ".local" / "state").c_str(), 1);
    ::setenv(markerVariable, home.c_str(), 1);
}

} // namespace

int main(int argc, char** argv) {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
        ::unsetenv(name);
    std::optional<testsupport::TempDir> home;
    if (!alreadyPrivate()) {
        home.emplace();
        pointUserFoldersAt(home->path());
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
