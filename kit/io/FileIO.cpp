#include "kit/io/FileIO.h"

#include "kit/io/TerminationSignals.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kit {

namespace {

Error errnoError(const std::filesystem::path& path, int code) {
    return Error{path.string() + ": " + std::strerror(code), code};
}

// Closes a descriptor when it goes out of scope; a failed close is reported by the writer,
// which closes explicitly before the rename.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }
    // Closes now and returns 0, or the errno of a failed close.
    int reset() {
        if (m_fd < 0)
            return 0;
        const int result = ::close(m_fd);
        m_fd = -1;
        // Linux releases the descriptor even when close fails with EINTR, so never retry.
        return result == 0 || errno == EINTR ? 0 : errno;
    }

  private:
    int m_fd;
};

// Six random letters and digits for the temporary name.
std::string randomSuffix() {
    static constexpr char alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // getrandom only fails before the entropy pool exists; any spread of names will do.
        static std::atomic<unsigned> counter{0};
        const auto seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string suffix;
    for (unsigned char b : bytes)
        suffix += alphabet[b % (sizeof alphabet - 1)];
    return suffix;
}

// Writes everything, retrying short writes and interrupted calls. Returns 0 or an errno.
int writeAll(int fd, std::span<const std::uint8_t> data) {
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Moves `from` to `to` inside the folder `dirFd`. Without replacing, the kernel refuses an
// existing `to` atomically; filesystems that lack that flag get the same guarantee from link(),
// which also never replaces. Returns 0 or an errno.
int moveIntoPlace(int dirFd, const std::string& from, const std::string& to,
                  ExistingFile existing) {
    if (existing == ExistingFile::replace) {
        return ::renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0 ? 0 : errno;
    }
    if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) != 0)
        return errno;
    ::unlinkat(dirFd, from.c_str(), 0);
    return 0;
}

} // namespace

Result<std::vector<std::uint8_t>> readFileLimited(const std::filesystem::path& path,
                                                  std::uintmax_t maxBytes) {
    // O_NONBLOCK keeps the open itself from waiting on a FIFO with no writer.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isOpen())
        return errnoError(path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return errnoError(path, errno);
    if (!S_ISREG(info.st_mode))
        return Error{path.string() + ": not a regular file"};
    const auto tooLarge = [&] {
        return Error{path.string() + ": file is larger than the limit of " +
                     std::to_string(maxBytes) + " bytes"};
    };
    const auto declared = static_cast<std::uintmax_t>(info.st_size);
    if (declared > maxBytes)
        return tooLarge();

    // The file may grow or shrink while it is read; the limit holds for what is actually read.
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(declared) + 1);
    } catch (const std::bad_alloc&) {
        return Error{path.string() + ": not enough memory to read the file"};
    }
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (used > maxBytes)
                return tooLarge();
            try {
                bytes.resize(std::min<std::uintmax_t>(bytes.size() * 2, maxBytes + 1));
            } catch (const std::bad_alloc&) {
                return Error{path.string() + ": not enough memory to read the file"};
            }
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errnoError(path, errno);
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    if (used > maxBytes)
        return tooLarge();
    bytes.resize(used);
    return bytes;
}

namespace {

// The name of a named temporary file for `name`: hidden, and within the 255 bytes of a name.
std::string temporaryNameFor(const std::string& name) {
    const std::string suffix = "." + randomSuffix() + ".tmp";
    if (1 + name.size() + suffix.size() <= 255)
        return "." + name + suffix;
    return suffix;
}

// Links the unnamed file open as `fd` into `folder` as `name`; never replaces. Through
// /proc/self/fd, which needs no privilege; AT_EMPTY_PATH serves where /proc is missing (and
// the caller may link any descriptor). Returns 0 or an errno.
int linkUnnamed(int fd, int folder, const std::string& name) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, proc.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    const int code = errno;
    if (code != ENOENT || ::access("/proc/self/fd", F_OK) == 0)
        return code;
    return ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// What a file is made of: bytes at hand, bytes made as they are written, or the content of
// another file (one filled already that could not be linked into place).
struct Content {
    std::span<const std::uint8_t> bytes;
    const FileProducer* produce = nullptr;
    const DescriptorProducer* produceInto = nullptr;
    int copyFrom = -1;
    std::optional<Error>* produceError = nullptr; // where a failed producer's error goes
};

// Copies the whole of the file open as `from` into `to`. Returns 0 or an errno.
int copyAll(int from, int to) {
    if (::lseek(from, 0, SEEK_SET) != 0)
        return errno;
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (const int code = writeAll(to, std::span(buffer.data(), static_cast<std::size_t>(n))))
            return code;
    }
}

// Writes the content, syncs and (for a replacement) gives the old file's permission bits.
// Returns 0 or an errno; ECANCELED when the producer failed (its error is kept).
int fill(int fd, const Content& content, std::optional<mode_t> mode) {
    int code = 0;
    if (content.produce) {
        const ByteSink sink = [&](std::span<const std::uint8_t> data) {
            if (code == 0)
                code = writeAll(fd, data);
            return code == 0;
        };
        auto produced = (*content.produce)(sink);
        if (code == 0 && !produced) {
            *content.produceError = std::move(produced).error();
            return ECANCELED;
        }
    } else if (content.produceInto) {
        auto produced = (*content.produceInto)(fd);
        if (!produced) {
            *content.produceError = std::move(produced).error();
            return ECANCELED;
        }
    } else if (content.copyFrom >= 0) {
        code = copyAll(content.copyFrom, fd);
    } else {
        code = writeAll(fd, content.bytes);
    }
    if (code == 0 && mode && ::fchmod(fd, *mode) != 0)
        code = errno;
    if (code == 0 && ::fsync(fd) != 0)
        code = errno;
    return code;
}

struct Outcome {
    bool unsupported = false; // the filesystem has no unnamed files: write a named one instead
    int code = 0;             // otherwise 0 or an errno
    // Unsupported only once filled: the unnamed file, whose content the named one copies (a
    // producer runs once).
    FileDescriptor filled;

    static Outcome done(int code) { return {false, code, FileDescriptor()}; }
    static Outcome namedInstead(FileDescriptor filled = FileDescriptor()) {
        return {true, 0, std::move(filled)};
    }
};

Outcome writeUnnamed(int folder, const std::string& name, const Content& data,
                     ExistingFile existing, std::optional<mode_t> mode) {
    FileDescriptor fd(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (!fd.isOpen()) {
        // EISDIR: a kernel without O_TMPFILE opened the folder itself; EOPNOTSUPP: a
        // filesystem without unnamed files.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            return Outcome::namedInstead();
        return Outcome::done(errno);
    }
    if (const int code = fill(fd.get(), data, mode); code != 0)
        return Outcome::done(code);
    if (existing == ExistingFile::keep) {
        const int code = linkUnnamed(fd.get(), folder, name);
        if (code == EPERM || code == ENOENT)
            return Outcome::namedInstead(
                std::move(fd)); // neither way of linking is open to this process
        return Outcome::done(code);
    }
    // A link never replaces, so a replacement is linked under a temporary name and renamed
    // over the old file; the name exists only between those two calls.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = temporaryNameFor(name);
        const TemporaryFileGuard guard(folder, temporary);
        const int code = linkUnnamed(fd.get(), folder, temporary);
        if (code == EEXIST)
            continue;
        if (code == EPERM || code == ENOENT)
            return Outcome::namedInstead(std::move(fd));
        if (code != 0)
            return Outcome::done(code);
        if (::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0)
            return Outcome::done(0);
        const int renameCode = errno;
        ::unlinkat(folder, temporary.c_str(), 0);
        return Outcome::done(renameCode);
    }
    return Outcome::done(EEXIST);
}

int writeNamed(int folder, const std::string& name, const Content& data, ExistingFile existing,
               std::optional<mode_t> mode) {
    std::string temporary;
    FileDescriptor fd;
    for (int attempt = 0; attempt < 100 && !fd.isOpen(); ++attempt) {
        temporary = temporaryNameFor(name);
        fd = FileDescriptor(
            ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd.isOpen() && errno != EEXIST)
            return errno;
    }
    if (!fd.isOpen())
        return EEXIST;
    const TemporaryFileGuard guard(folder, temporary);
    int code = fill(fd.get(), data, mode);
    if (const int closeCode = fd.reset(); code == 0)
        code = closeCode;
    if (code == 0)
        code = moveIntoPlace(folder, temporary, name, existing);
    if (code != 0)
        ::unlinkat(folder, temporary.c_str(), 0);
    return code;
}

// Whether `name` is one that temporaryNameFor makes: ".<name>.XXXXXX.tmp" or ".XXXXXX.tmp".
bool isTemporaryName(std::string_view name) {
    constexpr std::string_view end = ".tmp";
    constexpr std::size_t suffix = 1 + 6 + end.size(); // ".XXXXXX.tmp"
    if (name.size() < suffix || name.front() != '.' || !name.ends_with(end))
        return false;
    const std::string_view letters = name.substr(name.size() - end.size() - 6, 6);
    if (name[name.size() - suffix] != '.')
        return false;
    return std::all_of(letters.begin(), letters.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// The files some process has open, as (device, inode), among the processes whose open files
// this one may see (its user's).
std::set<std::pair<dev_t, ino_t>> openFiles() {
    std::set<std::pair<dev_t, ino_t>> files;
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return files;
    while (const dirent* process = ::readdir(processes)) {
        if (process->d_name[0] < '0' || process->d_name[0] > '9')
            continue;
        const std::string folder = std::string("/proc/") + process->d_name + "/fd";
        DIR* descriptors = ::opendir(folder.c_str());
        if (!descriptors)
            continue;
        while (const dirent* descriptor = ::readdir(descriptors)) {
            struct stat info {};
            if (descriptor->d_name[0] != '.' &&
                ::fstatat(::dirfd(descriptors), descriptor->d_name, &info, 0) == 0)
                files.insert({info.st_dev, info.st_ino});
        }
        ::closedir(descriptors);
    }
    ::closedir(processes);
    return files;
}

// Removes what a writer killed between linking a replacement under its temporary name and the
// rename left in `folder` (Linux cannot replace a file from an unnamed one in one step): files
// of our temporary names, of this user, older than a minute and open by no process.
void removeStaleTemporaryFiles(int folder) {
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return;
    DIR* entries = ::fdopendir(listed);
    if (!entries) {
        ::close(listed);
        return;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::vector<std::pair<std::string, std::pair<dev_t, ino_t>>> stale;
    while (const dirent* entry = ::readdir(entries)) {
        if (!isTemporaryName(entry->d_name))
            continue;
        struct stat info {};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
            now.tv_sec - info.st_mtim.tv_sec <= 60)
            continue;
        stale.push_back({entry->d_name, {info.st_dev, info.st_ino}});
    }
    ::closedir(entries);
    if (stale.empty())
        return;
    const auto inUse = openFiles();
    for (const auto& [name, file] : stale)
        if (!inUse.contains(file))
            ::unlinkat(folder, name.c_str(), 0);
}

Result<void> writeContent(const std::filesystem::path& path, const Content& content,
                          ExistingFile existing, TemporaryFile temporary) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..")
        return Error{path.string() + ": not a file name"};
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";

    // Every step works relative to the folder's descriptor, so the temporary file, the rename
    // and the final folder sync all concern the same folder even if its path changes meanwhile.
    FileDescriptor dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.isOpen())
        return errnoError(path, errno);

    // Fail early rather than write a large file only to find the name taken; the link or
    // rename below still refuses atomically if the name appears meanwhile. A file replaced
    // hands its permission bits on.
    struct stat existingInfo {};
    const bool exists =
        ::fstatat(dirFd.get(), name.c_str(), &existingInfo, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && existing == ExistingFile::keep)
        return errnoError(path, EEXIST);
    std::optional<mode_t> mode;
    if (exists && S_ISREG(existingInfo.st_mode))
        mode = existingInfo.st_mode & 07777;
    if (name.size() > 255)
        return errnoError(path, ENAMETOOLONG);
    removeStaleTemporaryFiles(dirFd.get());

    int code = 0;
    Outcome unnamed = Outcome::namedInstead();
    if (temporary == TemporaryFile::unnamedWherePossible)
        unnamed = writeUnnamed(dirFd.get(), name, content, existing, mode);
    if (unnamed.unsupported) {
        Content copy;
        copy.copyFrom = unnamed.filled.get();
        code =
            writeNamed(dirFd.get(), name, unnamed.filled.isOpen() ? copy : content, existing, mode);
    } else {
        code = unnamed.code;
    }
    if (code == ECANCELED && content.produceError && *content.produceError)
        return std::move(**content.produceError);
    if (code != 0)
        return errnoError(path, code);
    // The new name is durable only once the folder itself reaches the disk. Some filesystems
    // cannot sync a folder (EINVAL); the file itself is already complete and in place there.
    if (::fsync(dirFd.get()) != 0 && errno != EINVAL)
        return errnoError(path, errno);
    return {};
}

} // namespace

Result<void> writeFileAtomically(const std::filesystem::path& path,
                                 std::span<const std::uint8_t> data, ExistingFile existing,
                                 TemporaryFile temporary) {
    Content content;
    content.bytes = data;
    return writeContent(path, content, existing, temporary);
}

Result<void> produceFileAtomically(const std::filesystem::path& path, const FileProducer& produce,
                                   ExistingFile existing, TemporaryFile temporary) {
    std::optional<Error> produceError;
    Content content;
    content.produce = &produce;
    content.produceError = &produceError;
    return writeContent(path, content, existing, temporary);
}

Result<void> produceFileAtomicallyInto(const std::filesystem::path& path,
                                       const DescriptorProducer& produce, ExistingFile existing,
                                       TemporaryFile temporary) {
    std::optional<Error> produceError;
    Content content;
    content.produceInto = &produce;
    content.produceError = &produceError;
    return writeContent(path, content, existing, temporary);
}

} // namespace kit
