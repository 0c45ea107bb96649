#pragma once

#include "kit/photos/ImageContentMode.h"
#include "kit/photos/ImageManager.h"
#include "kit/photos/ImageRequestOptions.h"
#include "library/ImageLoader.h"

#include <functional>

namespace prisel {

// Loads pictures through an image manager, one synchronous, final, exactly resized request
// each, and hands the result to the main queue.
class ImageLoaderImpl final : public ImageLoader {
  public:
    // The image manager's request call; tests hand in a fake.
    using RequestImageFunction = std::function<void(
        const kit::PhotoAsset& asset, kit::Size targetSize, kit::ImageContentMode contentMode,
        const kit::ImageRequestOptions& options, kit::ImageResultHandler resultHandler)>;

    // Uses kit::ImageManager::defaultManager().
    ImageLoaderImpl();
    explicit ImageLoaderImpl(RequestImageFunction requestImage);

    void requestImage(const kit::PhotoAsset& asset, Completion completion) override;
    void requestImage(const kit::PhotoAsset& asset, kit::Size targetSize,
                      Completion completion) override;

    // Set once by the constructor and used unchanged for every request.
    [[nodiscard]] const kit::ImageRequestOptions& imageRequestOptions() const {
        return m_imageRequestOptions;
    }

  private:
    kit::ImageRequestOptions m_imageRequestOptions;
    RequestImageFunction m_requestImage;
};

} // namespace prisel
