#pragma once

#include "device/Camera.h"
#include "kit/core/Color.h"

namespace kit {
class Button;
class View;
} // namespace kit

namespace prisel {

enum class Lens { ultraWide, wide, telephoto };

// Shows `selected` as the chosen lens: its title with a multiplication sign, in `accent`, the
// other two plain (".5", "1", "2") in white.
void showSelectedLens(Lens selected, kit::Button& ultraWide, kit::Button& wide,
                      kit::Button& telephoto, kit::Color accent);

// Hides the buttons of the lenses `camera` lacks, and the lens bar when it has neither.
void hideMissingLenses(const Camera& camera, kit::Button& ultraWide, kit::Button& telephoto,
                       kit::View& lensBar);

} // namespace prisel
