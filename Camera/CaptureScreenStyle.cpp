/*
 * Paints the capture screen from the current palette plus the catalog's icons and accent colour,
 * reading the grid and flash state from the screen at the moment of the call. Nothing is kept, so
 * the icons only follow a later change to the grid, the flash or the theme when this runs again.
 */
#include "Camera/CaptureScreenStyle.h"

#include "Camera/CameraCatalog.h"
#include "Camera/CameraViewController.h"
#include "kit/ui/Button.h"
#include "kit/ui/View.h"
#include "ui-library/Config.h"
#include "ui-library/Palette.h"
#include "views/Chainable.h"

namespace prisel {

void applyCaptureScreenStyle(CameraViewController& screen, const CameraCatalog& items) {
    const kit::Color appBar = uilib::palette::appBar();
    const kit::Color imageIcon = uilib::palette::imageIcon();
    const kit::Color accent = items.accent;
    // The four bars are dereferenced unchecked, so the outlets must already be connected.
    for (kit::View* bar :
         {screen.topSafeArea, screen.headerView, screen.footerView, screen.bottomSafeArea})
        bar->setBackgroundColor(appBar);
    screen.contentView->setBackgroundColor(uilib::palette::background());
    chain(*screen.shutterButton)
        .border(imageIcon, 1)
        .background(uilib::Config::shared().isDarkTheme() ? imageIcon : appBar);
    chain(*screen.flipButton).image(items.flip, imageIcon).background(appBar);
    chain(*screen.gridButton).image(items.grid, screen.isGridOn() ? accent : imageIcon);
    chain(*screen.undoButton).image(items.undo, imageIcon);
    const bool flashOn = screen.camera().isFlashOn();
    chain(*screen.flashButton)
        .image(flashOn ? items.flashOn : items.flashOff, flashOn ? accent : imageIcon);
    chain(*screen.settingsButton).image(items.settings, imageIcon);
}

} // namespace prisel
