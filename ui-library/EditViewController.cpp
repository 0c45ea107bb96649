/*
 * Implements the editor controller. loadView builds an image view and a bar holding Close and
 * Save. viewDidLayoutSubviews places them against the window's safe area, and updateStyle colours
 * them from the palette. save copies the picture, format, folder, date and camera name on the main
 * thread. It runs savePicture on the global queue, then returns to the main queue to report
 * through the HUD, close the editor and call the observer. m_saving and m_asking stop a second
 * save from starting and stop discard questions from stacking; close reaches dismissal only
 * through confirmDiscard.
 */
#include "ui-library/EditViewController.h"

#include "kit/dispatch/DispatchQueue.h"
#include "kit/io/Translation.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/Application.h"
#include "kit/ui/BarLayout.h"
#include "kit/ui/Button.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/KeyEvent.h"
#include "kit/ui/Window.h"
#include "ui-library/Config.h"
#include "ui-library/HUD.h"
#include "ui-library/Palette.h"
#include "ui-library/PictureFile.h"

namespace uilib {

namespace {

// Bar height above the bottom safe inset; the bar's view also reaches down through that inset.
constexpr double barHeight = 64;
// Smallest width layoutBar gives each button, so a short title still leaves a comfortable target.
constexpr double buttonWidth = 96;

} // namespace

EditViewController::EditViewController(kit::Image image, SourceType sourceType,
                                       std::chrono::system_clock::time_point takenAt)
    : m_image(std::move(image)), m_sourceType(sourceType), m_takenAt(takenAt) {}

std::shared_ptr<EditViewController>
EditViewController::create(kit::Image image, SourceType sourceType,
                           std::chrono::system_clock::time_point takenAt) {
    return std::make_shared<EditViewController>(std::move(image), sourceType, takenAt);
}

void EditViewController::loadView() {
    auto root = kit::View::create();
    m_imageView = kit::ImageView::create();
    m_imageView->setContentMode(kit::ContentMode::scaleAspectFit);
    m_imageView->setImage(m_image);
    m_bar = kit::View::create();
    m_closeButton = kit::Button::create();
    m_closeButton->setTitle(kit::tr("Close"));
    m_saveButton = kit::Button::create();
    m_saveButton->setTitle(kit::tr("Save"));
    m_saveButton->setTitleFont(kit::Font::system(17, kit::FontWeight::semibold));
    for (const auto& button : {m_closeButton, m_saveButton})
        button->setMinimumTitleScaleFactor(0.75);

    // The button targets hold the editor weakly, so the buttons never keep a dismissed editor
    // alive; a tap after it is gone does nothing.
    const auto weak = weakSelf<EditViewController>();
    m_closeButton->addTarget(weak, kit::ControlEvent::touchUpInside, [weak](kit::Control&) {
        if (auto editor = weak.lock())
            editor->close();
    });
    m_saveButton->addTarget(weak, kit::ControlEvent::touchUpInside, [weak](kit::Control&) {
        if (auto editor = weak.lock())
            editor->save();
    });

    // The bar is added after the image view, so it draws above it.
    root->addSubview(m_imageView);
    m_bar->addSubview(m_closeButton);
    m_bar->addSubview(m_saveButton);
    root->addSubview(m_bar);
    setView(root);
}

void EditViewController::viewDidLoad() {
    observeAndUpdateStyle();
}

void EditViewController::updateStyle() {
    // A style change can arrive while the view is unloaded, when m_bar and the buttons are still
    // null.
    if (!isViewLoaded())
        return;
    view()->setBackgroundColor(palette::background());
    m_bar->setBackgroundColor(palette::appBar());
    for (const auto& button : {m_closeButton, m_saveButton})
        button->setTitleColor(palette::imageIcon());
}

void EditViewController::viewDidLayoutSubviews() {
    const kit::Rect bounds = view()->bounds();
    double bottomInset = 0;
    double topInset = 0;
    if (const kit::Window* window = view()->window()) {
        bottomInset = window->safeAreaInsets().bottom;
        topInset = window->safeAreaInsets().top;
    }
    // With a height of 800, a bottom inset of 20 and a top inset of 30, barTop is 716: the bar
    // spans 716 to 800 (84 tall), and the image spans 30 to 716.
    const double barTop = bounds.size.height - bottomInset - barHeight;
    // The max keeps the image height at zero or more when the window is shorter than the insets
    // plus the bar.
    m_imageView->setFrame({0, topInset, bounds.size.width, std::max(0.0, barTop - topInset)});
    m_bar->setFrame({0, barTop, bounds.size.width, barHeight + bottomInset});
    // Each button as wide as its title asks, and no narrower than a comfortable target.
    kit::layoutBar({0, 0, bounds.size.width, barHeight}, m_closeButton.get(), nullptr,
                   m_saveButton.get(), 8, 12, buttonWidth);
}

bool EditViewController::keyPressed(const kit::KeyEvent& event) {
    if (event.key == kit::Key::escape) {
        close();
        return true;
    }
    // Both cases of S are accepted, so the shortcut still works when Shift or Caps Lock changes
    // the character; Ctrl+Alt+S is left to the application.
    if (event.key == kit::Key::character && event.control && !event.alt &&
        (event.character == U's' || event.character == U'S')) {
        // An auto-repeated Ctrl+S is still consumed but starts no further save.
        if (!event.repeat)
            save();
        return true;
    }
    return false;
}

std::string EditViewController::shortcutsText() {
    return kit::tr("Ctrl+S: save the picture\n"
                   "Escape: close the editor");
}

void EditViewController::close() {
    // Closing is ignored while a save runs, so the editor is not dismissed under the save that
    // will close it.
    if (m_saving)
        return;
    // The answer can come after the editor is gone, so the editor is held weakly and only
    // dismissed when it still exists and Discard was chosen.
    confirmDiscard([weak = weakSelf<EditViewController>()](bool discard) {
        if (auto editor = weak.lock(); editor && discard)
            editor->dismiss(true);
    });
}

bool EditViewController::hasUnsavedPicture() const {
    // Library pictures never count as unsaved; a camera picture counts until a save records its
    // path.
    return m_sourceType == SourceType::camera && !m_lastSavedPath;
}

void EditViewController::confirmDiscard(std::function<void(bool discard)> reply) {
    // Only one question shows at a time: a second request is refused at once.
    if (m_asking) {
        reply(false);
        return;
    }
    if (!hasUnsavedPicture() || m_saving) {
        reply(true);
        return;
    }
    m_asking = true;
    auto alert = kit::AlertController::create(
        kit::tr("Discard this picture?"),
        kit::tr("The merged picture has not been saved. It will be lost."));
    const auto weak = weakSelf<EditViewController>();
    // Both alert actions share this handler, which clears m_asking before replying, so the reply
    // may ask again.
    const auto answer = [weak, reply](bool discard) {
        if (auto editor = weak.lock())
            editor->m_asking = false;
        reply(discard);
    };
    alert->addAction(
        {kit::tr("Keep Editing"), kit::AlertAction::Style::cancel, [answer] { answer(false); }});
    alert->addAction(
        {kit::tr("Discard"), kit::AlertAction::Style::destructive, [answer] { answer(true); }});
    present(alert, true);
}

void EditViewController::save() {
    if (m_saving)
        return;
    // Set before any asynchronous work; cleared either on failure or in saveDidFinish.
    m_saving = true;
    HUD::show();
    const auto weak = weakSelf<EditViewController>();
    // The background job gets copies of everything it needs and never touches the editor off the
    // main thread; the observer is copied now, so a later setSaveObserver does not affect this
    // save.
    const kit::Image image = m_image;
    const SaveFormat format = Config::shared().saveFormat();
    const std::filesystem::path folder = Config::shared().saveFolder();
    const auto takenAt = m_takenAt;
    const std::string cameraName = m_cameraName;
    // Quitting waits for the save, with the overlay showing, until the activity ends on the
    // main queue.
    auto activity = kit::Application::shared().beginActivity();
    kit::DispatchQueue::global().async([weak, image, format, folder, takenAt, cameraName,
                                        observer = m_saveObserver, activity]() mutable {
        auto result = savePicture(image, format, folder, takenAt, cameraName);
        // The activity moves into the main-queue block, so it lives until the result has been
        // reported.
        kit::DispatchQueue::main().async(
            [weak, observer, folder, result = std::move(result), activity = std::move(activity)] {
                auto editor = weak.lock();
                // On failure the editor stays open with m_saving cleared, so the user can retry or
                // close.
                if (!result.ok()) {
                    HUD::showError(kit::substitute(
                        kit::tr("Could not save: {reason} ({folder})"),
                        {{"folder", folder.string()}, {"reason", result.error().message}}));
                    if (editor)
                        editor->m_saving = false;
                    return;
                }
                HUD::showSuccess(kit::substitute(kit::tr("Saved {file}"),
                                                 {{"file", result.value().filename().string()}}));
                // The editor may already be gone; the observer still hears about the saved file.
                if (editor)
                    editor->saveDidFinish(result.value());
                if (observer)
                    observer(result.value());
            });
    });
}

// Recording the path makes hasUnsavedPicture false; this dismissal bypasses confirmDiscard.
void EditViewController::saveDidFinish(const std::filesystem::path& path) {
    m_saving = false;
    m_lastSavedPath = path;
    dismiss(true);
}

} // namespace uilib
