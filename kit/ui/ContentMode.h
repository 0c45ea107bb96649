#pragma once

namespace kit {

// How an image view fits its image into its bounds.
enum class ContentMode {
    scaleToFill,     // stretched to the bounds
    scaleAspectFit,  // whole image, centred, aspect kept; bars where it does not fill
    scaleAspectFill, // bounds covered, centred, aspect kept; the overflow is cut off
    center,          // natural size, centred
};

// How a control draws an image: as its pixels, or as a shape filled with the tint colour.
enum class ImageRenderingMode { automatic, alwaysOriginal, alwaysTemplate };

} // namespace kit
