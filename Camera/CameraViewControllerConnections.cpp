// The outlets and actions of the capture screen's layout file, apart from the screen's code.
#include "Camera/CameraViewController.h"
#include "Camera/GridView.h"
#include "Camera/OverlayViews.h"
#include "kit/ui/Button.h"
#include "kit/ui/ControllerClassRegistry.h"
#include "kit/ui/ImageView.h"
#include "views/DesignableButton.h"
#include "views/DesignableView.h"

namespace prisel {

// The registry is shared by the whole process, so all registration sits in a function-local static
// initialised by a lambda; the language runs that lambda once, even if several first calls race,
// and every later call only reads the flag.
void CameraViewController::registerConnections() {
    static const bool registered = [] {
        registerOverlayViews();
        using C = CameraViewController;
        auto& r = kit::ControllerClassRegistry::shared();
        r.addOutlet("topSafeArea", &C::topSafeArea);
        r.addOutlet("headerView", &C::headerView);
        r.addOutlet("undoButton", &C::undoButton);
        r.addOutlet("flashButton", &C::flashButton);
        r.addOutlet("gridButton", &C::gridButton);
        r.addOutlet("settingsButton", &C::settingsButton);
        r.addOutlet("contentView", &C::contentView);
        r.addOutlet("cameraBaseView", &C::cameraBaseView);
        r.addOutlet("previewBaseView", &C::previewBaseView);
        r.addOutlet("filterView", &C::filterView);
        r.addOutlet("cyanImageView", &C::cyanImageView);
        r.addOutlet("magentaImageView", &C::magentaImageView);
        r.addOutlet("yellowImageView", &C::yellowImageView);
        r.addOutlet("gridView", &C::gridView);
        // The two lens buttons bind to private fields because their public names are taken by the
        // action methods registered below under the same strings; the header exposes the fields
        // through the const accessor overloads.
        r.addOutlet("ultraWideCameraButton", &C::m_ultraWideCameraButton);
        r.addOutlet("wideCameraButton", &C::m_wideCameraButton);
        r.addOutlet("telephotoButton", &C::telephotoButton);
        r.addOutlet("zoomBaseView", &C::zoomBaseView);
        r.addOutlet("footerView", &C::footerView);
        r.addOutlet("cyanIndicatorView", &C::cyanIndicatorView);
        r.addOutlet("magentaIndicatorView", &C::magentaIndicatorView);
        r.addOutlet("yellowIndicatorView", &C::yellowIndicatorView);
        r.addOutlet("shutterButton", &C::shutterButton);
        r.addOutlet("photoImageView", &C::photoImageView);
        r.addOutlet("flipButton", &C::flipButton);
        r.addOutlet("bottomSafeArea", &C::bottomSafeArea);
        // Actions bind by member-function pointer; each string is the name the layout file uses
        // for that connection.
        r.addAction("shutterButtonDidTap", &C::shutterButtonDidTap);
        r.addAction("undoButtonDidTap", &C::undoButtonDidTap);
        r.addAction("flashButtonDidTap", &C::flashButtonDidTap);
        r.addAction("gridButtonDidTap", &C::gridButtonDidTap);
        r.addAction("settingsButtonDidTap", &C::settingsButtonDidTap);
        r.addAction("flipButtonDidTap", &C::flipButtonDidTap);
        // Shares its string with the outlet above: the outlet fills the private field, while this
        // entry binds the method that handles the tap.
        r.addAction("ultraWideCameraButton", &C::ultraWideCameraButton);
        r.addAction("wideCameraButton", &C::wideCameraButton);
        // The telephoto action's name differs from its outlet, telephotoButton, so that button
        // needs no private field.
        r.addAction("telephotoCameraButton", &C::telephotoCameraButton);
        return true;
    }();
    (void)registered;
}

} // namespace prisel
