#include "kit/photos/LibraryScanner.h"

#include "kit/dispatch/ConcurrentPerform.h"
#include "kit/photos/FolderWatch.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace kit::photos {

namespace {

using FileId = std::pair<std::uint64_t, std::uint64_t>;

std::int64_t nanoseconds(const struct statx_timestamp& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

int openFolder(const std::string& folder) {
    // O_NOATIME keeps the walk from touching access times; only the owner may ask for it.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

struct FolderCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// What reading one folder found.
struct FolderEntries {
    bool opened = false;
    FileId id;
    std::vector<ScannedFile> files;
    std::vector<std::string> folders;
};

// What the readers of one walk share: the folders entered on earlier levels (read only while a
// level is read) and the watch (behind the lock).
struct SharedWalk {
    std::set<FileId> seenFolders;
    std::mutex watchMutex;
    FolderWatch* watch = nullptr;
};

// Reads one folder: its files, and its subfolders to walk next. Not opened when the folder
// cannot be opened or was entered on an earlier level (by device and inode, so link loops end).
FolderEntries readFolder(const std::string& current, SharedWalk& walk) {
    FolderEntries found;
    const int fd = openFolder(current);
    if (fd < 0)
        return found;
    struct stat folderStat {};
    if (::fstat(fd, &folderStat) != 0 ||
        walk.seenFolders.contains({folderStat.st_dev, folderStat.st_ino})) {
        ::close(fd);
        return found;
    }
    found.opened = true;
    found.id = {folderStat.st_dev, folderStat.st_ino};
    if (walk.watch) {
        std::lock_guard lock(walk.watchMutex);
        walk.watch->add(current);
    }
    std::unique_ptr<DIR, FolderCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return found;
    }
    const std::string prefix = current.ends_with('/') ? current : current + '/';
    while (const dirent* entry = ::readdir(dir.get())) {
        const char* name = entry->d_name;
        if (name[0] == '.')
            continue;
        const unsigned char type = entry->d_type;
        if (type == DT_DIR) {
            found.folders.push_back(prefix + name);
            continue;
        }
        if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN)
            continue; // FIFOs, sockets and devices are never opened
        if ((type == DT_LNK || type == DT_UNKNOWN) && walk.watch) {
            std::lock_guard lock(walk.watchMutex);
            walk.watch->invalidate();
        }
        struct statx info {};
        // Follows symbolic links; a dangling link or a loop of links fails here.
        if (::statx(::dirfd(dir.get()), name, AT_STATX_SYNC_AS_STAT,
                    STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME, &info) != 0)
            continue;
        if (S_ISDIR(info.stx_mode)) {
            found.folders.push_back(prefix + name);
            continue;
        }
        if (!S_ISREG(info.stx_mode))
            continue;
        ScannedFile& file = found.files.emplace_back();
        file.path = prefix + name;
        file.device = makedev(info.stx_dev_major, info.stx_dev_minor);
        file.inode = info.stx_ino;
        file.size = info.stx_size;
        file.modificationNs = nanoseconds(info.stx_mtime);
    }
    return found;
}

} // namespace

std::optional<std::vector<ScannedFile>> scanFolder(const std::filesystem::path& folder,
                                                   FolderWatch* watch) {
    SharedWalk walk;
    walk.watch = watch;
    FolderEntries top = readFolder(folder.native(), walk);
    if (!top.opened)
        return std::nullopt;
    walk.seenFolders.insert(top.id);
    std::vector<ScannedFile> files = std::move(top.files);
    // Level by level, the folders of a level read on every core: a stat per file is most of a
    // walk. A folder reached twice on one level (through a link) counts under its first path.
    std::vector<std::string> level = std::move(top.folders);
    while (!level.empty()) {
        std::sort(level.begin(), level.end());
        std::vector<FolderEntries> read(level.size());
        concurrentPerform(level.size(),
                          [&](std::size_t i) { read[i] = readFolder(level[i], walk); });
        std::vector<std::string> next;
        for (FolderEntries& entries : read) {
            if (!entries.opened || !walk.seenFolders.insert(entries.id).second)
                continue;
            files.insert(files.end(), std::make_move_iterator(entries.files.begin()),
                         std::make_move_iterator(entries.files.end()));
            next.insert(next.end(), std::make_move_iterator(entries.folders.begin()),
                        std::make_move_iterator(entries.folders.end()));
        }
        level = std::move(next);
    }
    std::sort(files.begin(), files.end(),
              [](const ScannedFile& a, const ScannedFile& b) { return a.path < b.path; });
    // A file reached by several paths (links) is listed under the first of them.
    std::vector<std::pair<FileId, std::size_t>> ids(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        ids[i] = {{files[i].device, files[i].inode}, i};
    std::sort(ids.begin(), ids.end());
    std::vector<bool> duplicate(files.size(), false);
    for (std::size_t i = 1; i < ids.size(); ++i)
        if (ids[i].first == ids[i - 1].first)
            duplicate[ids[i].second] = true;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (duplicate[i])
            continue;
        if (kept != i)
            files[kept] = std::move(files[i]);
        ++kept;
    }
    files.resize(kept);
    return files;
}

} // namespace kit::photos
