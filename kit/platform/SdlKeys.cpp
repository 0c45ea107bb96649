/*
 * Turns one SDL key press or release into a KeyEvent. The modifiers and repeat flag are copied
 * first. The key is then matched by scancode for the volume keys, by key symbol for the named
 * keys, and last by the printable ASCII range; any other key gives no event.
 */
#include "kit/platform/SdlKeys.h"

namespace kit {

std::optional<KeyEvent> keyEventFromSdl(const SDL_KeyboardEvent& e) {
    KeyEvent k;
    // KMOD_CTRL, KMOD_SHIFT and KMOD_ALT each cover the left and the right key, so either one sets
    // the flag.
    k.control = (e.keysym.mod & KMOD_CTRL) != 0;
    k.shift = (e.keysym.mod & KMOD_SHIFT) != 0;
    k.alt = (e.keysym.mod & KMOD_ALT) != 0;
    // Non-zero while a held key auto-repeats, so handlers can tell a held key from fresh presses.
    k.repeat = e.repeat != 0;
    const SDL_Keycode code = e.keysym.sym;
    // The volume keys by position too: a keymap may give them no key symbol of their own.
    if (e.keysym.scancode == SDL_SCANCODE_VOLUMEUP) {
        k.key = Key::volumeUp;
        return k;
    }
    if (e.keysym.scancode == SDL_SCANCODE_VOLUMEDOWN) {
        k.key = Key::volumeDown;
        return k;
    }
    // The keypad's Enter, plus and minus are mapped here because their symbols lie outside the
    // ASCII range tested below.
    switch (code) {
    case SDLK_VOLUMEUP:
        k.key = Key::volumeUp;
        return k;
    case SDLK_VOLUMEDOWN:
        k.key = Key::volumeDown;
        return k;
    case SDLK_SPACE:
        k.key = Key::space;
        return k;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        k.key = Key::enter;
        return k;
    case SDLK_ESCAPE:
        k.key = Key::escape;
        return k;
    case SDLK_BACKSPACE:
        k.key = Key::backspace;
        return k;
    case SDLK_TAB:
        k.key = Key::tab;
        return k;
    case SDLK_LEFT:
        k.key = Key::left;
        return k;
    case SDLK_RIGHT:
        k.key = Key::right;
        return k;
    case SDLK_UP:
        k.key = Key::up;
        return k;
    case SDLK_DOWN:
        k.key = Key::down;
        return k;
    case SDLK_PAGEUP:
        k.key = Key::pageUp;
        return k;
    case SDLK_PAGEDOWN:
        k.key = Key::pageDown;
        return k;
    case SDLK_HOME:
        k.key = Key::home;
        return k;
    case SDLK_END:
        k.key = Key::end;
        return k;
    case SDLK_F1:
        k.key = Key::f1;
        return k;
    case SDLK_KP_PLUS:
        k.key = Key::character;
        k.character = U'+';
        return k;
    case SDLK_KP_MINUS:
        k.key = Key::character;
        k.character = U'-';
        return k;
    default:
        break;
    }
    // Letters, digits and the punctuation of the key itself (SDL names them by their ASCII).
    if (code > ' ' && code <= '~' && !(code >= 'A' && code <= 'Z')) {
        k.key = Key::character;
        k.character = static_cast<char32_t>(code);
        return k;
    }
    // Modifier keys alone, function keys other than F1 and symbols outside ASCII end here.
    return std::nullopt;
}

} // namespace kit
