#pragma once

#include "kit/image/ImageCodec.h"
#include "kit/photos/PhotoAsset.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace kit {

// What the photo library remembers of one file, valid while its size and modification time
// stay the same.
struct IndexedFile {
    std::uintmax_t size = 0;
    std::int64_t modificationNs = 0;
    std::optional<ImageFormat> format;           // none: not a picture
    std::optional<std::int64_t> exifDateSeconds; // DateTimeOriginal, when sane

    // Kept in memory only, so that a listing of unchanged files allocates nothing new: the
    // number of the last listing that saw the file, and the asset it was listed as.
    std::uint64_t lastListing = 0;
    std::optional<PhotoAsset> asset;
};

// The photo library's cache of file facts, kept in an SQLite file. It is only a cache: a file
// that is missing, damaged or not a database is replaced, and when even that fails the index
// lives in memory for this run. Not thread-safe; PhotoLibrary serialises its use.
class LibraryIndex {
  public:
    explicit LibraryIndex(std::filesystem::path databasePath);
    ~LibraryIndex();
    LibraryIndex(const LibraryIndex&) = delete;
    LibraryIndex& operator=(const LibraryIndex&) = delete;

    // Every remembered file by path (the bytes of the path). Read from the database once.
    [[nodiscard]] std::unordered_map<std::string, IndexedFile>& entries() { return m_entries; }

    // Records changes made to entries() since the last save: `changed` paths were added or
    // updated, `removed` paths forgotten. Writes them in one transaction on a thread of its own:
    // the call returns once it has copied what to write, and the next save, or the index's end,
    // waits for the writing.
    void save(const std::vector<std::string>& changed, const std::vector<std::string>& removed);

  private:
    // One file's row as written.
    struct Row {
        std::string path;
        IndexedFile facts;
    };

    bool open();
    bool load();
    bool write(const std::vector<Row>& rows, const std::vector<std::string>& removed);
    // Waits for the writing thread; a write that failed rebuilds the file from entries().
    void finishWriting();
    void close();
    void recreate();

    std::filesystem::path m_databasePath;
    sqlite3* m_database = nullptr; // the writing thread's while it runs
    std::unordered_map<std::string, IndexedFile> m_entries;
    std::thread m_writer;
    bool m_writeFailed = false; // set by the writing thread, read once it is joined
};

} // namespace kit
