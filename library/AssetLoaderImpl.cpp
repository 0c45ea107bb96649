/*
 * Keeps an in-memory list of the user-library album's assets, sorted oldest first by creation
 * date, and answers position and neighbour questions from it. Only fetchAssets and latestAsset go
 * to the library; index, numberOfAssets, previousAsset and nextAsset read the list as last
 * fetched, so a caller that needs fresh neighbours fetches first.
 */
#include "library/AssetLoaderImpl.h"

#include "kit/photos/AssetCollection.h"
#include "kit/photos/FetchResult.h"
#include "kit/photos/IndexSet.h"

namespace prisel {

AssetLoaderImpl::AssetLoaderImpl()
    : m_assetFetchOptions{{kit::SortDescriptor{"creationDate", true}}} {}

// Linear scan: each call costs one comparison per listed asset, and with duplicates the lowest
// position wins. previousAsset and nextAsset both start from this result.
std::optional<std::size_t> AssetLoaderImpl::index(const kit::PhotoAsset& of) {
    for (std::size_t i = 0; i < m_assets.size(); ++i)
        if (m_assets[i] == of)
            return i;
    return std::nullopt;
}

std::size_t AssetLoaderImpl::numberOfAssets() {
    return m_assets.size();
}

void AssetLoaderImpl::fetchAssets() {
    const auto collections = kit::AssetCollection::fetchAssetCollections(
        kit::AssetCollectionType::smartAlbum, kit::AssetCollectionSubtype::smartAlbumUserLibrary,
        std::nullopt);
    // The album list is empty when the library has no user-library album; returning here keeps the
    // previous m_assets rather than clearing it.
    if (collections.empty())
        return; // no album: the list as last fetched stays
    const kit::FetchResult result =
        kit::PhotoAsset::fetchAssetsInAssetCollection(collections.front(), m_assetFetchOptions);
    // With a count of 0 the range is empty, so an album with no pictures empties the list instead
    // of keeping the old one.
    m_assets = result.objectsAtIndexes(kit::IndexSet::range(0, result.count()));
}

std::optional<kit::PhotoAsset> AssetLoaderImpl::latestAsset() {
    fetchAssets();
    if (m_assets.empty())
        return std::nullopt;
    return m_assets.back();
}

std::optional<kit::PhotoAsset> AssetLoaderImpl::previousAsset(const kit::PhotoAsset& of) {
    const auto i = index(of);
    // Position 0 is the oldest asset and has no older neighbour; checking it first keeps *i - 1
    // from wrapping round to the largest size_t.
    if (!i || *i == 0)
        return std::nullopt;
    return m_assets[*i - 1];
}

std::optional<kit::PhotoAsset> AssetLoaderImpl::nextAsset(const kit::PhotoAsset& of) {
    const auto i = index(of);
    // With 3 assets and `of` at position 2: 2 + 1 >= 3, so the newest asset has no newer
    // neighbour.
    if (!i || *i + 1 >= m_assets.size())
        return std::nullopt;
    return m_assets[*i + 1];
}

} // namespace prisel
