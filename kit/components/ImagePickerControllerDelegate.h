#pragma once

#include "kit/components/ImagePickerController.h"

namespace kit {

// Hears what the user does in an ImagePickerController; called on the main thread.
class ImagePickerControllerDelegate {
  public:
    virtual ~ImagePickerControllerDelegate() = default;
    // A picture was picked; `info` holds it under ImagePickerController::originalImageKey.
    virtual void imagePickerControllerDidFinishPickingMediaWithInfo(
        ImagePickerController& picker, const ImagePickerController::MediaInfo& info) = 0;
    virtual void imagePickerControllerDidCancel(ImagePickerController& picker) = 0;
};

} // namespace kit
