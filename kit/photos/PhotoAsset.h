#pragma once

#include "kit/photos/FetchOptions.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kit {

class AssetCollection;
class FetchResult; // kit/photos/FetchResult.h

// One picture of the library: a cheap value sharing an immutable record. The record is what the
// library knew at fetch time; the file may have changed or gone since (a later image request
// then fails with an error result).
class PhotoAsset {
  public:
    using Clock = std::chrono::system_clock;

    // `path` is taken as given; the library hands out absolute, lexically normal paths.
    PhotoAsset(const std::filesystem::path& path, Clock::time_point creationDate,
               std::uintmax_t fileSize);
    PhotoAsset(std::string path, Clock::time_point creationDate, std::uintmax_t fileSize);
    PhotoAsset(const char* path, Clock::time_point creationDate, std::uintmax_t fileSize)
        : PhotoAsset(std::string(path), creationDate, fileSize) {}

    // The assets of the collection, ordered by the options (see FetchOptions). Reads the library
    // folder through the index cache: only new or changed files are opened. An unreadable or
    // vanished folder gives an empty result. Any thread; blocks for the listing.
    [[nodiscard]] static FetchResult
    fetchAssetsInAssetCollection(const AssetCollection& collection,
                                 const std::optional<FetchOptions>& options);

    [[nodiscard]] const std::filesystem::path& path() const;
    // EXIF DateTimeOriginal when present and sane, else the file's modification time.
    [[nodiscard]] Clock::time_point creationDate() const { return m_record->creationDate; }
    [[nodiscard]] std::uintmax_t fileSize() const { return m_record->fileSize; }
    // The path as a string; stable for as long as the file keeps its name.
    [[nodiscard]] std::string localIdentifier() const { return m_record->pathText; }

    // Equal when both name the same file (the same path).
    friend bool operator==(const PhotoAsset& a, const PhotoAsset& b) {
        return a.m_record == b.m_record || a.m_record->pathText == b.m_record->pathText;
    }

  private:
    struct Record {
        std::string pathText;
        Clock::time_point creationDate;
        std::uintmax_t fileSize;
        // Made from the text on first use: a path split into its parts costs more than the
        // rest of an asset, and a listing makes thousands of assets of which few are shown.
        mutable std::once_flag pathMade;
        mutable std::filesystem::path path;
    };
    std::shared_ptr<const Record> m_record;
};

} // namespace kit
