#pragma once

#include "kit/ui/KeyEvent.h"

namespace kit {
class Button;
class ViewController;
} // namespace kit

#include <optional>
#include <string>

namespace prisel {

// What a key does on the capture screen. Most keys press a button, so that the button's own
// rules (enabled, shown, feedback) apply unchanged.
enum class CameraCommand {
    // Taken by the screen, nothing to do.
    nothing,
    cancelTimedRun,
    shutter,
    showShortcuts,
    importFromLibrary,
    pressUndo,
    pressSettings,
    pressFlash,
    pressGrid,
    pressFlip,
    pressUltraWide,
    pressWide,
    pressTelephoto,
};

// The command a key press stands for, or none when the screen leaves the key to others. Escape
// belongs to the screen only while a timed run waits.
[[nodiscard]] std::optional<CameraCommand> cameraCommand(const kit::KeyEvent& event,
                                                         bool isTimedRunRunning);

// Presses `button` (none: nothing) only as a tap could reach it: enabled, shown, taking
// touches, in a shown superview.
void pressAsTapped(kit::Button* button);

// The keys of the capture screen, one per line, translated.
[[nodiscard]] std::string cameraShortcutsText();
// Whether the key asks for the shortcut help: F1, or Ctrl+? (Ctrl+Shift+/ on keyboards that
// report the unshifted key).
[[nodiscard]] bool isShortcutHelpKey(const kit::KeyEvent& event);
// The whole shortcut help (F1): the capture screen's keys, then the editor's, translated.
[[nodiscard]] std::string shortcutHelpText();
// Presents the shortcut help over `presenter`, as an alert with a Close button.
void presentShortcutHelp(kit::ViewController& presenter);

} // namespace prisel
