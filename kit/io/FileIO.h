#pragma once

#include "kit/core/Result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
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

// How the data is written before it takes its name.
enum class TemporaryFile {
    // An unnamed file in the folder (O_TMPFILE), linked into place once complete: a write cut
    // short, even by kill -9, leaves nothing. Where the filesystem lacks such files, as `named`.
    unnamedWherePossible,
    // A hidden file ".<name>.XXXXXX.tmp" (".XXXXXX.tmp" where the name is too long for that)
    // renamed into place. Removed on any error, and on SIGTERM or SIGINT once the program has
    // installed its termination handlers (TerminationSignals.h).
    named,
};

// Writes `data` to `path` so that readers see either nothing (or the old file) or the whole new
// file: the data is written to a temporary file in the same folder, fsynced and moved into
// place, then the folder is fsynced. With ExistingFile::keep an existing file is never
// replaced and the call fails ("<path>: File exists"), also when another writer wins a race for
// the name. A replaced file's permission bits carry over to the new one. On any error nothing
// is left behind and the error reads "<path>: <system reason>", e.g. "No space left on device".
// A replacement exists under a hidden temporary name for the moment between its link and its
// rename; should the program be killed there, the next write into the folder removes that
// file (any of our temporary names, of this user, open by no process and older than a minute).
// Any thread.
[[nodiscard]] Result<void>
writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                    ExistingFile existing = ExistingFile::keep,
                    TemporaryFile temporary = TemporaryFile::unnamedWherePossible);

// Takes the next bytes of something written as it is made; false when they could not be
// written, and the maker should stop.
using ByteSink = std::function<bool(std::span<const std::uint8_t>)>;
// Makes a file's content through the sink it is given; an error abandons the file.
using FileProducer = std::function<Result<void>(const ByteSink&)>;

// As writeFileAtomically, with the content made while it is written (an encoder writing as it
// goes), so that it is never held whole. `produce` runs once, on the calling thread. When it fails,
// nothing is left behind and its error is returned as it is; when writing fails, the error names
// the path as above.
[[nodiscard]] Result<void>
produceFileAtomically(const std::filesystem::path& path, const FileProducer& produce,
                      ExistingFile existing = ExistingFile::keep,
                      TemporaryFile temporary = TemporaryFile::unnamedWherePossible);

// Makes a file's content by writing into the descriptor it is given (an open, empty file that
// may be written, seeked and rewritten, as a muxer does to finish its headers); an error
// abandons the file. The descriptor stays owned by the caller: the producer must not close it.
using DescriptorProducer = std::function<Result<void>(int descriptor)>;

// As produceFileAtomically, for a producer that needs a real file to write into rather than a
// stream of bytes. The same guarantees hold: nothing is left behind on failure or on SIGTERM
// and SIGINT once the handlers are installed, and nothing at all after kill -9 where the
// filesystem has unnamed files.
[[nodiscard]] Result<void>
produceFileAtomicallyInto(const std::filesystem::path& path, const DescriptorProducer& produce,
                          ExistingFile existing = ExistingFile::keep,
                          TemporaryFile temporary = TemporaryFile::unnamedWherePossible);

} // namespace kit
