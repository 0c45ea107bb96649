#include "kit/photos/LibraryScanner.h"

#include "kit/photos/FolderWatch.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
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

} // namespace

std::optional<std::vector<ScannedFile>> scanFolder(const std::filesystem::path& folder,
                                                   FolderWatch* watch) {
    std::vector<ScannedFile> files;
    std::set<FileId> seenFolders;
    std::vector<std::string> pending{folder.native()};
    bool first = true;
    while (!pending.empty()) {
        const std::string current = std::move(pending.back());
        pending.pop_back();
        const int fd = openFolder(current);
        if (fd < 0) {
            if (first)
                return std::nullopt;
            continue;
        }
        struct stat folderStat {};
        if (::fstat(fd, &folderStat) != 0 ||
            !seenFolders.insert({folderStat.st_dev, folderStat.st_ino}).second) {
            ::close(fd);
            if (first)
                return std::nullopt;
            continue;
        }
        first = false;
        if (watch)
            watch->add(current);
        std::unique_ptr<DIR, FolderCloser> dir(::fdopendir(fd));
        if (!dir) {
            ::close(fd);
            continue;
        }
        const std::string prefix = current.ends_with('/') ? current : current + '/';
        while (const dirent* entry = ::readdir(dir.get())) {
            const char* name = entry->d_name;
            if (name[0] == '.')
                continue;
            const unsigned char type = entry->d_type;
            if (type == DT_DIR) {
                pending.push_back(prefix + name);
                continue;
            }
            if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN)
                continue; // FIFOs, sockets and devices are never opened
            if ((type == DT_LNK || type == DT_UNKNOWN) && watch)
                watch->invalidate();
            struct statx info {};
            // Follows symbolic links; a dangling link or a loop of links fails here.
            if (::statx(::dirfd(dir.get()), name, AT_STATX_SYNC_AS_STAT,
                        STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME, &info) != 0)
                continue;
            if (S_ISDIR(info.stx_mode)) {
                pending.push_back(prefix + name);
                continue;
            }
            if (!S_ISREG(info.stx_mode))
                continue;
            ScannedFile& file = files.emplace_back();
            file.path = prefix + name;
            file.device = makedev(info.stx_dev_major, info.stx_dev_minor);
            file.inode = info.stx_ino;
            file.size = info.stx_size;
            file.modificationNs = nanoseconds(info.stx_mtime);
        }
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
