#pragma once

#include "kit/photos/PhotoAsset.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kit {

class LibraryIndex;
namespace photos {
class FolderWatch;
}

// The photo library: every JPEG or PNG file (told by content) under the library folder,
// recursively, skipping hidden entries and anything that is not a regular file; symbolic links
// are followed, each folder at most once. Listings go through an index cache keyed by path,
// size and modification time, so that only new or changed files are opened; the cache can be
// deleted or damaged at any time and is rebuilt. The library folder itself is never written.
// Every member is thread-safe.
class PhotoLibrary {
  public:
    [[nodiscard]] static PhotoLibrary& shared();

    PhotoLibrary();
    ~PhotoLibrary();
    PhotoLibrary(const PhotoLibrary&) = delete;
    PhotoLibrary& operator=(const PhotoLibrary&) = delete;

    // The folder to list (the app's --library). None: $XDG_PICTURES_DIR from user-dirs.dirs,
    // else ~/Pictures.
    void setLibraryFolder(std::optional<std::filesystem::path> folder);
    // The folder in use, absolute and lexically normal. Empty when none can be found (HOME
    // unset and no folder set).
    [[nodiscard]] std::filesystem::path libraryFolder() const;
    // Whether the folder was set (setLibraryFolder) rather than found from the environment.
    [[nodiscard]] bool hasLibraryFolderSet() const;

    // Where the index cache lives. None: library.sqlite in the application's folder (its
    // identity's id) of the cache folder, $XDG_CACHE_HOME/<id>/library.sqlite, else
    // ~/.cache/<id>/library.sqlite. A cache that cannot be opened or created costs speed only.
    void setIndexPath(std::optional<std::filesystem::path> path);
    [[nodiscard]] std::filesystem::path indexPath() const;

    // Every picture under `folder` in path order (byte order of the path strings), or none when the
    // folder cannot be read. Blocks for the walk and for reading new files (read on every core).
    // While nothing has changed under the folder since the last listing of it (watched through
    // inotify), that listing is answered again without a walk. The fetches of PhotoAsset use it.
    [[nodiscard]] std::optional<std::vector<PhotoAsset>>
    assetsInFolder(const std::filesystem::path& folder);

  private:
    mutable std::mutex m_settingsMutex; // guards the two settings
    std::optional<std::filesystem::path> m_libraryFolder;
    std::optional<std::filesystem::path> m_indexPath;

    std::mutex m_indexMutex;               // serialises listings; guards the index
    std::unique_ptr<LibraryIndex> m_index; // opened on first listing, for m_openIndexPath
    std::filesystem::path m_openIndexPath;
    std::uint64_t m_listingCount = 0;
    // The last listing, answered again while its watch sees no change.
    struct LastListing {
        std::string folder;
        std::filesystem::path indexPath;
        std::unique_ptr<photos::FolderWatch> watch;
        std::vector<PhotoAsset> assets;
    };
    std::optional<LastListing> m_lastListing;
};

} // namespace kit
