#pragma once

namespace prisel {

// Registers with the kit's shared view class registry the overlay views of this folder,
// GridView and FocusView, together with everything registerDesignableViews() adds, so that a
// layout file of the capture screen can name them all. Later calls do nothing. Main thread only.
void registerOverlayViews();

} // namespace prisel
