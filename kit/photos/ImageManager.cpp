#include "kit/photos/ImageManager.h"

#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ImageCodec.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <set>

namespace kit {

struct ImageManager::State {
    std::atomic<RequestId> nextId{1};
    std::mutex mutex;
    std::set<RequestId> waiting;   // queued, not yet started
    std::set<RequestId> cancelled; // cancelled while waiting
};

namespace {

// Rounds a requested side to whole pixels, at least one, and keeps it within the pixel limits.
int pixelSide(double side) {
    if (!(side >= 1))
        return 1;
    return static_cast<int>(std::min<double>(std::lround(side), maxImageSide));
}

// The size of a picture of `source` pixels fitted inside (aspect fit) or over (aspect fill)
// `target`, aspect ratio kept, in whole pixels of at least one.
PixelSize fittedSize(PixelSize source, PixelSize target, ImageContentMode mode) {
    const double sx = static_cast<double>(target.width) / source.width;
    const double sy = static_cast<double>(target.height) / source.height;
    const double s = mode == ImageContentMode::aspectFit ? std::min(sx, sy) : std::max(sx, sy);
    const auto side = [&](int length, int limit) {
        const long long scaled = std::llround(length * s);
        // The fitted side along the limiting axis is the target side itself, never one over it
        // by rounding.
        return static_cast<int>(std::clamp<long long>(
            scaled, 1, mode == ImageContentMode::aspectFit ? limit : maxImageSide));
    };
    return {side(source.width, target.width), side(source.height, target.height)};
}

Result<Image> render(const PhotoAsset& asset, Size targetSize, ImageContentMode contentMode,
                     const ImageRequestOptions& options) {
    // Pictures are turned upright as they are read, never copied to turn them.
    DecodeOptions decodeOptions;
    decodeOptions.upright = true;
    const bool wholePicture = targetSize.width <= 0 || targetSize.height <= 0;
    if (wholePicture)
        return decodeImageFile(asset.path(), decodeOptions);
    const PixelSize target{pixelSide(targetSize.width), pixelSide(targetSize.height)};
    // The picture is reduced as it is read to the least that still covers the target either way
    // round, which is enough for both fits: a thumbnail never holds the whole picture.
    decodeOptions.minimumSize = target;
    auto decoded = decodeImageFile(asset.path(), decodeOptions);
    if (!decoded)
        return decoded.error();
    const Image& image = decoded.value();
    if (options.resizeMode == ResizeMode::none)
        return image;
    const PixelSize upright = image.pixelSize();
    const PixelSize fitted = fittedSize(upright, target, contentMode);
    if (fitted == upright)
        return image;
    auto scaled = image.scaled(fitted);
    if (!scaled)
        return Error{asset.path().filename().string() + ": cannot resize to " +
                     std::to_string(fitted.width) + "x" + std::to_string(fitted.height)};
    return *scaled;
}

ImageResultInfo resultInfo(ImageManager::RequestId id) {
    ImageResultInfo info;
    info[std::string(ImageManager::resultIsDegradedKey)] = false;
    info[std::string(ImageManager::resultRequestIdKey)] = id;
    return info;
}

void deliver(ImageManager::RequestId id, const PhotoAsset& asset, Size targetSize,
             ImageContentMode contentMode, const ImageRequestOptions& options,
             const ImageResultHandler& handler) {
    auto result = render(asset, targetSize, contentMode, options);
    ImageResultInfo info = resultInfo(id);
    if (!result) {
        info[std::string(ImageManager::resultErrorKey)] = result.error();
        handler(std::nullopt, std::move(info));
        return;
    }
    handler(std::move(result).value(), std::move(info));
}

} // namespace

ImageManager& ImageManager::defaultManager() {
    static ImageManager manager;
    return manager;
}

ImageManager::ImageManager() : m_state(std::make_shared<State>()) {}
ImageManager::~ImageManager() = default;

ImageManager::RequestId ImageManager::requestImage(const PhotoAsset& asset, Size targetSize,
                                                   ImageContentMode contentMode,
                                                   const ImageRequestOptions& options,
                                                   ImageResultHandler resultHandler) {
    const RequestId id = m_state->nextId.fetch_add(1);
    if (options.synchronous) {
        deliver(id, asset, targetSize, contentMode, options, resultHandler);
        return id;
    }
    {
        std::lock_guard lock(m_state->mutex);
        m_state->waiting.insert(id);
    }
    // The task holds the state, not the manager, so it may outlive a manager made by a test.
    DispatchQueue::global().async([state = m_state, id, asset, targetSize, contentMode, options,
                                   handler = std::move(resultHandler)] {
        bool cancelled = false;
        {
            std::lock_guard lock(state->mutex);
            state->waiting.erase(id);
            cancelled = state->cancelled.erase(id) > 0;
        }
        if (cancelled) {
            ImageResultInfo info = resultInfo(id);
            info[std::string(resultIsCancelledKey)] = true;
            handler(std::nullopt, std::move(info));
            return;
        }
        deliver(id, asset, targetSize, contentMode, options, handler);
    });
    return id;
}

void ImageManager::cancelImageRequest(RequestId request) {
    std::lock_guard lock(m_state->mutex);
    if (m_state->waiting.contains(request))
        m_state->cancelled.insert(request);
}

} // namespace kit
