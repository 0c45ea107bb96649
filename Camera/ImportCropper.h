#pragma once

#include "kit/components/ImageCropViewController.h"
#include "kit/core/Geometry.h"
#include "kit/image/Image.h"

#include <memory>

namespace prisel {

// The cropper of a library import, set up for `image`: the ratio locked to the camera's preview
// (`previewSize`, read by the caller at the moment the cropper is made), no ratio picker and no
// reset, both rotate buttons. The caller sets the callbacks and presents it.
[[nodiscard]] std::shared_ptr<kit::ImageCropViewController>
makeImportCropper(const kit::Image& image, kit::Size previewSize);

} // namespace prisel
