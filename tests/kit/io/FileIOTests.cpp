/*
 * Exercises the kit's file reading and atomic writing. readFileLimited must refuse oversized,
 * missing and irregular files. writeFileAtomically, produceFileAtomically and
 * produceFileAtomicallyInto must leave either the whole new file or the folder exactly as it was,
 * across both TemporaryFile kinds and both ExistingFile modes. Cases that need a size limit, a
 * signal, a tiny filesystem or dropped privileges run in a forked child through runInChild. A
 * child returns an empty string on success or a description of what went wrong, ends by a signal,
 * or exits with skipStatus, and the test then reads outcome.failure, outcome.signal or
 * outcome.skipped.
 */
#include "kit/io/FileIO.h"
#include "kit/io/TerminationSignals.h"
#include "tests/support/Files.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <grp.h>
#include <gtest/gtest.h>
#include <iterator>
#include <sched.h>
#include <span>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kit;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Sorted so that comparisons do not depend on directory order. Names starting with a dot are
// listed too, so leftover temporary files show up.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using testsupport::runInChild;
using testsupport::skipStatus;

// Writes `content` as made in pieces of 64 KiB, stopping at the first piece the sink refuses;
// `completed` says whether every piece was taken.
Result<void> produceInPieces(const fs::path& target, const Bytes& content,
                             ExistingFile existing = ExistingFile::keep,
                             TemporaryFile kind = TemporaryFile::unnamedWherePossible,
                             bool* completed = nullptr) {
    return produceFileAtomically(
        target,
        [&](const ByteSink& sink) -> Result<void> {
            // 64 << 10 is 65536 bytes. The last piece is whatever remains: 100000 bytes become
            // 65536 and then 34464.
            constexpr std::size_t piece = 64 << 10;
            for (std::size_t at = 0; at < content.size(); at += piece) {
                if (!sink(std::span(content).subspan(at, std::min(piece, content.size() - at))))
                    return Error{"stopped"};
            }
            // Set only when every piece was accepted, so a write the sink cut short leaves the
            // caller's flag false.
            if (completed)
                *completed = true;
            return {};
        },
        existing, kind);
}

// In a child: the write must fail with `expected`, leaving the folder as empty as it was; the
// same for the content made as it is written, whose maker must be stopped.
std::string expectFailedWrite(const fs::path& folder, std::size_t size,
                              const std::string& expected) {
    // Returns an empty string when every check passes. Otherwise it returns the first problem
    // found, which the parent test prints.
    const fs::path target = folder / "big.bin";
    // The first pass writes a finished buffer and the second produces it in pieces, under the same
    // failing conditions.
    for (const bool produced : {false, true}) {
        bool completed = false;
        const auto result = produced
                                ? produceInPieces(target, Bytes(size, 0x5a), ExistingFile::keep,
                                                  TemporaryFile::unnamedWherePossible, &completed)
                                : writeFileAtomically(target, Bytes(size, 0x5a));
        if (result.ok())
            return "the write succeeded";
        // The message must be the target path, a colon and the expected system error text.
        if (result.error().message != target.string() + ": " + expected)
            return "message: " + result.error().message;
        // A failed write must have refused some piece, so the producer cannot have finished.
        if (completed)
            return "every byte was taken, and yet the write failed";
        if (!namesIn(folder).empty())
            return "left behind: " + namesIn(folder).front();
    }
    return "";
}

// Succeeds only if the whole text goes out in one write.
bool writeProcFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

} // namespace

TEST(FileIO, ReadsAWholeRegularFile) {
    const testsupport::TempDir dir;
    // Zero bytes inside the content must survive the read.
    const Bytes content = {0, 1, 2, 0, 255, 'x', 0};
    testsupport::writeFile(dir / "f.bin", content);
    testsupport::writeFile(dir / "empty", "");
    const auto read = readFileLimited(dir / "f.bin");
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read.value(), content);
    // A limit equal to the file's size is still accepted.
    const auto exact = readFileLimited(dir / "f.bin", content.size());
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(exact.value(), content);
    const auto empty = readFileLimited(dir / "empty");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().empty());
}

TEST(FileIO, RefusesWhatIsNotASmallRegularFile) {
    const testsupport::TempDir dir;
    testsupport::writeFile(dir / "seven", bytesOf("1234567"));
    fs::create_directory(dir / "folder");
    struct Case {
        fs::path path;
        std::uintmax_t limit;
        std::string message;
    };
    // The seven-byte file is over a limit of six. A folder and the character devices are refused
    // as not regular files. A missing file gives the system error text.
    const Case cases[] = {
        {dir / "seven", 6, (dir / "seven").string() + ": file is larger than the limit of 6 bytes"},
        {dir / "folder", maxImageFileBytes, (dir / "folder").string() + ": not a regular file"},
        {"/dev/null", maxImageFileBytes, "/dev/null: not a regular file"},
        {"/dev/zero", maxImageFileBytes, "/dev/zero: not a regular file"},
        {dir / "missing", maxImageFileBytes,
         (dir / "missing").string() + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        const auto read = readFileLimited(c.path, c.limit);
        ASSERT_FALSE(read.ok()) << c.path;
        EXPECT_EQ(read.error().message, c.message);
    }
}

// Opening a FIFO for reading would block until some writer opens it. The read runs on another
// thread so that a hang shows as a timeout instead of a stuck test.
TEST(FileIO, RefusesAFifoWithoutWaitingForAWriter) {
    const testsupport::TempDir dir;
    const fs::path fifo = dir / "f";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The outcome as text: a Result of bytes carried through a future trips a false warning of
    // GCC 12 about freeing it.
    auto pending = std::async(std::launch::async, [&] {
        const auto read = readFileLimited(fifo);
        return read.ok() ? std::string("read") : read.error().message;
    });
    if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // Release the blocked reader so the test can end, then report the hang.
        const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (writer >= 0)
            close(writer);
        FAIL() << "reading a FIFO blocked";
    }
    // The expected outcome is a prompt refusal, the same as for a device.
    EXPECT_EQ(pending.get(), fifo.string() + ": not a regular file");
}

// Every writing test runs with both kinds of temporary file.
constexpr TemporaryFile bothKinds[] = {TemporaryFile::unnamedWherePossible, TemporaryFile::named};

// Labels failure messages with the temporary-file kind.
const char* nameOf(TemporaryFile kind) {
    return kind == TemporaryFile::named ? "named" : "unnamed";
}

TEST(FileIO, WritesTheWholeFileAndLeavesNoTemporaryBehind) {
    for (const TemporaryFile kind : bothKinds) {
        const testsupport::TempDir dir;
        // 3 << 20 is 3 MiB. The byte pattern shifts every 4096 bytes, so misplaced blocks would
        // show.
        Bytes content(3 << 20);
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
        const auto written =
            writeFileAtomically(dir / "photo.png", content, ExistingFile::keep, kind);
        ASSERT_TRUE(written.ok()) << written.error().message;
        EXPECT_EQ(testsupport::readFile(dir / "photo.png"), content) << nameOf(kind);
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"photo.png"}) << nameOf(kind);

        // Writing no bytes must still create the file, with zero length.
        const auto empty = writeFileAtomically(dir / "empty", {}, ExistingFile::keep, kind);
        ASSERT_TRUE(empty.ok());
        EXPECT_EQ(fs::file_size(dir / "empty"), 0u) << nameOf(kind);
    }
}

TEST(FileIO, AWriteRemovesOnlyOurStaleTemporaryFilesFromItsFolder) {
    struct Case {
        const char* name;
        bool old;     // last written two minutes ago rather than now
        bool held;    // open in this process
        bool removed; // by the next write into the folder
    };
    // Only the first two names are expected to go: hidden, ending in a six-character part of
    // letters and digits before .tmp, last written two minutes ago and not held open. Each other
    // case breaks one of these: too recent, held, five characters, a hyphen, no leading dot,
    // .temp, or no temporary suffix at all.
    const Case cases[] = {
        {".OUT.jpg.Ab3xY9.tmp", true, false, true},
        {".Zz09aQ.tmp", true, false, true},
        {".OUT.jpg.Ab3xY8.tmp", false, false, false},
        {".OUT.jpg.Ab3xY7.tmp", true, true, false},
        {".OUT.jpg.Ab3x7.tmp", true, false, false},
        {".OUT.jpg.Ab3x-7.tmp", true, false, false},
        {"OUT.jpg.Ab3xY6.tmp", true, false, false},
        {".OUT.jpg.Ab3xY5.temp", true, false, false},
        {"OUT.jpg", true, false, false},
    };
    for (const ExistingFile existing : {ExistingFile::keep, ExistingFile::replace}) {
        const testsupport::TempDir dir;
        std::vector<int> held;
        std::vector<std::string> expected{"new.png"};
        for (const Case& c : cases) {
            testsupport::writeFile(dir / c.name, "left over");
            if (c.old)
                fs::last_write_time(dir / c.name,
                                    fs::file_time_type::clock::now() - std::chrono::minutes(2));
            if (c.held)
                held.push_back(open((dir / c.name).c_str(), O_RDONLY | O_CLOEXEC));
            if (!c.removed)
                expected.push_back(c.name);
        }
        std::sort(expected.begin(), expected.end());
        // Writing any file into the folder triggers the cleanup, in both existing-file modes.
        ASSERT_TRUE(writeFileAtomically(dir / "new.png", bytesOf("new"), existing).ok());
        EXPECT_EQ(namesIn(dir.path()), expected);
        for (const int fd : held)
            close(fd);
    }
}

TEST(FileIO, AFileMadeAsItIsWrittenIsWholeOrNotThereAtAll) {
    Bytes content(1 << 20);
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<std::uint8_t>(i * 13 + i / 777);
    for (const TemporaryFile kind : bothKinds) {
        for (const ExistingFile existing : {ExistingFile::keep, ExistingFile::replace}) {
            SCOPED_TRACE(std::string(nameOf(kind)) +
                         (existing == ExistingFile::keep ? ", new" : ", replacing"));
            const testsupport::TempDir dir;
            const fs::path target = dir / "merged.png";
            if (existing == ExistingFile::replace)
                testsupport::writeFile(target, bytesOf("the old picture"));
            // 1 MiB goes through the sink as 16 pieces of 64 KiB.
            const auto written = produceInPieces(target, content, existing, kind);
            ASSERT_TRUE(written.ok()) << written.error().message;
            EXPECT_EQ(testsupport::readFile(target), content);
            EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"merged.png"});

            // A producer that fails midway: its own error, and the file as it was before.
            const auto failed = produceFileAtomically(
                target,
                [](const ByteSink& sink) -> Result<void> {
                    // 300 << 10 is 300 KiB, enough to be written before the producer fails.
                    const Bytes half(300 << 10, 0x11);
                    if (!sink(half))
                        return Error{"the sink refused"};
                    return Error{"p1.png: truncated PNG data"};
                },
                ExistingFile::replace, kind);
            ASSERT_FALSE(failed.ok());
            // The producer's own error comes back unchanged, not one from the file code.
            EXPECT_EQ(failed.error().message, "p1.png: truncated PNG data");
            // The target must still hold the earlier content, and the partial temporary file must
            // be gone.
            EXPECT_EQ(testsupport::readFile(target), content);
            EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"merged.png"});
        }
    }
}

TEST(FileIO, KeepsAnExistingFileUnlessToldToReplaceIt) {
    for (const TemporaryFile kind : bothKinds) {
        const testsupport::TempDir dir;
        const fs::path path = dir / "a.jpg";
        testsupport::writeFile(path, bytesOf("old"));

        const auto kept = writeFileAtomically(path, bytesOf("new"), ExistingFile::keep, kind);
        ASSERT_FALSE(kept.ok());
        // The message gives the path and the system text, and the code field carries EEXIST.
        EXPECT_EQ(kept.error().message, path.string() + ": File exists");
        EXPECT_EQ(kept.error().code, EEXIST);
        EXPECT_EQ(testsupport::readFile(path), bytesOf("old")) << nameOf(kind);
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"a.jpg"}) << nameOf(kind);

        const auto replaced =
            writeFileAtomically(path, bytesOf("newer"), ExistingFile::replace, kind);
        ASSERT_TRUE(replaced.ok()) << replaced.error().message;
        EXPECT_EQ(testsupport::readFile(path), bytesOf("newer")) << nameOf(kind);
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"a.jpg"}) << nameOf(kind);
    }
}

TEST(FileIO, AReplacedFileKeepsItsPermissionBits) {
    for (const TemporaryFile kind : bothKinds) {
        // 0444 is included, so even a read-only original must be replaced and keep its bits.
        for (const mode_t mode : {0444, 0640, 0755, 0600}) {
            const testsupport::TempDir dir;
            const fs::path path = dir / "a.jpg";
            testsupport::writeFile(path, bytesOf("old"));
            ASSERT_EQ(chmod(path.c_str(), mode), 0);
            const auto replaced =
                writeFileAtomically(path, bytesOf("new"), ExistingFile::replace, kind);
            ASSERT_TRUE(replaced.ok()) << replaced.error().message;
            struct stat info {};
            ASSERT_EQ(stat(path.c_str(), &info), 0);
            // Masking with 07777 keeps the permission and special bits and drops the file type.
            EXPECT_EQ(info.st_mode & 07777, mode) << nameOf(kind);
            EXPECT_EQ(testsupport::readFile(path), bytesOf("new"));
        }
    }
}

TEST(FileIO, WritesNamesUpToTheLongestAFolderHolds) {
    // A folder entry holds 255 bytes; a temporary name built from such a name would not fit.
    for (const TemporaryFile kind : bothKinds) {
        for (const std::size_t length : {243u, 244u, 250u, 255u}) {
            const testsupport::TempDir dir;
            // length-4 letters plus ".jpg" makes a name of exactly length bytes, up to the folder
            // limit of 255.
            const fs::path path = dir / (std::string(length - 4, 'n') + ".jpg");
            for (const ExistingFile existing : {ExistingFile::keep, ExistingFile::replace}) {
                const auto written = writeFileAtomically(path, bytesOf("x"), existing, kind);
                ASSERT_TRUE(written.ok())
                    << length << " " << nameOf(kind) << ": " << written.error().message;
            }
            EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{path.filename().string()});
        }
        const testsupport::TempDir dir;
        // 256 bytes is over the limit, so the write must fail with the system's name-too-long text
        // and create nothing.
        const auto tooLong = writeFileAtomically(dir / std::string(256, 'n'), bytesOf("x"),
                                                 ExistingFile::keep, kind);
        ASSERT_FALSE(tooLong.ok());
        EXPECT_NE(tooLong.error().message.find("File name too long"), std::string::npos);
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

TEST(FileIO, ExactlyOneOfManySimultaneousWritersCreatesTheFile) {
    for (const TemporaryFile kind : bothKinds) {
        const testsupport::TempDir dir;
        const fs::path path = dir / "race.bin";
        // Eight threads race, all in keep mode, to create the same file.
        constexpr int writers = 8;
        std::atomic<int> winners{0};
        std::atomic<int> winner{-1};
        std::vector<std::thread> threads;
        for (int i = 0; i < writers; ++i) {
            threads.emplace_back([&, i] {
                const auto result = writeFileAtomically(
                    path, Bytes(4096, static_cast<std::uint8_t>(i)), ExistingFile::keep, kind);
                if (result.ok()) {
                    ++winners;
                    // Every loser must report exactly "File exists" with EEXIST. Any other error
                    // is a failure.
                    winner = i;
                } else if (result.error().message != path.string() + ": File exists" ||
                           result.error().code != EEXIST) {
                    ADD_FAILURE() << result.error().message << " (" << result.error().code << ")";
                }
            });
        }
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(winners.load(), 1) << nameOf(kind);
        // The content must be entirely the winner's byte, with no mixing from the other writers.
        EXPECT_EQ(testsupport::readFile(path),
                  Bytes(4096, static_cast<std::uint8_t>(winner.load())));
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"race.bin"}) << nameOf(kind);
    }
}

TEST(FileIO, AFailedWriteReportsThePathAndReasonAndLeavesNothing) {
    const testsupport::TempDir dir;
    struct Case {
        fs::path path;
        std::string message;
    };
    const Case cases[] = {
        {dir / "no" / "such" / "x.png",
         (dir / "no" / "such" / "x.png").string() + ": No such file or directory"},
        {dir / "sub", (dir / "sub").string() + ": File exists"},
        {dir.path() / ".", (dir.path() / ".").string() + ": not a file name"},
    };
    // "sub" is created after the cases are listed but before any write, so the second case meets a
    // folder.
    fs::create_directory(dir / "sub");
    for (const auto& c : cases) {
        const auto result = writeFileAtomically(c.path, bytesOf("x"));
        ASSERT_FALSE(result.ok()) << c.path;
        EXPECT_EQ(result.error().message, c.message);
    }
    // Only "sub" may remain, and it must still be empty.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"sub"});
    EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

TEST(FileIO, AWriteCutShortByAFileSizeLimitRemovesTheTemporaryFile) {
    const testsupport::TempDir dir;
    const auto outcome = runInChild([&] {
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the
        // process.
        std::signal(SIGXFSZ, SIG_IGN);
        // 64 KiB is far below the 1 MiB the child tries to write.
        const rlimit limit{64 << 10, 64 << 10};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(skipStatus);
        return expectFailedWrite(dir.path(), 1 << 20, std::strerror(EFBIG));
    });
    if (outcome.skipped)
        GTEST_SKIP() << "cannot limit the file size here";
    EXPECT_EQ(outcome.failure, "");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FileIO, AWriteKilledMidwayLeavesNothing) {
    // Past the file-size limit the kernel ends the writer at once (SIGXFSZ, like kill -9: no
    // handler runs); the unnamed temporary file goes with it.
    const testsupport::TempDir dir;
    const auto outcome = runInChild([&] {
        const rlimit noCore{0, 0};
        // SIGXFSZ's default action dumps core, so the core size is set to zero to avoid leaving a
        // core file.
        setrlimit(RLIMIT_CORE, &noCore);
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{64 << 10, 64 << 10};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(skipStatus);
        (void)writeFileAtomically(dir / "big.bin", Bytes(1 << 20, 0x5a));
        // Reached only if the process survived the write.
        return std::string("the writer was not stopped");
    });
    if (outcome.skipped)
        GTEST_SKIP() << "cannot limit the file size here";
    EXPECT_EQ(outcome.signal, SIGXFSZ) << outcome.failure;
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{});
}

TEST(FileIO, SigtermOrSigintDuringANamedWriteRemoveTheTemporaryFile) {
    // The writer is stopped midway (at the file-size limit) by the signal, raised there.
    for (const int signal : {SIGTERM, SIGINT}) {
        const testsupport::TempDir dir;
        // std::signal takes a plain function, and a lambda converts to one only without captures,
        // so the signal to raise goes through a static variable.
        static int raised;
        raised = signal;
        const auto outcome = runInChild([&] {
            kit::installTerminationHandlers();
            // Inside the SIGXFSZ handler, the write's overrun becomes a SIGTERM or SIGINT
            // delivered at that point.
            std::signal(SIGXFSZ, [](int) { std::raise(raised); });
            const rlimit limit{64 << 10, 64 << 10};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(skipStatus);
            (void)writeFileAtomically(dir / "big.bin", Bytes(1 << 20, 0x5a), ExistingFile::keep,
                                      TemporaryFile::named);
            return std::string("the signal did not end the writer");
        });
        if (outcome.skipped)
            GTEST_SKIP() << "cannot limit the file size here";
        // The child must end by that same signal, and the named temporary file must be gone.
        EXPECT_EQ(outcome.signal, signal) << outcome.failure;
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{}) << "signal " << signal;
    }
}

TEST(FileIO, AFullDiskIsReportedAsSuchAndLeavesNothing) {
    const testsupport::TempDir dir;
    const auto outcome = runInChild([&] {
        // A private mount namespace with a 64 KiB tmpfs over the test folder; a user namespace
        // grants that without root.
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        // Root needs only a new mount namespace. Anyone else also needs a user namespace to be
        // allowed to mount.
        if (uid == 0) {
            if (unshare(CLONE_NEWNS) != 0)
                _exit(skipStatus);
        } else {
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                _exit(skipStatus);
            // Linux requires setgroups to be denied before an unprivileged process may write its
            // gid_map.
            writeProcFile("/proc/self/setgroups", "deny");
            // Maps root inside the namespace to the caller's own uid and gid.
            if (!writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
                _exit(skipStatus);
            }
        }
        // Makes every mount private, so the tmpfs below stays in this namespace and never reaches
        // the parent's view.
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(skipStatus);
        // A 64 KiB tmpfs cannot hold the 1 MiB write, which must then fail with ENOSPC.
        if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0)
            _exit(skipStatus);
        return expectFailedWrite(dir.path(), 1 << 20, std::strerror(ENOSPC));
    });
    if (outcome.skipped)
        GTEST_SKIP() << "cannot mount a small filesystem here";
    EXPECT_EQ(outcome.failure, "");
    // The tmpfs is gone once the child ends, so the parent sees the original folder, which must
    // still be empty.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FileIO, AReadOnlyFolderIsReportedAndLeftUntouched) {
    const testsupport::TempDir dir;
    const auto outcome = runInChild([&] {
        // Root ignores permissions, so a root test drops to an unprivileged user first.
        if (geteuid() == 0) {
            constexpr uid_t nobody = 65534;
            // The folder is handed to nobody first. Supplementary groups are then dropped, and the
            // gid is set before the uid, since after setuid the process lacks the privilege for
            // the rest.
            if (chown(dir.path().c_str(), nobody, nobody) != 0 || setgroups(0, nullptr) != 0 ||
                setgid(nobody) != 0 || setuid(nobody) != 0) {
                _exit(skipStatus);
            }
        }
        // 0500 gives the owner read and search but no write, so creating any file must fail with
        // EACCES.
        if (chmod(dir.path().c_str(), 0500) != 0)
            return std::string("chmod failed");
        return expectFailedWrite(dir.path(), 1, std::strerror(EACCES));
    });
    if (outcome.skipped)
        GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(outcome.failure, "");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FileIO, AProducerIntoADescriptorMaySeekBackAndFailsLeavingNothing) {
    for (const TemporaryFile kind : bothKinds) {
        SCOPED_TRACE(nameOf(kind));
        const testsupport::TempDir dir;
        const fs::path target = dir / "clip.mp4";
        // As a muxer does: the body first, then back to the start to fill in the header.
        const auto written = produceFileAtomicallyInto(
            target,
            [](int fd) -> Result<void> {
                // The producer writes a body, seeks back to the start and overwrites the first
                // four bytes, so the file must read "HEADbody".
                if (::write(fd, "....body", 8) != 8 || ::lseek(fd, 0, SEEK_SET) != 0 ||
                    ::write(fd, "HEAD", 4) != 4)
                    return Error::fromErrno(errno);
                return {};
            },
            ExistingFile::keep, kind);
        ASSERT_TRUE(written.ok()) << written.error().message;
        EXPECT_EQ(testsupport::readFile(target), bytesOf("HEADbody"));

        // A failing producer in replace mode must return its own error and leave the earlier file
        // untouched.
        const auto failed = produceFileAtomicallyInto(
            target,
            [](int fd) -> Result<void> {
                if (::write(fd, "half", 4) != 4)
                    return Error::fromErrno(errno);
                return Error{"in.mp4: cannot be decoded"};
            },
            ExistingFile::replace, kind);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().message, "in.mp4: cannot be decoded");
        EXPECT_EQ(testsupport::readFile(target), bytesOf("HEADbody"));
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"clip.mp4"});
    }
}
