/*
 * Checks that localized() turns the cancel, done and ok keys into button titles in the language
 * that LANG names. With no LANG, or with a language that has no translations, it gives the English
 * titles. A key it does not know, including the empty one, comes back unchanged.
 */
#include "camera-library/Localization.h"
#include "tests/support/ScopedLanguage.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

TEST(Localization, GivesTheButtonTitlesOfTheKeysInTheUsersLanguage) {
    struct Case {
        std::map<std::string, std::string> environment;
        const char* cancel;
        const char* done;
        const char* ok;
    };
    const Case cases[] = {
        {{}, "Cancel", "Done", "OK"},
        {{{"LANG", "de_DE.UTF-8"}}, "Abbrechen", "Fertig", "OK"},
        {{{"LANG", "fr_FR.UTF-8"}}, "Annuler", "Terminé", "OK"},
        {{{"LANG", "ja_JP.UTF-8"}}, "Cancel", "Done", "OK"},
    };
    // Each ScopedLanguage lasts one pass of the loop, so every case starts from its own
    // environment rather than the one the previous case set.
    for (const Case& c : cases) {
        const testsupport::ScopedLanguage language(c.environment);
        const std::string where = c.environment.empty() ? "no locale" : c.environment.at("LANG");
        EXPECT_EQ(camlib::localized("cancel"), c.cancel) << where;
        EXPECT_EQ(camlib::localized("done"), c.done) << where;
        EXPECT_EQ(camlib::localized("ok"), c.ok) << where;
    }
}

TEST(Localization, GivesAnUnknownKeyBack) {
    const testsupport::ScopedLanguage german("LANG", "de_DE.UTF-8");
    EXPECT_EQ(camlib::localized("no.such.key"), "no.such.key");
    EXPECT_EQ(camlib::localized(""), "");
}

} // namespace
