#pragma once

#include <string>

// Change notices for a tree of folders, behind the photo library's repeated listings. Private
// to kit/photos.
namespace kit::photos {

// Watches folders through inotify: anything made, removed, renamed, written or touched in a
// watched folder is a change. The answer errs on the side of "changed": a folder that could not
// be watched (no inotify, the watch limit reached), a queue overflow, or a listing through a
// symbolic link (whose target may live outside the watched folders) all count as changes.
// Not thread-safe; its owner serialises its use.
class FolderWatch {
  public:
    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Starts watching `folder` (before its entries are read, so nothing slips between).
    void add(const std::string& folder);
    // Gives up: every later question answers "changed".
    void invalidate() { m_valid = false; }
    // True while every folder added is watched and nothing has happened in any since it was
    // added. Reads the queued notices without waiting.
    [[nodiscard]] bool unchanged();

  private:
    int m_fd = -1;
    bool m_valid = true;
};

} // namespace kit::photos
