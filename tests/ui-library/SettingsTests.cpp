/*
 * Exercises the settings stack from the JSON file up to the screen. SettingsStore reads, validates
 * and saves the file, while Config::shared fronts the shared store and notifies StyleUpdatable
 * observers of theme changes. SettingPresenterImpl turns a SettingModel into rows and steps values
 * on selection, and SettingModelImpl passes those changes through to Config. SettingViewController
 * is driven through a uitest::Stage with taps, keys and snapshots. Tests that edit the file by
 * hand call SettingsStore::reloadShared afterwards so the shared store sees the new contents, and
 * uitest::PrivateHome gives each test its own settings file.
 */
#include "kit/io/FileIO.h"
#include "kit/ui/Button.h"
#include "kit/ui/KeyEvent.h"
#include "kit/ui/Label.h"
#include "kit/ui/NavigationController.h"
#include "tests/support/Files.h"
#include "tests/ui-library/UiLibraryTestSupport.h"
#include "ui-library/Config.h"
#include "ui-library/Palette.h"
#include "ui-library/SettingModelImpl.h"
#include "ui-library/SettingPresenterImpl.h"
#include "ui-library/SettingViewController.h"
#include "ui-library/SettingsStore.h"
#include "ui-library/StyleUpdatable.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

using namespace uilib;
namespace fs = std::filesystem;
using RowKind = SettingPresenter::RowKind;

namespace {

// Returns the whole file as one string; the tests use it to feed nlohmann::json::parse and to
// compare bytes before and after a store runs.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A model kept in memory.
class FakeSettingModel final : public SettingModel {
  public:
    // These starting values match the store's defaults, which is why the presenter test expects
    // "Dark", "JPEG" and "Off" on a fresh model.
    bool dark = true;
    SaveFormat format = SaveFormat::jpeg;
    int delay = 0;
    double interval = 0;
    bool ghost = false;
    bool align = false;
    bool isDarkTheme() const override { return dark; }
    void setDarkTheme(bool value) override { dark = value; }
    SaveFormat saveFormat() const override { return format; }
    void setSaveFormat(SaveFormat value) override { format = value; }
    int startDelay() const override { return delay; }
    void setStartDelay(int value) override { delay = value; }
    double captureInterval() const override { return interval; }
    void setCaptureInterval(double value) override { interval = value; }
    bool ghostOverlay() const override { return ghost; }
    void setGhostOverlay(bool value) override { ghost = value; }
    bool alignPasses() const override { return align; }
    void setAlignPasses(bool value) override { align = value; }
    // The folder and version are fixed so the presenter test can expect them verbatim in the two
    // rows that cannot be selected.
    fs::path saveFolder() const override { return "/pictures/Prisel"; }
    std::string version() const override { return "9.8.7"; }
};

// Counts its refreshes.
class CountingScreen final : public StyleUpdatable {
  public:
    // Each observeAndUpdateStyle call refreshes once at once, and each later theme change adds one
    // more; the tests count on both.
    int refreshes = 0;
    void updateStyle() override { ++refreshes; }
};

} // namespace

// The settings file sits in a folder that does not exist yet, so this is the first-run case.
TEST(SettingsStore, MissingFileGivesDefaultsQuietlyAndWritesNothing) {
    testsupport::TempDir dir;
    std::ostringstream warnings;
    SettingsStore store(dir / "prisel" / "settings.json", warnings);
    EXPECT_TRUE(store.isDarkTheme());
    EXPECT_EQ(store.saveFormat(), SaveFormat::jpeg);
    EXPECT_EQ(warnings.str(), "");
    // Reading defaults must not create the folder; only a change is written.
    EXPECT_FALSE(fs::exists(dir / "prisel"));
}

// The first store lives in its own scope, so its work is done before the file is parsed and
// reopened.
TEST(SettingsStore, ChangesPersistAcrossStores) {
    testsupport::TempDir dir;
    const fs::path file = dir / "prisel" / "settings.json";
    std::ostringstream warnings;
    {
        SettingsStore store(file, warnings);
        ASSERT_TRUE(store.setDarkTheme(false).ok());
        ASSERT_TRUE(store.setSaveFormat(SaveFormat::png).ok());
    }
    // The file is plain JSON: darkTheme is a boolean and saveFormat is the lower-case text "png".
    const auto json = nlohmann::json::parse(readText(file));
    EXPECT_EQ(json["darkTheme"], false);
    EXPECT_EQ(json["saveFormat"], "png");
    SettingsStore again(file, warnings);
    EXPECT_FALSE(again.isDarkTheme());
    EXPECT_EQ(again.saveFormat(), SaveFormat::png);
    EXPECT_EQ(warnings.str(), "");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1);
}

// Each case damages the file in one way and names the text the refusal message must contain. The
// store must then fall back to defaults, warn exactly once and refuse every change, so that a bad
// file is left for the user to repair.
TEST(SettingsStore, AFileThatCannotBeReadGivesDefaultsWithOneWarningAndIsNeverOverwritten) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    // Builds a case maker that writes the given text as the whole file.
    const auto text = [](const char* contents) {
        return [contents](const fs::path& file) { testsupport::writeFile(file, contents); };
    };
    // The cases cover text that is not JSON, JSON that is not an object, wrong types, values
    // outside the offered sets (delay 5, interval 0.25 or -1), a folder in the file's place and a
    // file over the size limit.
    const Case cases[] = {
        {"not json", text("not json at all"), "not a settings file"},
        {"an array", text("[true, \"png\"]"), "not a settings file"},
        {"a wrong theme", text("{\"darkTheme\": \"no\", \"saveFormat\": \"png\"}"), "darkTheme"},
        {"a wrong format", text("{\"darkTheme\": false, \"saveFormat\": \"gif\"}"), "saveFormat"},
        {"cut short", text("{\"darkTheme\": false"), "not a settings file"},
        {"a number for a flag", text("{\"alignPasses\": 1}"), "alignPasses"},
        {"a text for a flag", text("{\"ghostOverlay\": \"yes\"}"), "ghostOverlay"},
        {"a delay not offered", text("{\"startDelay\": 5}"), "startDelay"},
        {"a delay as text", text("{\"startDelay\": \"3\"}"), "startDelay"},
        {"an interval not offered", text("{\"captureInterval\": 0.25}"), "captureInterval"},
        {"a negative interval", text("{\"captureInterval\": -1}"), "captureInterval"},
        {"a folder", [](const fs::path& file) { fs::create_directories(file / "inside"); },
         "not a regular file"},
        {"too large",
         [](const fs::path& file) {
             // The padding is 2 << 20 = 2,097,152 characters, so the store's size limit lies below
             // that.
             testsupport::writeFile(file, "{\"darkTheme\": false, \"pad\": \"" +
                                              std::string(2 << 20, 'x') + "\"}");
         },
         "larger than the limit"},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        const fs::path file = dir / "settings.json";
        c.make(file);
        // The original bytes are kept so a rewrite can be caught later; the folder case has none.
        const auto before = fs::is_regular_file(file) ? readText(file) : std::string();
        std::ostringstream warnings;
        SettingsStore store(file, warnings);
        EXPECT_TRUE(store.isDarkTheme()) << c.name;
        EXPECT_EQ(store.saveFormat(), SaveFormat::jpeg) << c.name;
        const std::string warning = warnings.str();
        // One line containing "warning" is written per unreadable file, not one per setting or per
        // later refusal.
        EXPECT_NE(warning.find("warning"), std::string::npos) << c.name;
        EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << c.name;
        // Setting a value it already has is no change; a change is refused, saying why.
        ASSERT_TRUE(store.setDarkTheme(true).ok());
        const auto refused = store.setSaveFormat(SaveFormat::png);
        ASSERT_FALSE(refused.ok()) << c.name;
        EXPECT_NE(refused.error().message.find(c.reason), std::string::npos)
            << c.name << ": " << refused.error().message;
        // changeRefusal keeps the same message the refused call returned, so a screen can show it
        // later.
        EXPECT_EQ(store.changeRefusal(), refused.error().message);
        EXPECT_FALSE(store.setDarkTheme(false).ok()) << c.name;
        EXPECT_EQ(store.saveFormat(), SaveFormat::jpeg) << c.name;
        EXPECT_TRUE(store.isDarkTheme()) << c.name;
        // The damaged file must stay byte for byte as it was, or the folder must still be there.
        if (fs::is_regular_file(file))
            EXPECT_EQ(readText(file), before) << c.name << ": overwritten";
        else
            EXPECT_TRUE(fs::is_directory(file / "inside")) << c.name;
    }
}

// The four capture settings default to off or zero, are saved under their own keys and accept only
// offered values.
TEST(SettingsStore, CaptureToolsDefaultOffPersistAndRefuseValuesNotOffered) {
    testsupport::TempDir dir;
    const fs::path file = dir / "settings.json";
    std::ostringstream warnings;
    {
        SettingsStore store(file, warnings);
        EXPECT_FALSE(store.alignPasses());
        EXPECT_FALSE(store.ghostOverlay());
        EXPECT_EQ(store.startDelay(), 0);
        EXPECT_EQ(store.captureInterval(), 0);
        ASSERT_TRUE(store.setAlignPasses(true).ok());
        ASSERT_TRUE(store.setGhostOverlay(true).ok());
        ASSERT_TRUE(store.setStartDelay(10).ok());
        ASSERT_TRUE(store.setCaptureInterval(0.5).ok());
        // 4 and 1.5 are not among the offered steps (the presenter test shows delays 0, 3, 10 and
        // intervals 0, 0.5, 1, 2), so both are refused.
        EXPECT_FALSE(store.setStartDelay(4).ok());
        EXPECT_FALSE(store.setCaptureInterval(1.5).ok());
        EXPECT_EQ(store.startDelay(), 10) << "a refused value changes nothing";
        EXPECT_EQ(store.captureInterval(), 0.5);
    }
    const auto json = nlohmann::json::parse(readText(file));
    EXPECT_EQ(json["alignPasses"], true);
    EXPECT_EQ(json["ghostOverlay"], true);
    EXPECT_EQ(json["startDelay"], 10);
    EXPECT_EQ(json["captureInterval"], 0.5);
    SettingsStore again(file, warnings);
    EXPECT_TRUE(again.alignPasses());
    EXPECT_TRUE(again.ghostOverlay());
    EXPECT_EQ(again.startDelay(), 10);
    EXPECT_EQ(again.captureInterval(), 0.5);
    EXPECT_EQ(warnings.str(), "");

    // A file written by hand with whole numbers reads the same.
    testsupport::writeFile(file, R"({"startDelay": 3.0, "captureInterval": 2})");
    SettingsStore byHand(file, warnings);
    EXPECT_EQ(byHand.startDelay(), 3);
    EXPECT_EQ(byHand.captureInterval(), 2);
    EXPECT_FALSE(byHand.alignPasses());
    EXPECT_EQ(warnings.str(), "");
}

// A regular file named blocker stands where the settings folder must go, so every save fails.
TEST(SettingsStore, AFileThatCannotBeWrittenKeepsTheValueForThisRunAndSaysWhy) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "blocker", "x");
    std::ostringstream warnings;
    SettingsStore store(dir / "blocker" / "settings.json", warnings);
    const auto result = store.setDarkTheme(false);
    EXPECT_FALSE(result.ok());
    // The value still changes in memory for this run even though the save failed.
    EXPECT_FALSE(store.isDarkTheme());
    EXPECT_NE(warnings.str().find("cannot save settings"), std::string::npos);
    // saveFailure holds the same message the failed setter returned.
    ASSERT_TRUE(store.saveFailure());
    EXPECT_EQ(*store.saveFailure(), result.error().message);
}

// A settings path that is a symbolic link must be written through, not replaced. The change lands
// in the file the link chain ends at.
TEST(SettingsStore, ASettingsFileThatIsASymbolicLinkStaysOneAndItsTargetGetsTheChange) {
    struct Case {
        const char* what;
        // Makes the link `file` (in its folder, which exists) and returns the file it ends at.
        std::function<fs::path(const fs::path& file, const fs::path& elsewhere)> link;
    };
    // The cases are a relative link (resolved from the link's folder), an absolute link to a
    // relative link, and a link to a file not yet written.
    const Case cases[] = {
        {"relative link",
         [](const fs::path& file, const fs::path& elsewhere) {
             testsupport::writeFile(elsewhere / "settings.json", "{\"startDelay\": 3}");
             fs::create_symlink(fs::relative(elsewhere / "settings.json", file.parent_path()),
                                file);
             return elsewhere / "settings.json";
         }},
        {"absolute link to a link",
         [](const fs::path& file, const fs::path& elsewhere) {
             testsupport::writeFile(elsewhere / "real.json", "{\"startDelay\": 3}");
             fs::create_symlink("real.json", elsewhere / "middle.json");
             fs::create_symlink(elsewhere / "middle.json", file);
             return elsewhere / "real.json";
         }},
        {"link whose target is not there yet",
         [](const fs::path& file, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere / "settings.json", file);
             return elsewhere / "settings.json";
         }},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        const fs::path file = dir / "config" / "prisel" / "settings.json";
        const fs::path elsewhere = dir / "dotfiles";
        fs::create_directories(file.parent_path());
        fs::create_directories(elsewhere);
        // The returned path is where the saved JSON must appear.
        const fs::path target = c.link(file, elsewhere);
        std::ostringstream warnings;
        {
            SettingsStore store(file, warnings);
            ASSERT_TRUE(store.setDarkTheme(false).ok()) << c.what;
            EXPECT_FALSE(store.saveFailure()) << c.what;
        }
        // Only the link sits in the settings folder afterwards: no temporary file and no regular
        // file in the link's place.
        EXPECT_TRUE(fs::is_symlink(file)) << c.what << ": the link is kept";
        const auto json = nlohmann::json::parse(readText(target));
        EXPECT_EQ(json["darkTheme"], false) << c.what;
        SettingsStore again(file, warnings);
        EXPECT_FALSE(again.isDarkTheme()) << c.what;
        EXPECT_EQ(warnings.str(), "") << c.what;
        EXPECT_EQ(
            std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
            << c.what << ": nothing but the link in the settings folder";
    }
    // The starting value the link's target held is read through the link, and kept.
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "real.json", "{\"startDelay\": 3}");
    fs::create_symlink(dir / "real.json", dir / "settings.json");
    std::ostringstream warnings;
    SettingsStore store(dir / "settings.json", warnings);
    ASSERT_TRUE(store.setGhostOverlay(true).ok());
    const auto json = nlohmann::json::parse(readText(dir / "real.json"));
    EXPECT_EQ(json["startDelay"], 3);
    EXPECT_EQ(json["ghostOverlay"], true);
}

// After the file is written and the shared store is reloaded, Config reports its values, and the
// shared store's file is the private home's settings file.
TEST(Config, ThemeComesFromTheSettingsFileOfTheConfigHome) {
    uitest::PrivateHome home;
    testsupport::writeFile(home.settingsFile(), R"({"darkTheme": false, "saveFormat": "png"})");
    SettingsStore::reloadShared();
    EXPECT_FALSE(Config::shared().isDarkTheme());
    EXPECT_EQ(Config::shared().saveFormat(), SaveFormat::png);
    EXPECT_EQ(SettingsStore::shared().file(), home.settingsFile());
}

// Each live observer gets one updateStyle per actual theme change. A second registration replaces
// the first rather than adding to it.
TEST(Config, ThemeChangesNotifyEveryLiveStyleUpdatableOnce) {
    uitest::PrivateHome home;
    CountingScreen first;
    auto second = std::make_unique<CountingScreen>();
    first.observeAndUpdateStyle();
    second->observeAndUpdateStyle();
    first.observeAndUpdateStyle(); // replaces its registration; still one call per change
    EXPECT_EQ(first.refreshes, 2);
    EXPECT_EQ(second->refreshes, 1);
    // The observer handle is owned by the screen; resetting it, further down, ends the
    // subscription.
    ASSERT_NE(first.updateStyleObserver(), nullptr);

    Config::shared().setDarkTheme(false);
    EXPECT_EQ(first.refreshes, 3);
    EXPECT_EQ(second->refreshes, 2);
    // Setting the value already held sends no notification.
    Config::shared().setDarkTheme(false);
    EXPECT_EQ(first.refreshes, 3) << "no change, no refresh";

    second.reset(); // a destroyed screen is never called
    Config::shared().setDarkTheme(true);
    EXPECT_EQ(first.refreshes, 4);
    first.updateStyleObserver().reset();
    Config::shared().setDarkTheme(false);
    EXPECT_EQ(first.refreshes, 4) << "dropping the observer ends the subscription";
    // Changes made through Config::shared are also saved to the settings file.
    EXPECT_FALSE(nlohmann::json::parse(readText(home.settingsFile()))["darkTheme"]);
}

// Each row is kind, label, value text and whether it can be selected. Selecting a row that cannot
// be selected changes nothing.
TEST(SettingPresenter, RowsReadTheModelAndSelectableOnesToggle) {
    auto model = std::make_shared<FakeSettingModel>();
    SettingPresenterImpl presenter(model);
    EXPECT_EQ(presenter.title(), "Settings");
    using Row = SettingPresenter::Row;
    EXPECT_EQ(presenter.rows(), (std::vector<Row>{
                                    {RowKind::appearance, "Appearance", "Dark", true},
                                    {RowKind::saveFormat, "Save format", "JPEG", true},
                                    {RowKind::startDelay, "Start delay", "Off", true},
                                    {RowKind::captureInterval, "Interval", "Off", true},
                                    {RowKind::ghostOverlay, "Ghost overlay", "Off", true},
                                    {RowKind::alignPasses, "Align passes", "Off", true},
                                    {RowKind::saveFolder, "Save folder", "/pictures/Prisel", false},
                                    {RowKind::version, "Version", "9.8.7", false},
                                }));
    // Appearance flips dark and light, and save format swaps JPEG and PNG, so two selections bring
    // each back.
    presenter.didSelectRow(RowKind::appearance);
    presenter.didSelectRow(RowKind::saveFormat);
    presenter.didSelectRow(RowKind::saveFolder);
    presenter.didSelectRow(RowKind::version);
    EXPECT_FALSE(model->dark);
    EXPECT_EQ(model->format, SaveFormat::png);
    EXPECT_EQ(presenter.rows()[0].value, "Light");
    EXPECT_EQ(presenter.rows()[1].value, "PNG");
    presenter.didSelectRow(RowKind::appearance);
    presenter.didSelectRow(RowKind::saveFormat);
    EXPECT_TRUE(model->dark);
    EXPECT_EQ(model->format, SaveFormat::jpeg);
}

TEST(SettingPresenter, DelayAndIntervalStepThroughTheirValuesAndTogglesFlip) {
    auto model = std::make_shared<FakeSettingModel>();
    SettingPresenterImpl presenter(model);
    // Finds a row's value text by kind, giving "(missing)" if no row has that kind, so the
    // comparison fails visibly.
    const auto value = [&](RowKind kind) {
        for (const auto& row : presenter.rows())
            if (row.kind == kind)
                return row.value;
        return std::string("(missing)");
    };
    std::vector<std::string> delays, intervals;
    // Four selections pass the value on each round: 0, 3, 10 and then wrap back to 0.
    for (int i = 0; i < 4; ++i) {
        delays.push_back(value(RowKind::startDelay));
        presenter.didSelectRow(RowKind::startDelay);
    }
    for (int i = 0; i < 5; ++i) {
        intervals.push_back(value(RowKind::captureInterval));
        presenter.didSelectRow(RowKind::captureInterval);
    }
    EXPECT_EQ(delays, (std::vector<std::string>{"Off", "3 s", "10 s", "Off"}));
    EXPECT_EQ(intervals, (std::vector<std::string>{"Off", "0.5 s", "1 s", "2 s", "Off"}));
    // Five selections from 0 run 0.5, 1, 2, 0 and then 0.5 again, which is where the model is
    // left.
    EXPECT_EQ(model->interval, 0.5);
    presenter.didSelectRow(RowKind::ghostOverlay);
    presenter.didSelectRow(RowKind::alignPasses);
    EXPECT_TRUE(model->ghost);
    EXPECT_TRUE(model->align);
    EXPECT_EQ(value(RowKind::ghostOverlay), "On");
    EXPECT_EQ(value(RowKind::alignPasses), "On");
    // A value that is not offered (a hand-edited store) steps to the first.
    model->delay = 7;
    presenter.didSelectRow(RowKind::startDelay);
    EXPECT_EQ(model->delay, 0);
}

// SettingModelImpl has no state of its own: it reads and writes Config::shared, so reloading the
// shared store from disk shows what was saved.
TEST(SettingModelImpl, ReadsAndWritesTheSharedConfig) {
    uitest::PrivateHome home;
    // The save folder override takes the place of the default folder that the screen test below
    // expects.
    Config::shared().setSaveFolderOverride(home.dir() / "chosen");
    SettingModelImpl model;
    EXPECT_EQ(model.saveFolder(), home.dir() / "chosen");
    EXPECT_EQ(model.version(), PRISEL_VERSION);
    model.setSaveFormat(SaveFormat::png);
    model.setDarkTheme(false);
    EXPECT_EQ(Config::shared().saveFormat(), SaveFormat::png);
    EXPECT_FALSE(Config::shared().isDarkTheme());
    SettingsStore::reloadShared();
    EXPECT_EQ(model.saveFormat(), SaveFormat::png) << "persisted";
    EXPECT_FALSE(model.isDarkTheme());
    model.setStartDelay(3);
    model.setCaptureInterval(1);
    model.setGhostOverlay(true);
    model.setAlignPasses(true);
    SettingsStore::reloadShared();
    EXPECT_EQ(Config::shared().startDelay(), 3);
    EXPECT_EQ(model.captureInterval(), 1);
    EXPECT_TRUE(Config::shared().ghostOverlay());
    EXPECT_TRUE(model.alignPasses());
}

namespace {

// The settings screen as a host presents it: in a navigation controller over the root, with
// onWillDismiss dismissing it.
struct SettingsStage {
    // home is declared first, so it is built before the stage and the screen's model and destroyed
    // after them.
    uitest::PrivateHome home;
    uitest::Stage stage;
    std::shared_ptr<SettingViewController> settings = SettingViewController::create(
        std::make_shared<SettingPresenterImpl>(std::make_shared<SettingModelImpl>()));
    // Counts onWillDismiss calls.
    int willDismiss = 0;

    // `settingsFile`, when given, is written as the settings file before the screen loads.
    explicit SettingsStage(const std::string& settingsFile = {}) {
        // The file is written before the screen is built, and the shared store is reloaded so the
        // screen sees it.
        if (!settingsFile.empty()) {
            fs::create_directories(home.settingsFile().parent_path());
            testsupport::writeFile(home.settingsFile(), settingsFile);
            SettingsStore::reloadShared();
        }
        // The closure holds the root weakly and does nothing once the root is gone, so the screen
        // never keeps its host alive.
        std::weak_ptr<kit::ViewController> host = stage.root;
        settings->onWillDismiss = [this, host] {
            ++willDismiss;
            if (auto root = host.lock())
                root->dismiss(true);
        };
        // The screen is presented wrapped in a navigation controller, and the backend advances 0.5
        // so the animated presentation is finished before a test looks at it.
        stage.root->present(kit::NavigationController::create(settings), true);
        stage.backend.advance(0.5);
    }
    void tap(kit::View* view) { stage.backend.tap(*view); }
};

} // namespace

// One tap changes the theme in Config, this screen's label and background, and any other observing
// screen.
TEST(SettingViewController, TappingAppearanceSwitchesTheThemeEverywhere) {
    SettingsStage s;
    CountingScreen screen;
    screen.observeAndUpdateStyle();
    EXPECT_EQ(s.settings->title(), "Settings");
    ASSERT_NE(s.settings->valueLabel(RowKind::appearance), nullptr);
    EXPECT_EQ(s.settings->valueLabel(RowKind::appearance)->text(), "Dark");
    const auto darkBackground = s.settings->view()->backgroundColor();

    s.tap(s.settings->rowButton(RowKind::appearance));
    EXPECT_FALSE(Config::shared().isDarkTheme());
    EXPECT_EQ(s.settings->valueLabel(RowKind::appearance)->text(), "Light");
    // Two refreshes: one when the screen began observing and one for the change.
    EXPECT_EQ(screen.refreshes, 2) << "another screen refreshed";
    EXPECT_NE(s.settings->view()->backgroundColor(), darkBackground) << "and so did this one";

    s.tap(s.settings->rowButton(RowKind::saveFormat));
    EXPECT_EQ(Config::shared().saveFormat(), SaveFormat::png);
    EXPECT_EQ(s.settings->valueLabel(RowKind::saveFormat)->text(), "PNG");
    // With no override, the folder row shows Pictures/Prisel under the private home.
    EXPECT_EQ(s.settings->valueLabel(RowKind::saveFolder)->text(),
              (s.home.home() / "Pictures" / "Prisel").string());
    EXPECT_EQ(s.settings->valueLabel(RowKind::version)->text(), PRISEL_VERSION);
}

// An invalid saveFormat makes the shared store refuse changes. The screen disables the changeable
// rows and shows a notice naming the file and the bad key.
TEST(SettingViewController, AnUnreadableSettingsFileRefusesChangesAndTheScreenSaysWhy) {
    const std::string corrupt = "{\"darkTheme\": false, \"saveFormat\": \"gif\"}";
    SettingsStage s(corrupt);
    for (const RowKind kind : {RowKind::appearance, RowKind::saveFormat})
        EXPECT_FALSE(s.settings->rowButton(kind)->isEnabled());
    ASSERT_NE(s.settings->noticeLabel(), nullptr);
    EXPECT_FALSE(s.settings->noticeLabel()->isHidden());
    const std::string notice = s.settings->noticeLabel()->text();
    EXPECT_NE(notice.find(s.home.settingsFile().string()), std::string::npos) << notice;
    EXPECT_NE(notice.find("saveFormat"), std::string::npos) << notice;
    // Neither a tap nor a direct Config call gets through, and the file is left exactly as
    // written.
    s.tap(s.settings->rowButton(RowKind::appearance));
    EXPECT_TRUE(Config::shared().isDarkTheme());
    Config::shared().setSaveFormat(SaveFormat::png);
    EXPECT_EQ(Config::shared().saveFormat(), SaveFormat::jpeg);
    EXPECT_EQ(readText(s.home.settingsFile()), corrupt);
}

TEST(SettingViewController, AChangeThatCannotBeKeptShowsAsSuchWithTheReason) {
    SettingsStage s;
    // A file where the settings folder should be: the settings cannot be written.
    const fs::path folder = s.home.settingsFile().parent_path();
    fs::create_directories(folder.parent_path());
    testsupport::writeFile(folder, "in the way");
    // The notice stays hidden while nothing has failed.
    EXPECT_TRUE(s.settings->noticeLabel()->isHidden());

    // The change applies in memory, and the notice reports it could not be kept, naming the
    // blocked folder. Rows stay enabled because a later save may succeed.
    s.tap(s.settings->rowButton(RowKind::appearance));
    EXPECT_EQ(s.settings->valueLabel(RowKind::appearance)->text(), "Light")
        << "the change holds for this run";
    EXPECT_FALSE(s.settings->noticeLabel()->isHidden());
    const std::string notice = s.settings->noticeLabel()->text();
    EXPECT_NE(notice.find("could not be kept"), std::string::npos) << notice;
    EXPECT_NE(notice.find(folder.string()), std::string::npos) << notice;
    EXPECT_TRUE(s.settings->rowButton(RowKind::saveFormat)->isEnabled())
        << "a later change may be kept";

    // Once the blocker is gone, the next change saves everything held in memory, including the
    // earlier theme change, and hides the notice.
    fs::remove(folder);
    s.tap(s.settings->rowButton(RowKind::saveFormat));
    EXPECT_TRUE(s.settings->noticeLabel()->isHidden()) << "kept again";
    const auto json = nlohmann::json::parse(readText(s.home.settingsFile()));
    EXPECT_EQ(json["darkTheme"], false);
    EXPECT_EQ(json["saveFormat"], "png");
}

// Done and Escape each call onWillDismiss once, and the stage's closure then dismisses the screen.
// With the closure cleared, Done does nothing.
TEST(SettingViewController, DoneAndEscapeCallOnWillDismiss) {
    {
        SettingsStage s;
        s.tap(s.settings->doneButton());
        EXPECT_EQ(s.willDismiss, 1);
        s.stage.backend.advance(0.5);
        EXPECT_EQ(s.stage.root->presentedViewController(), nullptr);
    }
    {
        SettingsStage s;
        s.stage.backend.pressKey({.key = kit::Key::escape});
        EXPECT_EQ(s.willDismiss, 1);
        s.stage.backend.advance(0.5);
        EXPECT_EQ(s.stage.root->presentedViewController(), nullptr);
    }
    {
        // Without a host's closure nothing happens.
        SettingsStage s;
        s.settings->onWillDismiss = nullptr;
        s.tap(s.settings->doneButton());
        EXPECT_NE(s.stage.root->presentedViewController(), nullptr);
    }
}

// The focus starts on the first row. Arrows move it and stop at the ends, Tab and Shift+Tab wrap
// around the changeable rows, and Space or Return changes the focused row as a tap would.
TEST(SettingViewController, TheKeyboardMovesAVisibleFocusOverTheRowsAndChangesTheFocusedOne) {
    SettingsStage s;
    const auto key = [&](kit::Key k, bool shift = false) {
        s.stage.backend.pressKey({.key = k, .shift = shift});
    };
    // Whether the focus ring shows on a row: a point on its left edge, where no text reaches,
    // differs from the same point on the version row, which never takes the focus.
    const auto ringShows = [&](RowKind kind) {
        kit::Button* row = s.settings->rowButton(kind);
        const kit::Point edge = row->convertPointTo({2.5, row->bounds().midY()}, nullptr);
        const double scale = s.stage.backend.scale();
        const kit::Image shot = s.stage.backend.snapshot();
        kit::Button* other = s.settings->rowButton(RowKind::version);
        const kit::Point plain = other->convertPointTo({2.5, other->bounds().midY()}, nullptr);
        return shot.pixel(static_cast<int>(edge.x * scale), static_cast<int>(edge.y * scale)) !=
               shot.pixel(static_cast<int>(plain.x * scale), static_cast<int>(plain.y * scale));
    };
    const auto expectFocusOn = [&](RowKind kind, const char* after) {
        ASSERT_EQ(s.settings->focusedRow(), kind) << after;
        EXPECT_TRUE(s.settings->rowButton(kind)->isFocused()) << after;
        EXPECT_TRUE(ringShows(kind)) << after;
        EXPECT_FALSE(ringShows(RowKind::startDelay)) << after << ": a row without the focus";
    };
    // Each check also confirms startDelay shows no ring, so only one row can look focused.
    expectFocusOn(RowKind::appearance, "opening");
    key(kit::Key::up);
    expectFocusOn(RowKind::appearance, "Up at the top");

    key(kit::Key::down);
    expectFocusOn(RowKind::saveFormat, "Down");
    EXPECT_FALSE(s.settings->rowButton(RowKind::appearance)->isFocused());
    key(kit::Key::space);
    EXPECT_EQ(Config::shared().saveFormat(), SaveFormat::png) << "Space changes it as a tap does";
    EXPECT_EQ(s.settings->valueLabel(RowKind::saveFormat)->text(), "PNG");
    EXPECT_TRUE(Config::shared().isDarkTheme()) << "and nothing else";

    key(kit::Key::up);
    expectFocusOn(RowKind::appearance, "Up");
    key(kit::Key::enter);
    EXPECT_FALSE(Config::shared().isDarkTheme()) << "Return changes it as a tap does";
    EXPECT_EQ(s.settings->valueLabel(RowKind::appearance)->text(), "Light");
    expectFocusOn(RowKind::appearance, "a change");

    // The rows that cannot be changed here take no focus; Tab goes round, the arrows stop.
    key(kit::Key::tab, true);
    expectFocusOn(RowKind::alignPasses, "Shift+Tab from the first row");
    key(kit::Key::down);
    expectFocusOn(RowKind::alignPasses, "Down at the last changeable row");
    key(kit::Key::tab);
    expectFocusOn(RowKind::appearance, "Tab from the last changeable row");
    key(kit::Key::tab);
    expectFocusOn(RowKind::saveFormat, "Tab");

    key(kit::Key::escape);
    EXPECT_EQ(s.willDismiss, 1) << "Escape still closes";
}

TEST(SettingViewController, InAWindowTooShortForEveryRowTheFocusedRowIsScrolledIntoView) {
    SettingsStage s;
    // At 240 by 200 the rows no longer fit, so focusing one must scroll it into view.
    s.stage.window->setFrame({0, 0, 240, 200});
    s.stage.backend.settle();
    const auto onScreen = [&](RowKind kind) {
        kit::Button* row = s.settings->rowButton(kind);
        const kit::Point top = row->convertPointTo({0, 0}, nullptr);
        const kit::Point bottom = row->convertPointTo({0, row->bounds().height()}, nullptr);
        // A row counts as visible when its top is at or below 0 and its bottom is within the
        // window height, with 0.5 of slack.
        return top.y >= 0 && bottom.y <= s.stage.window->bounds().height() + 0.5;
    };
    // This guards the test itself: if the last row already fits, the scroll check below would
    // prove nothing.
    ASSERT_FALSE(onScreen(RowKind::alignPasses)) << "the window must be too short for the rows";
    s.stage.backend.pressKey({.key = kit::Key::tab, .shift = true});
    ASSERT_EQ(s.settings->focusedRow(), RowKind::alignPasses);
    EXPECT_TRUE(onScreen(RowKind::alignPasses)) << "the last row comes into view";
    s.stage.backend.pressKey({.key = kit::Key::tab});
    ASSERT_EQ(s.settings->focusedRow(), RowKind::appearance);
    EXPECT_TRUE(onScreen(RowKind::appearance)) << "and the first again";
}

// Runs once per theme. settle lets the theme change reach the views before the bar, title and
// background colours are compared with the palette.
TEST(SettingViewController, TheTitleBarCarriesDoneAndFollowsTheThemeAndTheFolderRowLooksFixed) {
    for (const bool dark : {true, false}) {
        SettingsStage s;
        Config::shared().setDarkTheme(dark);
        s.stage.backend.settle();
        // The screen's parent must be the navigation controller that SettingsStage wrapped it in.
        auto* navigation = dynamic_cast<kit::NavigationController*>(s.settings->parent());
        ASSERT_NE(navigation, nullptr);
        EXPECT_EQ(navigation->trailingBarItem(), s.settings->doneButton()) << "Done is in the bar";
        EXPECT_EQ(navigation->navigationBar()->backgroundColor(), palette::appBar()) << dark;
        EXPECT_EQ(navigation->titleLabel()->textColor(), palette::imageIcon()) << dark;
        // The bar and the rows share the theme's bar colour; the screen behind them too.
        EXPECT_EQ(navigation->view()->backgroundColor(), palette::background()) << dark;
        // A row that can be changed is brighter than the save folder, which cannot be here.
        const double changeable = s.settings->valueLabel(RowKind::saveFormat)->textColor().alpha;
        const double fixed = s.settings->valueLabel(RowKind::saveFolder)->textColor().alpha;
        EXPECT_GT(changeable, fixed) << dark;
        EXPECT_FALSE(s.settings->rowButton(RowKind::saveFolder)->isEnabled());
    }
}
