/*
 * Two stateless helpers for the lens bar. One restyles the three lens buttons around the selected
 * lens; the other hides the buttons of lenses the camera lacks.
 */
#include "Camera/LensButtons.h"

#include "kit/ui/Button.h"
#include "views/Chainable.h"

#include <string>

namespace prisel {

void showSelectedLens(Lens selected, kit::Button& ultraWide, kit::Button& wide,
                      kit::Button& telephoto, kit::Color accent) {
    // The multiplication sign is appended to the chosen title, for example "0.5×" for the
    // ultra-wide.
    const std::string times = "\u00D7";
    const auto show = [&](kit::Button& button, Lens lens, const char* plain, const char* chosen) {
        const bool isSelected = lens == selected;
        chain(button)
            .title(isSelected ? chosen + times : plain)
            .titleColor(isSelected ? accent : kit::Color::white());
    };
    // Only the ultra-wide changes its digits: ".5" when plain, "0.5×" when chosen.
    show(ultraWide, Lens::ultraWide, ".5", "0.5");
    show(wide, Lens::wide, "1", "1");
    show(telephoto, Lens::telephoto, "2", "2");
}

void hideMissingLenses(const Camera& camera, kit::Button& ultraWide, kit::Button& telephoto,
                       kit::View& lensBar) {
    if (!camera.hasTelephotoCamera())
        telephoto.setHidden(true);
    if (!camera.hasUltraWideCamera())
        ultraWide.setHidden(true);
    // The wide button is never hidden. The bar goes only when both optional lenses are missing.
    if (!camera.hasTelephotoCamera() && !camera.hasUltraWideCamera())
        lensBar.setHidden(true);
}

} // namespace prisel
