#include "kit/photos/LibraryScanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

namespace kit::photos {

namespace {

using FileId = std::pair<dev_t, ino_t>;

std::int64_t nanoseconds(const struct statx_timestamp& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

int openFolder(const std::filesystem::path& folder) {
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

std::optional<std::vector<ScannedFile>> scanFolder(const std::filesystem::path& folder) {
    std::vector<std::pair<ScannedFile, FileId>> found;
    std::set<FileId> seenFolders;
    std::vector<std::filesystem::path> pending{folder};
    bool first = true;
    while (!pending.empty()) {
        const std::filesystem::path current = std::move(pending.back());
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
        std::unique_ptr<DIR, FolderCloser> dir(::fdopendir(fd));
        if (!dir) {
            ::close(fd);
            continue;
        }
        while (const dirent* entry = ::readdir(dir.get())) {
            const char* name = entry->d_name;
            if (name[0] == '.')
                continue;
            const unsigned char type = entry->d_type;
            if (type == DT_DIR) {
                pending.push_back(current / name);
                continue;
            }
            if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN)
                continue; // FIFOs, sockets and devices are never opened
            struct statx info {};
            // Follows symbolic links; a dangling link or a loop of links fails here.
            if (::statx(::dirfd(dir.get()), name, AT_STATX_SYNC_AS_STAT,
                        STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_BTIME,
                        &info) != 0)
                continue;
            if (S_ISDIR(info.stx_mode)) {
                pending.push_back(current / name);
                continue;
            }
            if (!S_ISREG(info.stx_mode))
                continue;
            ScannedFile file;
            file.path = current / name;
            file.size = info.stx_size;
            file.modificationNs = nanoseconds(info.stx_mtime);
            if (info.stx_mask & STATX_BTIME)
                file.birthNs = nanoseconds(info.stx_btime);
            found.push_back({std::move(file), {makedev(info.stx_dev_major, info.stx_dev_minor),
                                               static_cast<ino_t>(info.stx_ino)}});
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.path.native() < b.first.path.native();
    });
    // A file reached by several paths (links) is listed under the first of them.
    std::vector<ScannedFile> files;
    files.reserve(found.size());
    std::set<FileId> seenFiles;
    for (auto& [file, id] : found)
        if (seenFiles.insert(id).second)
            files.push_back(std::move(file));
    return files;
}

} // namespace kit::photos
