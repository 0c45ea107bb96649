#pragma once

namespace kit {

enum class Key {
    unknown,
    character,
    space,
    enter,
    escape,
    backspace,
    tab,
    left,
    right,
    up,
    down,
    volumeUp,
    volumeDown,
    pageUp,
    pageDown,
    home,
    end,
    f1
};

// A key press delivered to the key window. `character` holds the lower-case letter, digit or
// ASCII punctuation mark of the key (as unshifted: Shift+/ is '/' with shift) for
// Key::character.
struct KeyEvent {
    Key key = Key::unknown;
    char32_t character = 0;
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool repeat = false;
};

} // namespace kit
