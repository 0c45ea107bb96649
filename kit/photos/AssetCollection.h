#pragma once

#include "kit/photos/FetchOptions.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kit {

enum class AssetCollectionType {
    album = 1,      // folders the user made; the Linux library has none
    smartAlbum = 2, // albums the library computes
};

enum class AssetCollectionSubtype {
    albumRegular = 2,
    smartAlbumUserLibrary = 209, // every picture of the library folder
    any = 0x7fffffff,
};

// A group of assets. The library has one: the user library, every picture under the library
// folder (see PhotoLibrary). A cheap value; it names the folder it was fetched for.
class AssetCollection {
  public:
    // The collections of this type and subtype. The user library is found for
    // (smartAlbum, smartAlbumUserLibrary) and (smartAlbum, any) when the library folder is a
    // readable folder; otherwise, and for every other query, the result is empty. The options
    // order collections and change nothing for a single one. Any thread.
    [[nodiscard]] static std::vector<AssetCollection>
    fetchAssetCollections(AssetCollectionType type, AssetCollectionSubtype subtype,
                          const std::optional<FetchOptions>& options);

    [[nodiscard]] AssetCollectionType assetCollectionType() const { return m_type; }
    [[nodiscard]] AssetCollectionSubtype assetCollectionSubtype() const { return m_subtype; }
    // The folder the collection lists, as it was when the collection was fetched.
    [[nodiscard]] const std::filesystem::path& folder() const { return m_folder; }
    [[nodiscard]] std::string localIdentifier() const { return m_folder.string(); }
    [[nodiscard]] std::string localizedTitle() const;

    friend bool operator==(const AssetCollection&, const AssetCollection&) = default;

  private:
    AssetCollection(AssetCollectionType type, AssetCollectionSubtype subtype,
                    std::filesystem::path folder);

    AssetCollectionType m_type;
    AssetCollectionSubtype m_subtype;
    std::filesystem::path m_folder;
};

} // namespace kit
