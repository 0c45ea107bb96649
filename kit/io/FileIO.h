#pragma once

#include "kit/core/Result.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace kit {

// Files larger than this are refused by readFileLimited's default.
inline constexpr std::uintmax_t maxImageFileBytes = 512ull << 20;

// Reads a whole regular file. Refuses, without blocking, FIFOs, devices, folders and files
// larger than `maxBytes` (also when the file grows while being read). Errors read
// "<path>: <reason>", e.g. "<path>: not a regular file". Any thread.
[[nodiscard]] Result<std::vector<std::uint8_t>>
readFileLimited(const std::filesystem::path& path, std::uintmax_t maxBytes = maxImageFileBytes);

enum class ExistingFile { keep, replace };

// Writes `data` to `path` so that readers see either nothing (or the old file) or the whole new
// file: a temporary file created exclusively in the same folder is written, fsynced and renamed
// into place, then the folder is fsynced. With ExistingFile::keep an existing file is never
// replaced and the call fails ("<path>: File exists"), also when another writer wins a race for
// the name. On any error the temporary file is removed and the error reads "<path>: <system
// reason>", e.g. "No space left on device". The temporary file is named ".<name>.XXXXXX.tmp".
// Any thread.
[[nodiscard]] Result<void> writeFileAtomically(const std::filesystem::path& path,
                                               std::span<const std::uint8_t> data,
                                               ExistingFile existing = ExistingFile::keep);

} // namespace kit
