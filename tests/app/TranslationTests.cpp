// The app's texts in the user's language: the catalogues the build compiles from po/, chosen
// from the language variables as the C library chooses them, on the capture screen.

#include "app/AppDelegate.h"
#include "camera-library/CameraImpl.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/io/Translation.h"
#include "kit/photos/PhotoLibrary.h"
#include "kit/platform/OffscreenBackend.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/Button.h"
#include "kit/ui/ButtonAppearance.h"
#include "kit/ui/ViewAppearance.h"
#include "kit/ui/Window.h"
#include "tests/support/ScopedLanguage.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// The message ids of a gettext template, with C escapes undone.
std::vector<std::string> templateMessages(const std::filesystem::path& pot) {
    // Reads the .pot line by line. A `msgid` line starts an id, quoted lines after it are
    // appended, and any other line, such as msgstr or a comment, ends it.
    std::ifstream in(pot);
    std::vector<std::string> ids;
    std::string line;
    std::string* current = nullptr;
    const auto unquote = [](const std::string& quoted) {
        std::string text;
        for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
            // A backslash just before the closing quote is copied as it is, since no escaped
            // character follows inside the quotes.
            if (quoted[i] == '\\' && i + 2 < quoted.size()) {
                const char next = quoted[++i];
                text += next == 'n' ? '\n' : next == 't' ? '\t' : next;
            } else {
                text += quoted[i];
            }
        }
        return text;
    };
    while (std::getline(in, line)) {
        if (line.starts_with("msgid ")) {
            ids.push_back(unquote(line.substr(6)));
            current = &ids.back();
        } else if (line.starts_with("\"") && current) {
            *current += unquote(line);
        } else {
            // Continuation lines after a msgstr are thus never appended, which keeps the header's
            // msgid empty.
            current = nullptr;
        }
    }
    // Removes the header's empty id, along with any other empty one.
    std::erase(ids, std::string());
    return ids;
}

std::multiset<std::string> placeholders(const std::string& text) {
    // A placeholder is lower-case letters or digits in braces, such as {reason}. A multiset counts
    // repeats, so a translation that drops one of two equal placeholders still differs.
    static const std::regex placeholder(R"(\{[a-z0-9]+\})");
    std::multiset<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder);
         it != std::sregex_iterator(); ++it)
        found.insert(it->str());
    return found;
}

} // namespace

TEST(Translations, EveryTranslationKeepsThePlaceholdersOfItsText) {
    const auto ids = templateMessages(std::filesystem::path(PRISEL_SOURCE_DIR) / "po/prisel.pot");
    // More than 50 ids shows that the template was found and parsed.
    ASSERT_GT(ids.size(), 50u);
    for (const char* locale : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
        const testsupport::ScopedLanguage language("LANG", locale);
        int translated = 0;
        for (const std::string& id : ids) {
            const std::string text = kit::tr(id.c_str());
            EXPECT_EQ(placeholders(text), placeholders(id)) << locale << ": " << id;
            EXPECT_EQ(text.ends_with('\n'), id.ends_with('\n')) << locale << ": " << id;
            translated += text != id;
        }
        // Some texts read the same in every language ("OK"); most do not.
        EXPECT_GT(translated, static_cast<int>(ids.size()) * 9 / 10) << locale;
    }
}

TEST(Translations, TheLanguageFollowsTheVariablesAsTheCLibraryReadsThem) {
    struct Case {
        std::map<std::string, std::string> environment;
        const char* cancel;
    };
    // LC_ALL beats LC_MESSAGES, which beats LANG, and de_AT and de_CH fall back to the German
    // catalogue. LANGUAGE lists languages to try in order, skipping ones without a catalogue such
    // as ja. It is ignored when the locale is C or unset.
    const Case cases[] = {
        {{}, "Cancel"},
        {{{"LANG", "de_DE.UTF-8"}}, "Abbrechen"},
        {{{"LANG", "de_AT"}}, "Abbrechen"},
        {{{"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "Annuler"},
        {{{"LC_ALL", "de_CH.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, "Abbrechen"},
        {{{"LANGUAGE", "fr:de"}, {"LANG", "de_DE.UTF-8"}}, "Annuler"},
        {{{"LANGUAGE", "ja:de"}, {"LANG", "fr_FR.UTF-8"}}, "Abbrechen"},
        {{{"LANGUAGE", "de"}, {"LANG", "C"}}, "Cancel"},
        {{{"LANGUAGE", "de"}}, "Cancel"},
        {{{"LANG", "ja_JP.UTF-8"}}, "Cancel"},
    };
    for (const Case& c : cases) {
        const testsupport::ScopedLanguage language(c.environment);
        EXPECT_STREQ(kit::tr("Cancel"), c.cancel) << testing::PrintToString(c.environment);
        EXPECT_STREQ(kit::tr(""), "") << "the empty id is the catalogue's header, never a text";
    }
}

TEST(Translations, TheCaptureScreenAlertsInGermanUnderAGermanLocale) {
    testsupport::TempDir temp;
    // A pictures folder below a file can be neither read nor made, even by root.
    std::ofstream(temp.path() / "file") << "not a folder";
    // A pictures folder below a file makes photo access fail at launch, and the index goes to the
    // temporary folder.
    kit::PhotoLibrary::shared().setLibraryFolder(temp.path() / "file" / "Pictures");
    kit::PhotoLibrary::shared().setIndexPath(temp.path() / "index.sqlite");
    camlib::CameraImpl::setSourceChoice(camlib::SourceChoice::scene());
    const testsupport::ScopedLanguage german("LANG", "de_DE.UTF-8");
    {
        // Scoped so the window is gone before the shared photo library and the appearances are
        // reset below.
        kit::OffscreenBackend backend;
        auto delegate = std::make_shared<prisel::AppDelegate>();
        delegate->configureCrashReporting = [] {};
        ASSERT_TRUE(backend.launch(delegate));
        kit::ViewController* root = backend.window()->rootViewController().get();
        // Becoming active asks for photo access, which fails, and the alert follows.
        ASSERT_TRUE(kit::DispatchQueue::main().runUntil(
            [&] { return root->presentedViewController() != nullptr; }, std::chrono::seconds(30)));
        // Half a second more lets the alert settle before it is read.
        backend.advance(0.5);
        auto alert =
            std::dynamic_pointer_cast<kit::AlertController>(root->presentedViewController());
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->title(), "Kein Zugriff auf Ihre Bilder");
        EXPECT_EQ(
            alert->message(),
            "Prisel kann den Ordner " + (temp.path() / "file" / "Pictures").string() +
                " nicht lesen. Geben Sie Ihrem Benutzer Leserechte darauf (chmod u+rx \"" +
                (temp.path() / "file" / "Pictures").string() +
                "\") oder wählen Sie in ~/.config/user-dirs.dirs einen anderen Bilderordner.");
        ASSERT_EQ(alert->actions().size(), 1u);
        EXPECT_EQ(alert->actions().front().title, "OK");
    }
    // Restores the shared library folder and the appearances for tests that run after this one.
    kit::PhotoLibrary::shared().setLibraryFolder(std::nullopt);
    kit::View::appearance().reset();
    kit::Button::appearance().reset();
}
