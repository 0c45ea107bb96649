#pragma once

#include "kit/core/Color.h"

namespace kit {
class Button;
}

namespace prisel {

enum class Lens { ultraWide, wide, telephoto };

// Shows `selected` as the chosen lens: its title with a multiplication sign, in `accent`, the
// other two plain (".5", "1", "2") in white.
void showSelectedLens(Lens selected, kit::Button& ultraWide, kit::Button& wide,
                      kit::Button& telephoto, kit::Color accent);

} // namespace prisel
