/*
 * Checks three translation helpers against fixed inputs: the value languageForMissingLocale
 * derives from an injected environment lookup, how substitute fills named placeholders, and where
 * localeFolderBeside puts the locale folder.
 */
#include "kit/io/Translation.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

// Names missing from the map read as unset, which the cases keep apart from a variable set to the
// empty string.
kit::EnvironmentLookup table(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto found = values.find(std::string(name));
        if (found == values.end())
            return std::nullopt;
        return found->second;
    };
}

TEST(Translation, AMissingLocaleIsNamedInLanguageAsTheCLibraryWouldReadIt) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> environment;
        std::optional<std::string> language;
    };
    // The expected language is nullopt when nothing should be filled in: no variable set, LANGUAGE
    // already holding a list, or the winning variable being C or POSIX; otherwise it is the first
    // non-empty one of LC_ALL, LC_MESSAGES and LANG.
    const Case cases[] = {
        {"nothing set means the source texts", {}, std::nullopt},
        {"LANG alone", {{"LANG", "de_DE.UTF-8"}}, "de_DE.UTF-8"},
        {"LC_MESSAGES before LANG", {{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR"}}, "fr_FR"},
        {"LC_ALL before both",
         {{"LANG", "de_DE"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "en_GB.UTF-8"}},
         "en_GB.UTF-8"},
        {"an empty LC_ALL is passed over",
         {{"LC_ALL", ""}, {"LANG", "fr_CA.UTF-8"}},
         "fr_CA.UTF-8"},
        {"a LANGUAGE list is left as it is",
         {{"LANGUAGE", "fr:de"}, {"LANG", "en_US.UTF-8"}},
         std::nullopt},
        {"an empty LANGUAGE is filled in",
         {{"LANGUAGE", ""}, {"LANG", "de_AT.UTF-8@euro"}},
         "de_AT.UTF-8@euro"},
        {"C means the source texts", {{"LANG", "C"}}, std::nullopt},
        {"POSIX too, before a later variable",
         {{"LC_ALL", "POSIX"}, {"LANG", "de_DE"}},
         std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kit::languageForMissingLocale(table(c.environment)), c.language) << c.what;
}

TEST(Translation, SubstituteReplacesEveryPlaceholderAndLeavesOtherBraces) {
    // Replacement text is not scanned again, so "{a}x" stays as written, and "{c}" has no value
    // and is kept.
    EXPECT_EQ(kit::substitute("{a} and {a} but {b} {c}", {{"a", "{a}x"}, {"b", ""}}),
              "{a}x and {a}x but  {c}");
}

TEST(Translation, TheLocaleFolderLiesBesideTheResourceFolder) {
    // The resource folder's parent gets "locale" appended: "/usr/share/example" gives
    // "/usr/share/locale", a trailing slash changes nothing, and an empty path stays empty.
    EXPECT_EQ(kit::localeFolderBeside("/usr/share/example"), "/usr/share/locale");
    EXPECT_EQ(kit::localeFolderBeside("/opt/x/share/example/"), "/opt/x/share/locale");
    EXPECT_EQ(kit::localeFolderBeside(""), "");
}

} // namespace
