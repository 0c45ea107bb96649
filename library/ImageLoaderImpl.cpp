/*
 * Wraps an image-manager request function so that every request uses the same options and only a
 * result marked final reaches the caller. The default constructor binds the function to the
 * default manager; the other takes any function of the same shape, such as a test fake. Both
 * requestImage overloads end in one call of m_requestImage, whose result handler checks the info
 * dictionary and then posts the image to the main queue.
 */
#include "library/ImageLoaderImpl.h"

#include "kit/dispatch/DispatchQueue.h"

#include <any>
#include <string>

namespace prisel {

ImageLoaderImpl::ImageLoaderImpl()
    : ImageLoaderImpl([](const kit::PhotoAsset& asset, kit::Size targetSize,
                         kit::ImageContentMode contentMode, const kit::ImageRequestOptions& options,
                         kit::ImageResultHandler resultHandler) {
          kit::ImageManager::defaultManager().requestImage(asset, targetSize, contentMode, options,
                                                           std::move(resultHandler));
      }) {}

ImageLoaderImpl::ImageLoaderImpl(RequestImageFunction requestImage)
    : m_requestImage(std::move(requestImage)) {
    // The options are set once here and passed unchanged to every request. The manager is asked to
    // answer synchronously, which is what lets requestImage block until the picture is made, as
    // the interface promises.
    m_imageRequestOptions.synchronous = true;
    m_imageRequestOptions.deliveryMode = kit::DeliveryMode::highQualityFormat;
    m_imageRequestOptions.resizeMode = kit::ResizeMode::exact;
    // The current version asks for the asset as edited, and network access lets the manager fetch
    // a picture that is not on this device.
    m_imageRequestOptions.version = kit::Version::current;
    m_imageRequestOptions.networkAccessAllowed = true;
}

void ImageLoaderImpl::requestImage(const kit::PhotoAsset& asset, Completion completion) {
    // Passing the manager's maximumSize as the target size asks for the whole picture at its
    // largest size; aspectFit is then applied in the other overload.
    requestImage(asset, kit::ImageManager::maximumSize, std::move(completion));
}

void ImageLoaderImpl::requestImage(const kit::PhotoAsset& asset, kit::Size targetSize,
                                   Completion completion) {
    m_requestImage(asset, targetSize, kit::ImageContentMode::aspectFit, m_imageRequestOptions,
                   [completion = std::move(completion)](std::optional<kit::Image> image,
                                                        std::optional<kit::ImageResultInfo> info) {
                       // Only a result the manager marks as final (degraded is a Bool and false)
                       // counts.
                       if (!info)
                           return;
                       // No info, no degraded entry, an entry that is not a bool, or a degraded
                       // value of true all end the request with no completion, so a fake handler
                       // that leaves the key out never calls back.
                       const auto entry =
                           info->find(std::string(kit::ImageManager::resultIsDegradedKey));
                       if (entry == info->end())
                           return;
                       const bool* degraded = std::any_cast<bool>(&entry->second);
                       if (!degraded || *degraded)
                           return;
                       // Posting to the main queue means the completion runs on a later turn,
                       // never inside requestImage, even though the request itself is synchronous.
                       kit::DispatchQueue::main().async(
                           [completion, image = std::move(image)] { completion(image); });
                   });
}

} // namespace prisel
