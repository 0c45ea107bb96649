#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The folder walk behind the photo library. Private to kit/photos.
namespace kit::photos {

class FolderWatch;

struct ScannedFile {
    std::string path; // the bytes of the path; kept as a string, which is far cheaper to build
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uintmax_t size = 0;
    std::int64_t modificationNs = 0; // since the epoch
};

// Every regular file under `folder`, recursively, in path order (byte order of the path strings):
// hidden entries (names starting with a dot) skipped, symbolic links followed, each folder entered
// once (by device and inode, so link loops end) and each file listed once (under its first path).
// Folders that cannot be opened are passed over. None when `folder` itself cannot be opened as a
// folder. With a watch, every folder entered is added to it before its entries are read, and a
// symbolic link met on the way gives the watch up.
[[nodiscard]] std::optional<std::vector<ScannedFile>>
scanFolder(const std::filesystem::path& folder, FolderWatch* watch = nullptr);

} // namespace kit::photos
