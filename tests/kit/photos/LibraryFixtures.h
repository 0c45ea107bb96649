#pragma once

#include "kit/photos/PhotoAsset.h"
#include "tests/support/Files.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Files for the photo library tests, written with the image libraries directly.
namespace libraryfixtures {

using testsupport::writeFile;

using Bytes = std::vector<std::uint8_t>;

// A small JPEG of one colour, with an EXIF block holding DateTimeOriginal when `date` is set
// ("YYYY:MM:DD HH:MM:SS"),.
[[nodiscard]] Bytes jpeg(int width, int height, std::optional<std::string> date = std::nullopt);
[[nodiscard]] Bytes pngBytes(int width, int height);

// Sets the file's modification (and access) time to `seconds` since the epoch.
void setTimes(const std::filesystem::path& path, std::int64_t seconds);

// The file's name relative to `root`, as a plain string, for each asset in order.
[[nodiscard]] std::vector<std::string> names(const std::vector<kit::PhotoAsset>& assets,
                                             const std::filesystem::path& root);

// Points the shared photo library at `folder` and `index` for the object's life.
class SharedLibraryScope {
  public:
    SharedLibraryScope(const std::filesystem::path& folder, const std::filesystem::path& index);
    ~SharedLibraryScope();
    SharedLibraryScope(const SharedLibraryScope&) = delete;
    SharedLibraryScope& operator=(const SharedLibraryScope&) = delete;
};

} // namespace libraryfixtures
