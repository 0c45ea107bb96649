/*
 * Maps key events on the capture screen to commands, checked in a fixed order: Escape during a
 * timed run, then Space or Return as the shutter, then the help keys, then the Ctrl and plain
 * character tables. It also builds the translated help text, the screen's keys followed by the
 * editor's, and presents it as an alert. pressAsTapped lets a key command act through a button
 * only when a tap could reach that button.
 */
#include "Camera/CameraKeyMap.h"

#include "kit/io/Translation.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/Button.h"
#include "ui-library/EditViewController.h"

namespace prisel {

std::optional<CameraCommand> cameraCommand(const kit::KeyEvent& event, bool isTimedRunRunning) {
    using C = CameraCommand;
    // With no timed run waiting, Escape falls through the later checks and, since it is not a
    // character key, ends as none.
    if (event.key == kit::Key::escape && isTimedRunRunning)
        return C::cancelTimedRun;
    // Desktops often keep the volume keys for themselves; Space and Return take their place.
    if ((event.key == kit::Key::space || event.key == kit::Key::enter) && !event.control &&
        !event.alt)
        return C::shutter;
    // Checked before the Ctrl table, so Ctrl+Shift+/ reaches the help rather than the Ctrl+/ case
    // below.
    if (isShortcutHelpKey(event))
        return C::showShortcuts;
    // Alt combinations and non-character keys not matched above are left to others.
    if (event.key != kit::Key::character || event.alt)
        return std::nullopt;
    if (event.control) {
        switch (event.character) {
        case U'z':
            return C::pressUndo;
        case U'o':
            return C::importFromLibrary;
        case U',':
            return C::pressSettings;
        // Ctrl+/ without Shift is taken by the screen but does nothing, so it does not fall to
        // other handlers.
        case U'/':
            return C::nothing;
        default:
            return std::nullopt;
        }
    }
    switch (event.character) {
    case U'f':
        return C::pressFlash;
    case U'g':
        return C::pressGrid;
    case U'c':
        return C::pressFlip;
    case U'1':
        return C::pressUltraWide;
    case U'2':
        return C::pressWide;
    case U'3':
        return C::pressTelephoto;
    default:
        return std::nullopt;
    }
}

void pressAsTapped(kit::Button* button) {
    // Each visibility check uses an alpha above 0.01, so a button dimmed to 0.3 still passes. The
    // dimmed undo button is skipped only because it also stops taking touches.
    if (button && button->isEnabled() && button->isUserInteractionEnabled() &&
        !button->isHidden() && button->alpha() > 0.01 && button->superview() &&
        !button->superview()->isHidden() && button->superview()->alpha() > 0.01)
        button->sendActions(kit::ControlEvent::touchUpInside);
}

std::string cameraShortcutsText() {
    return kit::tr("Space, Return, volume keys: shutter\n"
                   "Escape: stop the timer\n"
                   "Ctrl+Z: undo the last pass\n"
                   "F: flash    G: grid    C: flip camera\n"
                   "1 / 2 / 3: ultra-wide / wide / telephoto\n"
                   "Ctrl+O: import from the library\n"
                   "Ctrl+,: settings\n"
                   "F1 or Ctrl+?: these shortcuts\n"
                   "Ctrl+Q: quit");
}

bool isShortcutHelpKey(const kit::KeyEvent& event) {
    if (event.key == kit::Key::f1)
        return true;
    return event.key == kit::Key::character && event.control && !event.alt &&
           (event.character == U'?' || (event.character == U'/' && event.shift));
}

std::string shortcutHelpText() {
    // The editor's keys follow the capture screen's, under a translated heading.
    return cameraShortcutsText() + "\n\n" + kit::tr("In the editor:") + "\n" +
           uilib::EditViewController::shortcutsText();
}

void presentShortcutHelp(kit::ViewController& presenter) {
    auto help = kit::AlertController::create(kit::tr("Keyboard shortcuts"), shortcutHelpText());
    help->addAction({kit::tr("Close"), kit::AlertAction::Style::cancel, {}});
    presenter.present(help, true);
}

} // namespace prisel
