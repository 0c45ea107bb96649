#pragma once

#include "kit/core/Geometry.h"
#include "kit/core/Result.h"
#include "kit/image/Image.h"
#include "kit/photos/ImageContentMode.h"
#include "kit/photos/ImageRequestOptions.h"
#include "kit/photos/PhotoAsset.h"

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kit {

// Extra facts about one image result, keyed by the ImageManager::result...Key names:
//   resultIsDegradedKey  bool: true for a quick preview that a final result will follow
//   resultErrorKey       kit::Error: why the final result has no image
//   resultIsCancelledKey bool: present and true when the request was cancelled
//   resultRequestIdKey   ImageManager::RequestId: the request the result belongs to
using ImageResultInfo = std::map<std::string, std::any>;

// Called with each result of a request: any degraded ones first, then exactly one final one
// (degraded false, or cancelled). The image is absent on failure or cancellation.
using ImageResultHandler =
    std::function<void(std::optional<Image> image, std::optional<ImageResultInfo> info)>;

// Turns library assets into images of a requested size. A JPEG is decoded at the smallest DCT
// scale that still covers the target, so a thumbnail never needs a full decode; the EXIF
// orientation is applied to the result (the image is upright). Only regular files are read.
// deliveryMode changes nothing yet: every request gets exactly one final result.
class ImageManager {
  public:
    using RequestId = std::int32_t;

    static constexpr Size maximumSize{-1, -1};
    static constexpr std::string_view resultIsDegradedKey = "ImageResultIsDegraded";
    static constexpr std::string_view resultErrorKey = "ImageResultError";
    static constexpr std::string_view resultIsCancelledKey = "ImageResultIsCancelled";
    static constexpr std::string_view resultRequestIdKey = "ImageResultRequestID";

    // The shared manager. Any thread.
    [[nodiscard]] static ImageManager& defaultManager();

    ImageManager();
    ~ImageManager();
    ImageManager(const ImageManager&) = delete;
    ImageManager& operator=(const ImageManager&) = delete;

    // Asks for the asset's picture fitted to `targetSize` (pixels; maximumSize for the full
    // picture). With options.synchronous the handler runs on the calling thread with the final
    // result before this returns; otherwise on a global-queue thread, after this returns.
    // resizeMode exact and
    // fast fit the upright picture exactly inside the target (aspectFit) or over it
    // (aspectFill); none gives the picture at the reduced size it was decoded at (at least the
    // target). A file that cannot be decoded gives a final result without an image and with
    // resultErrorKey. Any thread. Returns an id for cancelImageRequest.
    RequestId requestImage(const PhotoAsset& asset, Size targetSize, ImageContentMode contentMode,
                           const ImageRequestOptions& options, ImageResultHandler resultHandler);

    // Best effort: a request that has not started decoding ends with one final cancelled result
    // (no image) instead; one that has started completes normally. Unknown ids are ignored.
    // Any thread.
    void cancelImageRequest(RequestId request);

  private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace kit
