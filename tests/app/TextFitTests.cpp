// Every screen and alert of the app, in each language it ships, at the default and the
// smallest window size: no text is shortened with an ellipsis or cut off by its box.

#include "Camera/CameraViewController.h"
#include "app/AppDelegate.h"
#include "app/WindowSizes.h"
#include "camera-library/CameraImpl.h"
#include "camera-library/Privacy.h"
#include "composite/PassAlignment.h"
#include "kit/components/ImageCropViewController.h"
#include "kit/components/ImagePickerController.h"
#include "kit/platform/OffscreenBackend.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/Button.h"
#include "kit/ui/ButtonAppearance.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/KeyEvent.h"
#include "kit/ui/Label.h"
#include "kit/ui/TextFit.h"
#include "kit/ui/ViewAppearance.h"
#include "kit/ui/Window.h"
#include "tests/support/Files.h"
#include "tests/support/Pixels.h"
#include "tests/support/ScopedLanguage.h"
#include "ui-library/EditViewController.h"
#include "ui-library/HUD.h"
#include "ui-library/SettingsStore.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>

using namespace prisel;

namespace {

// The screens below are opened by functions outside the fixture, so its parts are public.
class TextFit : public ::testing::Test {
  public:
    // Chosen before any launch, so every window's capture screen uses the scene source.
    void SetUp() override { camlib::CameraImpl::setSourceChoice(camlib::SourceChoice::scene()); }
    void TearDown() override { close(); }

    // Opens an offscreen window of `size` with a fresh delegate and keeps its root, which must be
    // the capture screen. The ASSERTs here return only from launch, so the caller goes on even
    // when they fail.
    void launch(kit::Size size) {
        backend = std::make_unique<kit::OffscreenBackend>(kit::OffscreenBackend::Options{size, 1});
        delegate = std::make_shared<AppDelegate>();
        // An empty function, so launching sets up no crash reporting.
        delegate->configureCrashReporting = [] {};
        ASSERT_TRUE(backend->launch(delegate));
        backend->settle();
        screen = std::dynamic_pointer_cast<CameraViewController>(
            backend->window()->rootViewController());
        ASSERT_NE(screen, nullptr);
    }

    // Called after every screen and again by TearDown. The second time, backend is already empty,
    // so only the shared state is reset.
    void close() {
        // A notice goes by itself after a while, and must not stay for the next window.
        if (backend)
            backend->advance(uilib::HUD::noticeDuration, uilib::HUD::noticeDuration);
        backend.reset();
        // A change the settings could not keep stays with the store: start the next one anew.
        uilib::SettingsStore::reloadShared();
        // Appearances are shared between windows, so any set during one launch are cleared before
        // the next.
        kit::View::appearance().reset();
        kit::Button::appearance().reset();
    }

    // Presents, without animation, an editor on a 30 x 40 solid red picture given as a camera
    // shot.
    std::shared_ptr<uilib::EditViewController> openEditor() {
        auto editor = uilib::EditViewController::create(
            testsupport::solidImage(30, 40, testsupport::rgb(200, 30, 30)),
            uilib::EditViewController::SourceType::camera);
        screen->present(editor, false);
        return editor;
    }

    std::unique_ptr<kit::OffscreenBackend> backend;
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<CameraViewController> screen;
};

// A file where the settings folder should be, so that no change can be written, for as long
// as the object lives.
class SettingsFolderInTheWay {
  public:
    // Removes the settings folder with all it held and makes sure its parent exists. It then
    // writes a plain file at the folder's path, so the store cannot create the folder.
    SettingsFolderInTheWay() : m_folder(uilib::SettingsStore::defaultFile().parent_path()) {
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder.parent_path());
        testsupport::writeFile(m_folder, "in the way");
    }
    // Deletes the file, which leaves the path free for the store again.
    ~SettingsFolderInTheWay() { std::filesystem::remove(m_folder); }
    SettingsFolderInTheWay(const SettingsFolderInTheWay&) = delete;
    SettingsFolderInTheWay& operator=(const SettingsFolderInTheWay&) = delete;

  private:
    std::filesystem::path m_folder;
};

// Whether a label or button title that shows under `view` begins with `text` up to its first
// placeholder.
bool showsText(const kit::View& view, std::string_view text) {
    // A hidden or nearly transparent view hides its whole subtree, since the search stops here
    // before reaching the children.
    if (view.isHidden() || view.alpha() < 0.01)
        return false;
    // For "The magenta frame is used as it is: {reason}." only "The magenta frame is used as it
    // is: " must match, since the shown text has the reason in the placeholder's place.
    const std::string_view wanted = text.substr(0, text.find('{'));
    std::string shown;
    if (const auto* label = dynamic_cast<const kit::Label*>(&view))
        shown = label->text();
    else if (const auto* button = dynamic_cast<const kit::Button*>(&view))
        shown = button->currentTitle().value_or("");
    // An empty label or title never matches, even when `wanted` is empty because the text begins
    // with a placeholder.
    if (!shown.empty() && shown.starts_with(wanted))
        return true;
    // Otherwise searches the subviews depth first, and the first match anywhere ends the search.
    return std::ranges::any_of(view.subviews(),
                               [text](const auto& child) { return showsText(*child, text); });
}

} // namespace

TEST_F(TextFit, EveryScreenShowsEveryTextWholeInEveryLanguageAtEverySize) {
    // `shows`: a text (as in the sources) that the open screen shows, to know it did open;
    // only what comes before a placeholder is compared.
    struct Screen {
        const char* name;
        const char* shows;
        // Opens the screen on a just-launched window. It runs before the one-second advance and
        // the checks.
        std::function<void(TextFit&)> open;
    };
    // Thirteen screens, each opened on its own fresh window in every language and at every size.
    const Screen screens[] = {
        {"capture", nullptr, [](TextFit&) {}},
        {"settings", "Settings", [](TextFit& t) { t.backend->tap(*t.screen->settingsButton); }},
        {"settings with a change that could not be kept",
         "The last change could not be kept and lasts only until Prisel quits: {reason}",
         [](TextFit& t) {
             t.backend->tap(*t.screen->settingsButton);
             // Gives the settings screen a second to appear before its folder is blocked and its
             // rows are searched.
             t.backend->advance(1.0);
             // Blocks the settings folder only while this lambda runs, around the theme tap below,
             // so that change cannot be written.
             const SettingsFolderInTheWay blocked;
             auto* navigation = t.screen->presentedViewController().get();
             ASSERT_NE(navigation, nullptr);
             // The first row, the theme, changes with a tap.
             const kit::View* row = nullptr;
             // Keeps the first enabled button without a title, found depth first. Later ones are
             // ignored because `row` is already set.
             const std::function<void(const kit::View&)> findRow = [&](const kit::View& v) {
                 if (const auto* button = dynamic_cast<const kit::Button*>(&v);
                     !row && button && !button->currentTitle() && button->isEnabled())
                     row = button;
                 for (const auto& child : v.subviews())
                     findRow(*child);
             };
             findRow(*navigation->view());
             ASSERT_NE(row, nullptr);
             t.backend->tap(*row);
         }},
        {"editor", "Save", [](TextFit& t) { t.openEditor(); }},
        {"discard question", "Discard this picture?",
         [](TextFit& t) {
             auto editor = t.openEditor();
             t.backend->advance(1.0);
             // Closing the editor brings up the question this screen looks for.
             editor->close();
         }},
        {"alignment notice", "The magenta frame is used as it is: {reason}.",
         [](TextFit& t) {
             t.openEditor();
             // Shows two notices, one for the magenta frame and one for the yellow. The check
             // looks for the magenta one.
             uilib::HUD::showNotice(
                 usedAsItIsNotice(AlignedPass::magenta, AlignmentProblem::implausibleMotion));
             uilib::HUD::showNotice(
                 usedAsItIsNotice(AlignedPass::yellow, AlignmentProblem::implausibleMotion));
         }},
        {"shortcut help", "Keyboard shortcuts",
         [](TextFit& t) { t.backend->pressKey({.key = kit::Key::f1}); }},
        {"camera access alert", "No access to the camera",
         [](TextFit& t) { camlib::Privacy::showCameraAlert(*t.screen); }},
        {"photo access alert", nullptr,
         [](TextFit& t) {
             // Its title depends on what is wrong with the pictures folder.
             camlib::Privacy::showLibraryAlert(*t.screen);
             t.backend->advance(1.0);
             // No text is checked for this screen, only that an alert is presented.
             EXPECT_NE(
                 dynamic_cast<kit::AlertController*>(t.screen->presentedViewController().get()),
                 nullptr);
         }},
        {"picker", "Photos", [](TextFit& t) { t.backend->tap(*t.screen->photoImageView); }},
        {"cropper for an import", "Done",
         [](TextFit& t) {
             kit::ImagePickerController picker;
             // Hands the capture screen a picked picture as the picker would: a 60 x 40 image
             // under the original-image key, which leads to the cropper and its "Done".
             t.screen->imagePickerControllerDidFinishPickingMediaWithInfo(
                 picker, {{std::string(kit::ImagePickerController::originalImageKey),
                           testsupport::solidImage(60, 40, testsupport::rgb(1, 2, 3))}});
         }},
        {"cropper with its tools", "Ratio",
         [](TextFit& t) {
             t.screen->present(kit::ImageCropViewController::create(
                                   kit::CroppingStyle::defaultStyle,
                                   testsupport::solidImage(60, 40, testsupport::rgb(1, 2, 3))),
                               false);
         }},
        {"cropper with its ratio choices", "Square",
         [](TextFit& t) {
             auto cropper = kit::ImageCropViewController::create(
                 kit::CroppingStyle::defaultStyle,
                 testsupport::solidImage(60, 40, testsupport::rgb(1, 2, 3)));
             t.screen->present(cropper, false);
             // The cropper must have appeared before its ratio button is tapped.
             t.backend->advance(1.0);
             t.backend->tap(*cropper->aspectRatioPickerButton());
         }},
    };
    // The C locale gives the texts as written in the sources, which stand for English.
    const std::pair<const char*, const char*> languages[] = {
        {"English", "C"}, {"German", "de_DE.UTF-8"}, {"French", "fr_FR.UTF-8"}};
    const std::pair<const char*, kit::Size> sizes[] = {{"default", defaultWindowSize},
                                                       {"minimum", minimumWindowSize}};

    for (const auto& [language, locale] : languages) {
        // Set before each launch in the loops below, so every window is built in this language.
        const testsupport::ScopedLanguage texts("LANG", locale);
        for (const auto& [sizeName, size] : sizes) {
            // 3 languages x 2 sizes x 13 screens gives 78 launches, each closed before the next.
            for (const Screen& shown : screens) {
                const std::string where = std::string(shown.name) + ", " + language + ", " +
                                          sizeName + " size (" + std::to_string(int(size.width)) +
                                          "x" + std::to_string(int(size.height)) + ")";
                SCOPED_TRACE(where);
                launch(size);
                shown.open(*this);
                // Runs the window one second on, so the opened screen has settled before it is
                // checked.
                backend->advance(1.0);
                if (shown.shows) {
                    // kit::tr gives the source text in the current language, which is the text the
                    // screen should show.
                    EXPECT_TRUE(showsText(*backend->window(), kit::tr(shown.shows)))
                        << where << ": the screen did not open";
                }
                // Each text that unfitTexts finds in the window fails the test, with its view's
                // size for reference.
                for (const kit::UnfitText& unfit : kit::unfitTexts(*backend->window())) {
                    const kit::Size box = unfit.view->bounds().size;
                    ADD_FAILURE() << where << ": \"" << unfit.text << "\" "
                                  << (unfit.problem == kit::UnfitText::Problem::shortened
                                          ? "is shortened"
                                          : "does not fit its box")
                                  << " (" << box.width << "x" << box.height << ")";
                }
                // Each screen gets a fresh window. The settings reset in close keeps the blocked
                // change from reaching the next screen.
                close();
            }
        }
    }
}
