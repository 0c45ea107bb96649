/*
 * Registers the overlay view classes once per process, guarded by a static flag.
 */
#include "Camera/OverlayViews.h"

#include "Camera/FocusView.h"
#include "Camera/GridView.h"
#include "kit/ui/ViewClassRegistry.h"
#include "views/DesignableViews.h"

namespace prisel {

void registerOverlayViews() {
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    registerDesignableViews();
    auto& registry = kit::ViewClassRegistry::shared();
    // GridView gets a factory because it is built through create. FocusView is registered without
    // one.
    registry.registerClass<GridView>("GridView", "View", [] { return GridView::create(); });
    registry.registerClass<FocusView>("FocusView", "View");
}

} // namespace prisel
