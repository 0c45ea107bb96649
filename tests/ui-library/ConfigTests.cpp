/*
 * Tests Config and the palette, theme and animation code on shared state. Config::shared is one
 * object across tests, so each test either restores what it changed or works inside a
 * uitest::PrivateHome whose home and config folders it writes to.
 */
#include "kit/ui/View.h"
#include "tests/ui-library/UiLibraryTestSupport.h"
#include "ui-library/Animation.h"
#include "ui-library/Config.h"
#include "ui-library/Palette.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace uilib;
namespace fs = std::filesystem;

namespace {

// Weights green most and blue least, as the Rec. 709 luma weights do.
double luminance(kit::Color c) {
    return 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue;
}

} // namespace

TEST(Config, AppVariantIsOneByteWithTrichromeAtIndexSix) {
    static_assert(sizeof(AppVariant) == 1);
    EXPECT_EQ(static_cast<int>(AppVariant::trichrome), 6);
    // The variant is saved and put back because Config::shared outlives this test.
    const AppVariant before = Config::shared().appVariant();
    Config::shared().setAppVariant(AppVariant::trichrome);
    EXPECT_EQ(Config::shared().appVariant(), AppVariant::trichrome);
    Config::shared().setAppVariant(before);
}

TEST(Palette, EachThemeHasItsOwnReadableColours) {
    uitest::PrivateHome home;
    struct Case {
        bool dark;
    };
    for (const Case c : {Case{true}, Case{false}}) {
        Config::shared().setDarkTheme(c.dark);
        const double background = luminance(palette::background());
        const double bar = luminance(palette::appBar());
        const double icon = luminance(palette::imageIcon());
        if (c.dark) {
            EXPECT_LT(background, 0.1);
            EXPECT_LT(background, bar) << "bars stand out from the background";
            EXPECT_GT(icon, bar + 0.5) << "light icons on dark bars";
        } else {
            EXPECT_GT(background, 0.85);
            EXPECT_GT(bar, 0.85);
            EXPECT_LT(icon, bar - 0.5) << "dark icons on light bars";
        }
    }
    Config::shared().setDarkTheme(true);
    const kit::Color dark = palette::background();
    Config::shared().setDarkTheme(false);
    // If the palette cached its first answer, switching back to the light theme would still return
    // the dark background.
    EXPECT_NE(palette::background(), dark) << "read anew at each call";
}

TEST(Config, SaveFolderIsTheOverrideElseUserDirsElsePictures) {
    uitest::PrivateHome home;
    // With no user-dirs.dirs yet, the folder falls back to Pictures under home.
    EXPECT_EQ(Config::shared().saveFolder(), home.home() / "Pictures" / "Prisel");

    fs::create_directories(home.config());
    // The comment line is skipped, and $HOME is expanded to the private home.
    std::ofstream(home.config() / "user-dirs.dirs")
        << "# written by the desktop\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    EXPECT_EQ(Config::shared().saveFolder(), home.home() / "Bilder" / "Prisel");

    // An override wins over user-dirs.dirs, and clearing it brings the derived folder back.
    Config::shared().setSaveFolderOverride(home.dir() / "cli");
    EXPECT_EQ(Config::shared().saveFolder(), home.dir() / "cli");
    Config::shared().setSaveFolderOverride(std::nullopt);
    EXPECT_EQ(Config::shared().saveFolder(), home.home() / "Bilder" / "Prisel");

    // Without XDG_CONFIG_HOME, user-dirs.dirs is read from ~/.config.
    home.environment().unset("XDG_CONFIG_HOME");
    // ~/.config has no user-dirs.dirs yet, so this is the Pictures fallback again.
    EXPECT_EQ(Config::shared().saveFolder(), home.home() / "Pictures" / "Prisel");
    fs::create_directories(home.home() / ".config");
    std::ofstream(home.home() / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"/srv/pics\"\n";
    // An absolute XDG_PICTURES_DIR is used as it stands.
    EXPECT_EQ(Config::shared().saveFolder(), fs::path("/srv/pics/Prisel"));
}

TEST(Animation, AnimatesViewPropertiesOverTheDurationAfterTheDelay) {
    uitest::Stage stage;
    auto view = kit::View::create({0, 0, 10, 10});
    stage.root->view()->addSubview(view);
    // Duration 0.2 and delay 0.1, so the fade runs from 0.1 to 0.3 seconds.
    animate(0.2, 0.1, [&] { view->setAlpha(0); });
    EXPECT_EQ(view->alpha(), 0) << "the model value changes at once";
    // At 0.05 seconds the 0.1 delay has not passed yet.
    stage.backend.advance(0.05);
    EXPECT_NEAR(view->presentation().alpha, 1.0, 1e-9) << "still waiting for the delay";
    // At 0.2 seconds the fade is halfway, so only a wide band is checked and not a curve.
    stage.backend.advance(0.15);
    EXPECT_GT(view->presentation().alpha, 0.05);
    EXPECT_LT(view->presentation().alpha, 0.95);
    // At 0.4 seconds the fade, which ended at 0.3, has finished.
    stage.backend.advance(0.2);
    EXPECT_NEAR(view->presentation().alpha, 0.0, 1e-9);
}
