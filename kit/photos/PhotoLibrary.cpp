/*
 * Lists a folder's pictures for the process-wide library and reuses what earlier listings learnt.
 * The settings sit behind m_settingsMutex; the index, the listing count and the last listing sit
 * behind m_indexMutex. assetsInFolder returns the last listing while its watch reports no change.
 * Otherwise it walks the folder outside the lock and probes, on every core, only the files whose
 * size or modification time differ from the index. It then builds the assets, forgets the folder's
 * entries the walk did not see, and passes the changes to LibraryIndex::save.
 */
#include "kit/photos/PhotoLibrary.h"

#include "kit/core/ApplicationIdentity.h"
#include "kit/dispatch/ConcurrentPerform.h"
#include "kit/io/UserDirectories.h"
#include "kit/photos/FolderWatch.h"
#include "kit/photos/ImageFileProbe.h"
#include "kit/photos/LibraryIndex.h"
#include "kit/photos/LibraryScanner.h"

#include <algorithm>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace kit {

namespace {

std::filesystem::path absoluteNormal(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        absolute = path;
    // When no absolute form can be made, the path is used as given. Either way, . and .. parts are
    // removed lexically, so /p/./a and /p/a compare equal.
    return absolute.lexically_normal();
}

// Paths inside `folder` start with its bytes followed by a separator.
bool isInside(const std::string& path, const std::string& folder) {
    // Folder /p/a holds /p/a/x, but not /p/ab/x (the byte after the prefix is b) and not /p/a
    // itself. Folder / holds every longer path that starts with /.
    if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0)
        return false;
    return folder.ends_with('/') || path[folder.size()] == '/';
}

PhotoAsset::Clock::time_point timePoint(std::int64_t nanoseconds) {
    // duration_cast truncates when the clock is coarser than nanoseconds.
    return PhotoAsset::Clock::time_point(std::chrono::duration_cast<PhotoAsset::Clock::duration>(
        std::chrono::nanoseconds(nanoseconds)));
}

// Opens each folder once for the files of a run that lie in it, and reads each file relative to
// it: walking the whole path for every file costs more than reading its head.
class FolderProber {
  public:
    FolderProber() = default;
    FolderProber(const FolderProber&) = delete;
    FolderProber& operator=(const FolderProber&) = delete;
    ~FolderProber() {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    std::optional<photos::ImageFileFacts> probe(const photos::ScannedFile& file) {
        const std::string& path = file.path;
        const std::size_t slash = path.rfind('/');
        // A path with no folder part, or a file directly under /, is probed by its whole path.
        if (slash == std::string::npos || slash == 0)
            return photos::probeImageFile(path);
        const std::string_view folder(path.data(), slash);
        if (folder != m_folder) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_folder.assign(folder);
            // O_PATH opens the folder only as a base for relative lookups. If the open fails,
            // m_folder still names the folder, so its other files go by full path without another
            // try.
            m_fd = ::open(m_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        if (m_fd < 0)
            return photos::probeImageFile(path);
        return photos::probeImageFileAt(m_fd, path.c_str() + slash + 1, file.size);
    }

  private:
    std::string m_folder;
    int m_fd = -1;
};

// The facts of each file, read on every core: opening files is most of a first listing. The
// files come in path order, so each part takes a run of neighbours, which share their folders.
std::vector<std::optional<photos::ImageFileFacts>>
probeAll(const std::vector<const photos::ScannedFile*>& files) {
    std::vector<std::optional<photos::ImageFileFacts>> facts(files.size());
    constexpr std::size_t filesPerPart = 256;
    // Rounds up: 600 files make 3 parts, 0 to 255, 256 to 511 and 512 to 599, and no files make no
    // parts. Each part writes only its own slots of facts.
    const std::size_t parts = (files.size() + filesPerPart - 1) / filesPerPart;
    concurrentPerform(parts, [&](std::size_t part) {
        // One prober per part, so no folder descriptor is used by two threads.
        FolderProber prober;
        const std::size_t end = std::min(files.size(), (part + 1) * filesPerPart);
        for (std::size_t i = part * filesPerPart; i < end; ++i)
            facts[i] = prober.probe(*files[i]);
    });
    return facts;
}

} // namespace

PhotoLibrary& PhotoLibrary::shared() {
    // Built on the first call and kept for the rest of the process.
    static PhotoLibrary library;
    return library;
}

PhotoLibrary::PhotoLibrary() = default;
PhotoLibrary::~PhotoLibrary() = default;

void PhotoLibrary::setLibraryFolder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(m_settingsMutex);
    m_libraryFolder = std::move(folder);
}

std::filesystem::path PhotoLibrary::libraryFolder() const {
    std::lock_guard lock(m_settingsMutex);
    if (m_libraryFolder)
        return absoluteNormal(*m_libraryFolder);
    // With no folder set, the folder picturesFolder finds through the process environment is used;
    // when there is none, the result is an empty path.
    if (auto folder = picturesFolder(processEnvironmentLookup()))
        return absoluteNormal(*folder);
    return {};
}

bool PhotoLibrary::hasLibraryFolderSet() const {
    std::lock_guard lock(m_settingsMutex);
    return m_libraryFolder.has_value();
}

void PhotoLibrary::setIndexPath(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(m_settingsMutex);
    m_indexPath = std::move(path);
}

std::filesystem::path PhotoLibrary::indexPath() const {
    std::lock_guard lock(m_settingsMutex);
    if (m_indexPath)
        return absoluteNormal(*m_indexPath);
    if (auto cache = cacheFolder(processEnvironmentLookup()))
        return absoluteNormal(*cache / applicationIdentity().id / "library.sqlite");
    return {};
}

std::optional<std::vector<PhotoAsset>>
PhotoLibrary::assetsInFolder(const std::filesystem::path& folder) {
    const std::filesystem::path root = absoluteNormal(folder);
    // Read before m_indexMutex is taken, since indexPath takes m_settingsMutex.
    const std::filesystem::path wantedIndex = indexPath();
    {
        std::lock_guard lock(m_indexMutex);
        // The fast path needs the same folder, the same index file and a watch that reports no
        // change. It returns a copy of the listed assets.
        if (m_lastListing && m_lastListing->folder == root.native() &&
            m_lastListing->indexPath == wantedIndex && m_lastListing->watch->unchanged())
            return m_lastListing->assets;
    }
    // Watched from before the walk reads each folder, so a change during the walk is seen by
    // the next listing.
    auto watch = std::make_unique<photos::FolderWatch>();
    // The walk runs without the lock, so two listings can walk at once; the one that takes the
    // lock last becomes the last listing.
    auto scanned = photos::scanFolder(root, watch.get());
    if (!scanned)
        return std::nullopt;

    std::lock_guard lock(m_indexMutex);
    // A changed index path drops the old LibraryIndex, whose destructor waits for its write, and
    // opens the new file.
    if (!m_index || m_openIndexPath != wantedIndex) {
        m_index = std::make_unique<LibraryIndex>(wantedIndex);
        m_openIndexPath = wantedIndex;
    }
    auto& entries = m_index->entries();
    // Starts at 1 while entries start at 0, so no entry counts as seen before its first listing.
    const std::uint64_t listing = ++m_listingCount;

    std::vector<std::string> changed;
    std::vector<std::string> removed;
    std::vector<PhotoAsset> assets;
    assets.reserve(scanned->size());
    const auto isCurrent = [&](const photos::ScannedFile& file) {
        const auto found = entries.find(file.path);
        return found != entries.end() && found->second.size == file.size &&
               found->second.modificationNs == file.modificationNs;
    };
    // These are pointers into *scanned in the walk's order. The second loop walks the same order,
    // so the next unknown file it meets is unknown[nextProbed].
    std::vector<const photos::ScannedFile*> unknown;
    for (const photos::ScannedFile& file : *scanned)
        if (!isCurrent(file))
            unknown.push_back(&file);
    auto probed = probeAll(unknown);
    std::size_t nextProbed = 0;
    for (const photos::ScannedFile& file : *scanned) {
        auto found = entries.find(file.path);
        if (nextProbed < unknown.size() && unknown[nextProbed] == &file) {
            const auto facts = std::move(probed[nextProbed++]);
            if (!facts) {
                // Unreadable now: not listed, and not remembered, so a later listing retries.
                if (found != entries.end()) {
                    entries.erase(found);
                    removed.push_back(file.path);
                }
                continue;
            }
            IndexedFile fresh;
            fresh.size = file.size;
            fresh.modificationNs = file.modificationNs;
            fresh.format = facts->format;
            fresh.exifDateSeconds = facts->exifDateSeconds;
            // Replaces any stale facts, and found now points at the new entry for the code below.
            found = entries.insert_or_assign(file.path, std::move(fresh)).first;
            changed.push_back(file.path);
        }
        IndexedFile& indexed = found->second;
        indexed.lastListing = listing;
        // Files that are not pictures stay in the index and are marked as seen, but they are not
        // listed.
        if (!indexed.format)
            continue;
        const auto created =
            indexed.exifDateSeconds
                ? PhotoAsset::Clock::from_time_t(static_cast<std::time_t>(*indexed.exifDateSeconds))
                // A copy that keeps times (cp -p, rsync -a) keeps the modification time, while
                // its birth time is the moment of the copy.
                : timePoint(file.modificationNs);
        // The record is kept while date and size match, so repeated listings share assets and any
        // path already built from them.
        if (!indexed.asset || indexed.asset->creationDate() != created ||
            indexed.asset->fileSize() != file.size)
            indexed.asset.emplace(file.path, created, file.size);
        assets.push_back(*indexed.asset);
    }

    // Forget files of this folder that are gone.
    const std::string& prefix = root.native();
    // Only entries under root are forgotten; entries of other folders keep the stamps of their own
    // listings.
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->second.lastListing != listing && isInside(it->first, prefix)) {
            removed.push_back(it->first);
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
    m_index->save(changed, removed);
    // The watch is kept with the listing so that the next call can ask it whether anything
    // changed.
    m_lastListing = LastListing{root.native(), wantedIndex, std::move(watch), assets};
    return assets;
}

} // namespace kit
