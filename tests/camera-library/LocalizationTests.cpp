#include "camera-library/Localization.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

camlib::EnvironmentLookup table(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto found = values.find(std::string(name));
        if (found == values.end())
            return std::nullopt;
        return found->second;
    };
}

TEST(Localization, PicksTheLanguagesFromTheLocaleVariablesInGettextOrder) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> environment;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"nothing set means English", {}, {}},
        {"LANG alone", {{"LANG", "de_DE.UTF-8"}}, {"de_DE"}},
        {"LC_MESSAGES beats LANG", {{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR"}}, {"fr_FR"}},
        {"LC_ALL beats both",
         {{"LANG", "de_DE"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "en_GB.UTF-8"}},
         {"en_GB"}},
        {"an empty LC_ALL is skipped", {{"LC_ALL", ""}, {"LANG", "fr_CA.UTF-8"}}, {"fr_CA"}},
        {"LANGUAGE comes first",
         {{"LANGUAGE", "fr:de"}, {"LANG", "en_US.UTF-8"}},
         {"fr", "de", "en_US"}},
        {"LANGUAGE is ignored under the C locale", {{"LANGUAGE", "de"}, {"LANG", "C.UTF-8"}}, {}},
        {"modifiers are dropped", {{"LANG", "de_AT@euro"}}, {"de_AT"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(camlib::preferredLanguages(table(c.environment)), c.expected) << c.what;
}

TEST(Localization, GivesTheTextOfTheFirstKnownLanguageElseEnglish) {
    struct Case {
        std::vector<std::string> languages;
        const char* cancel;
        const char* done;
    };
    const std::vector<Case> cases = {
        {{}, "Cancel", "Done"},
        {{"de"}, "Abbrechen", "Fertig"},
        {{"de_CH"}, "Abbrechen", "Fertig"},
        {{"fr_FR"}, "Annuler", "Terminé"},
        {{"pt_BR", "fr"}, "Annuler", "Terminé"},
        {{"ja_JP"}, "Cancel", "Done"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(camlib::localized("cancel", c.languages), c.cancel);
        EXPECT_EQ(camlib::localized("done", c.languages), c.done);
    }
}

TEST(Localization, GivesAnUnknownKeyBack) {
    EXPECT_EQ(camlib::localized("no.such.key", {"de"}), "no.such.key");
    EXPECT_EQ(camlib::localized("", {}), "");
}

TEST(Localization, EveryAlertTextNamesWhatItIsAboutInEachLanguage) {
    for (const char* language : {"en", "de", "fr"}) {
        const std::string camera = camlib::substitute(
            camlib::localized("camera.alert.refused", {language}), {{"device", "/dev/video7"}});
        EXPECT_NE(camera.find("/dev/video7"), std::string::npos) << language;
        EXPECT_NE(camera.find("video"), std::string::npos) << language;
        EXPECT_EQ(camera.find('{'), std::string::npos) << language;
        const std::string library = camlib::substitute(
            camlib::localized("library.alert.refused", {language}), {{"folder", "/home/a/Bilder"}});
        EXPECT_NE(library.find("/home/a/Bilder"), std::string::npos) << language;
        EXPECT_EQ(library.find('{'), std::string::npos) << language;
    }
}

TEST(Localization, SubstituteReplacesEveryPlaceholderAndLeavesOtherBraces) {
    EXPECT_EQ(camlib::substitute("{a} and {a} but {b} {c}", {{"a", "{a}x"}, {"b", ""}}),
              "{a}x and {a}x but  {c}");
}

} // namespace
