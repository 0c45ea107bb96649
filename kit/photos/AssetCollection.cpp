/*
 * Answers collection fetches with at most one collection, the user library over the shared photo
 * library's folder, made only when that folder opens as a directory. The private constructor
 * leaves fetchAssetCollections as its only maker.
 */
#include "kit/photos/AssetCollection.h"

#include "kit/photos/PhotoLibrary.h"

#include <fcntl.h>
#include <unistd.h>

namespace kit {

namespace {

bool isReadableFolder(const std::filesystem::path& folder) {
    if (folder.empty())
        return false;
    // O_DIRECTORY makes a plain file fail, like a missing or unreadable folder. The descriptor
    // only tests access and is closed at once.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

AssetCollection::AssetCollection(AssetCollectionType type, AssetCollectionSubtype subtype,
                                 std::filesystem::path folder)
    : m_type(type), m_subtype(subtype), m_folder(std::move(folder)) {}

std::vector<AssetCollection>
AssetCollection::fetchAssetCollections(AssetCollectionType type, AssetCollectionSubtype subtype,
                                       const std::optional<FetchOptions>& /*options*/) {
    if (type != AssetCollectionType::smartAlbum ||
        (subtype != AssetCollectionSubtype::smartAlbumUserLibrary &&
         subtype != AssetCollectionSubtype::any))
        return {};
    std::filesystem::path folder = PhotoLibrary::shared().libraryFolder();
    if (!isReadableFolder(folder))
        return {};
    // A query for any subtype still gets the collection tagged smartAlbumUserLibrary.
    return {AssetCollection(AssetCollectionType::smartAlbum,
                            AssetCollectionSubtype::smartAlbumUserLibrary, std::move(folder))};
}

std::string AssetCollection::localizedTitle() const {
    return "Pictures";
}

} // namespace kit
