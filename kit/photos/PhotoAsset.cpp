/*
 * Makes assets as handles to a shared, read-only record whose filesystem path is built on first
 * request. A collection is listed through the shared library, and the assets are ordered by
 * creation date when the options ask for it.
 */
#include "kit/photos/PhotoAsset.h"

#include "kit/photos/AssetCollection.h"
#include "kit/photos/FetchResult.h"
#include "kit/photos/PhotoLibrary.h"

#include <algorithm>

namespace kit {

PhotoAsset::PhotoAsset(const std::filesystem::path& path, Clock::time_point creationDate,
                       std::uintmax_t fileSize)
    : PhotoAsset(path.native(), creationDate, fileSize) {}

PhotoAsset::PhotoAsset(std::string path, Clock::time_point creationDate, std::uintmax_t fileSize) {
    auto record = std::make_shared<Record>();
    record->pathText = std::move(path);
    record->creationDate = creationDate;
    record->fileSize = fileSize;
    m_record = std::move(record);
}

const std::filesystem::path& PhotoAsset::path() const {
    const Record& record = *m_record;
    // call_once builds the path only once, even when several threads ask at the same time; every
    // call returns the same object.
    std::call_once(record.pathMade, [&record] { record.path = record.pathText; });
    return record.path;
}

FetchResult PhotoAsset::fetchAssetsInAssetCollection(const AssetCollection& collection,
                                                     const std::optional<FetchOptions>& options) {
    auto listed = PhotoLibrary::shared().assetsInFolder(collection.folder());
    if (!listed)
        return FetchResult{};
    std::vector<PhotoAsset> assets = std::move(*listed);
    // The library lists in path order, which is the tie-break of every sort below.
    if (options) {
        // Only the first descriptor keyed creationDate counts; with no such key the listing stays
        // in path order.
        const auto known = std::find_if(
            options->sortDescriptors.begin(), options->sortDescriptors.end(),
            [](const SortDescriptor& descriptor) { return descriptor.key == "creationDate"; });
        if (known != options->sortDescriptors.end()) {
            std::stable_sort(assets.begin(), assets.end(),
                             [](const PhotoAsset& a, const PhotoAsset& b) {
                                 return a.creationDate() < b.creationDate();
                             });
            // Descending is the ascending order reversed, ties included. a and b at t1 after c at
            // t0 come out as b, a, c.
            if (!known->ascending)
                std::reverse(assets.begin(), assets.end());
        }
    }
    return FetchResult(std::move(assets));
}

} // namespace kit
