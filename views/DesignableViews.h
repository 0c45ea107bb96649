#pragma once

namespace prisel {

// Registers with the kit's shared view class registry what layout files of the app name from
// this folder: the classes DesignableView, DesignableButton and DesignableLabel, and the seven
// inspectable styling properties as keys of every view (see InspectableProperties.h). Call it
// once before loading a layout; later calls do nothing. Main thread only.
void registerDesignableViews();

} // namespace prisel
