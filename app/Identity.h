#pragma once

#include "kit/core/ApplicationIdentity.h"

namespace prisel {

// Prisel as the kit knows it: the window title, the folders under the user's folders
// (~/.cache/prisel, ~/.local/state/prisel), the resource folder (share/prisel), the message
// catalogues (share/locale/*/LC_MESSAGES/prisel.mo), the variables the kit reads
// (PRISEL_RESOURCES, PRISEL_SCALE) and the desktop entry, icon and window class
// (org.prisel.Prisel). Handed to the kit at launch.
[[nodiscard]] inline kit::ApplicationIdentity identity() {
    return {"Prisel", "prisel", "prisel", "PRISEL", PRISEL_DESKTOP_ID};
}

} // namespace prisel
