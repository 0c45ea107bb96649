#pragma once

namespace kit {

// How an image request fits the picture to its target size.
enum class ImageContentMode {
    aspectFit = 0,  // the whole picture inside the target, aspect ratio kept
    aspectFill = 1, // the target covered, aspect ratio kept (the result may overhang it)
};

} // namespace kit
