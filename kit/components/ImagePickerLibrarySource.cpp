/*
 * Gives the image picker the photo library's user-library album, newest first, with each piece of
 * work done on the global queue and each answer sent back on the main queue. `open` fetches the
 * listing and stores it on the main thread. `loadThumbnail` and `loadOriginal` then index into
 * that stored listing, so they can only find pictures once `open` has finished.
 */
#include "kit/components/ImagePickerLibrarySource.h"

#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ImageCodec.h"
#include "kit/io/Translation.h"
#include "kit/photos/AssetCollection.h"
#include "kit/photos/ImageManager.h"
#include "kit/photos/PhotoAsset.h"
#include "kit/photos/PhotoLibrary.h"

#include <filesystem>
#include <system_error>

namespace kit {

namespace {

// Every answer goes through the main queue, even one that is ready at once. That way a completion
// never runs inside the call that started it.
void deliver(ImagePickerSource::ImageCompletion completion, std::optional<Image> image) {
    DispatchQueue::main().async(
        [completion = std::move(completion), image = std::move(image)] { completion(image); });
}

} // namespace

std::string ImagePickerLibrarySource::placeName() const {
    return PhotoLibrary::shared().libraryFolder().string();
}

bool ImagePickerLibrarySource::placeExists() const {
    std::error_code error;
    return std::filesystem::is_directory(PhotoLibrary::shared().libraryFolder(), error);
}

void ImagePickerLibrarySource::open(OpenCompletion completion) {
    // If the source is gone when the listing arrives, the completion still runs, with a count of
    // 0.
    const std::weak_ptr<ImagePickerLibrarySource> weak = weak_from_this();
    DispatchQueue::global().async([weak, completion = std::move(completion)] {
        FetchResult assets;
        const auto albums = AssetCollection::fetchAssetCollections(
            AssetCollectionType::smartAlbum, AssetCollectionSubtype::smartAlbumUserLibrary,
            std::nullopt);
        // With no user-library album, `assets` stays empty and the count reported is 0.
        if (!albums.empty())
            assets = PhotoAsset::fetchAssetsInAssetCollection(
                albums.front(), FetchOptions{{SortDescriptor{"creationDate", false}}});
        // `m_assets` is written here, on the main thread, because that is the only thread that
        // reads it.
        DispatchQueue::main().async([weak, completion, assets] {
            std::size_t count = 0;
            if (auto self = weak.lock()) {
                self->m_assets = assets;
                count = assets.count();
            }
            completion(count);
        });
    });
}

void ImagePickerLibrarySource::loadThumbnail(std::size_t index, PixelSize pixelSize,
                                             CancelFlag cancelled, ImageCompletion completion) {
    // Before `open` has finished, the listing is empty, so every index takes this path and gets
    // none, still asynchronously.
    if (index >= m_assets.count()) {
        deliver(std::move(completion), std::nullopt);
        return;
    }
    // The asset is copied here, on the main thread, so the background block never touches
    // `m_assets`.
    const PhotoAsset asset = m_assets.objectAtIndex(index);
    DispatchQueue::global().async(
        [asset, pixelSize, cancelled, completion = std::move(completion)] {
            // A request given up before its turn costs nothing.
            if (cancelled->load()) {
                deliver(completion, std::nullopt);
                return;
            }
            ImageRequestOptions options;
            // The handler writes `result` by reference, so the request is made synchronous:
            // `result` must be set by the time it is delivered below.
            options.synchronous = true;
            options.deliveryMode = DeliveryMode::highQualityFormat;
            options.resizeMode = ResizeMode::exact;
            std::optional<Image> result;
            ImageManager::defaultManager().requestImage(
                asset, Size{double(pixelSize.width), double(pixelSize.height)},
                ImageContentMode::aspectFit, options,
                [&result](std::optional<Image> image, const std::optional<ImageResultInfo>&) {
                    result = std::move(image);
                });
            // Cancellation is checked only before the request. A thumbnail cancelled while it is
            // being made is still delivered.
            deliver(completion, std::move(result));
        });
}

void ImagePickerLibrarySource::loadOriginal(std::size_t index, OriginalCompletion completion) {
    if (index >= m_assets.count()) {
        DispatchQueue::main().async([completion = std::move(completion)] {
            completion(Error{tr("the picture is no longer in the library")});
        });
        return;
    }
    const PhotoAsset asset = m_assets.objectAtIndex(index);
    DispatchQueue::global().async([asset, completion = std::move(completion)] {
        auto decoded = decodeImageFile(asset.path());
        // The lambda is mutable so that the decoded result can be moved out of its capture rather
        // than copied.
        DispatchQueue::main().async([completion, decoded = std::move(decoded)]() mutable {
            completion(std::move(decoded));
        });
    });
}

} // namespace kit
