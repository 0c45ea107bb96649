#pragma once

// SDL's keyboard events in the kit's terms. Private to the desktop backend.

#include "kit/ui/KeyEvent.h"

#include <SDL.h>
#include <optional>

namespace kit {

// The key event an SDL key press or release stands for, if the kit has a name for its key.
[[nodiscard]] std::optional<KeyEvent> keyEventFromSdl(const SDL_KeyboardEvent& e);

} // namespace kit
