#pragma once

#include "kit/core/ApplicationIdentity.h"

namespace prisel {

// Prisel as the kit knows it: the window title, the folders under the user's folders
// (~/.cache/prisel, ~/.local/state/prisel), the resource folder (share/prisel) and the
// variables the kit reads (PRISEL_RESOURCES, PRISEL_SCALE). Handed to the kit at launch.
[[nodiscard]] inline kit::ApplicationIdentity identity() {
    return {"Prisel", "prisel", "prisel", "PRISEL"};
}

} // namespace prisel
