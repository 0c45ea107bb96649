#pragma once

#include "kit/core/Geometry.h"
#include "kit/image/Image.h"
#include "kit/photos/PhotoAsset.h"

#include <functional>
#include <optional>

namespace prisel {

// Turns a library asset into an image. The call blocks until the library has produced the
// picture; the completion is then called at most once, always later on the main queue, with
// the image (absent when it could not be made). A request whose result the library does not
// mark as final ends without a completion.
class ImageLoader {
  public:
    using Completion = std::function<void(std::optional<kit::Image>)>;

    virtual ~ImageLoader() = default;

    // The whole picture at its largest size.
    virtual void requestImage(const kit::PhotoAsset& asset, Completion completion) = 0;
    // The picture fitted inside `targetSize` pixels, aspect ratio kept, upright.
    virtual void requestImage(const kit::PhotoAsset& asset, kit::Size targetSize,
                              Completion completion) = 0;
};

} // namespace prisel
