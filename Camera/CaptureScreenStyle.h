#pragma once

namespace prisel {

class CameraViewController;
struct CameraCatalog;

// Paints the capture screen for the current theme: the bars, the shutter's ring and the header
// and footer icons, the grid and flash icons in the accent colour while they are on.
void applyCaptureScreenStyle(CameraViewController& screen, const CameraCatalog& items);

} // namespace prisel
