#include "kit/photos/PhotoLibrary.h"

#include <unordered_set>

#include "kit/io/UserDirs.h"
#include "kit/photos/ImageFileProbe.h"
#include "kit/photos/LibraryIndex.h"
#include "kit/photos/LibraryScanner.h"

namespace kit {

namespace {

std::filesystem::path absoluteNormal(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        absolute = path;
    return absolute.lexically_normal();
}

// Paths inside `folder` start with its bytes followed by a separator.
bool isInside(const std::string& path, const std::string& folder) {
    if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0)
        return false;
    return folder.ends_with('/') || path[folder.size()] == '/';
}

PhotoAsset::Clock::time_point timePoint(std::int64_t nanoseconds) {
    return PhotoAsset::Clock::time_point(
        std::chrono::duration_cast<PhotoAsset::Clock::duration>(std::chrono::nanoseconds(nanoseconds)));
}

} // namespace

PhotoLibrary& PhotoLibrary::shared() {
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
    if (auto folder = userPicturesFolder(processEnvironment()))
        return absoluteNormal(*folder);
    return {};
}

void PhotoLibrary::setIndexPath(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(m_settingsMutex);
    m_indexPath = std::move(path);
}

std::filesystem::path PhotoLibrary::indexPath() const {
    std::lock_guard lock(m_settingsMutex);
    if (m_indexPath)
        return absoluteNormal(*m_indexPath);
    if (auto cache = userCacheFolder(processEnvironment()))
        return absoluteNormal(*cache / "prisel" / "library.sqlite");
    return {};
}

std::optional<std::vector<PhotoAsset>>
PhotoLibrary::assetsInFolder(const std::filesystem::path& folder) {
    const std::filesystem::path root = absoluteNormal(folder);
    auto scanned = photos::scanFolder(root);
    if (!scanned)
        return std::nullopt;

    const std::filesystem::path wantedIndex = indexPath();
    std::lock_guard lock(m_indexMutex);
    if (!m_index || m_openIndexPath != wantedIndex) {
        m_index = std::make_unique<LibraryIndex>(wantedIndex);
        m_openIndexPath = wantedIndex;
    }
    auto& entries = m_index->entries();

    std::vector<std::string> changed;
    std::unordered_set<std::string_view> seen;
    seen.reserve(scanned->size());
    std::vector<PhotoAsset> assets;
    assets.reserve(scanned->size());
    for (const photos::ScannedFile& file : *scanned) {
        const std::string& key = file.path.native();
        auto found = entries.find(key);
        if (found == entries.end() || found->second.size != file.size ||
            found->second.modificationNs != file.modificationNs) {
            const auto facts = photos::probeImageFile(file.path);
            if (!facts) {
                // Unreadable now: not listed, and not remembered, so a later listing retries.
                if (found != entries.end()) {
                    entries.erase(found);
                    changed.push_back(key);
                }
                continue;
            }
            IndexedFile indexed{file.size, file.modificationNs, facts->format,
                                facts->exifDateSeconds};
            found = entries.insert_or_assign(key, indexed).first;
            changed.push_back(key);
        }
        seen.insert(found->first);
        const IndexedFile& indexed = found->second;
        if (!indexed.format)
            continue;
        const auto created =
            indexed.exifDateSeconds
                ? PhotoAsset::Clock::from_time_t(static_cast<std::time_t>(*indexed.exifDateSeconds))
                : timePoint(file.birthNs.value_or(file.modificationNs));
        assets.emplace_back(file.path, created, file.size);
    }

    // Forget files of this folder that are gone. A path erased above is already in `changed`,
    // where saving finds no entry and writes nothing for it; list it as removed too.
    std::vector<std::string> removed;
    const std::string& prefix = root.native();
    for (auto it = entries.begin(); it != entries.end();) {
        if (!seen.contains(it->first) && isInside(it->first, prefix)) {
            removed.push_back(it->first);
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
    for (const std::string& key : changed)
        if (!entries.contains(key))
            removed.push_back(key);
    m_index->save(changed, removed);
    return assets;
}

} // namespace kit
