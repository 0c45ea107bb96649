/*
 * Writes a crash report file and a stderr notice when a fatal signal arrives, then lets the signal
 * end the process. configure copies every string the handler needs into fixed global buffers,
 * warms up backtrace and installs an alternate stack before it installs the handlers, so the
 * handler itself never allocates or locks. g_configureMutex serialises configure,
 * setProgramVersion and reportsFolder, and the handler reads the buffers without it. Text,
 * writeAll and writeExecutableMappings are the fixed-buffer, retrying helpers the handler builds
 * its output with.
 */
#include "kit/components/CrashReporter.h"

#include "kit/core/ApplicationIdentity.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <string>
#include <system_error>
#include <unistd.h>

namespace kit {

namespace {

// The signals configure installs the handler for; signalName labels each of them.
constexpr std::array fatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Filled by configure(); read by the handler, which may not allocate.
char g_folder[4096];
char g_program[4096];
char g_version[64] = "unknown";
char g_heading[256];
char g_identity[128];
char g_buildId[128];
// Set last in configure, so it reads true only once the handlers are installed.
std::atomic<bool> g_configured{false};
std::atomic<bool> g_handling{false};
std::mutex g_configureMutex;

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV (segmentation fault)";
    case SIGBUS:
        return "SIGBUS (bus error)";
    case SIGILL:
        return "SIGILL (illegal instruction)";
    case SIGFPE:
        return "SIGFPE (arithmetic fault)";
    case SIGABRT:
        return "SIGABRT (abort)";
    default:
        return "fatal signal";
    }
}

// Async-signal-safe text assembly into a fixed buffer.
struct Text {
    char data[8192];
    std::size_t length = 0;
    // Stops one byte short of the buffer so the caller can always store a terminating zero at
    // data[length], as the report path does.
    void add(const char* text) {
        while (*text && length + 1 < sizeof data)
            data[length++] = *text++;
    }
    // Digits are produced lowest first and then copied in reverse, and zero padding goes on the
    // high end, so 7 with minimumDigits 3 becomes 007.
    void add(unsigned long long number, int minimumDigits = 1) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0 && count < 24);
        while (count < minimumDigits && count < 24)
            digits[count++] = '0';
        while (count > 0 && length + 1 < sizeof data)
            data[length++] = digits[--count];
    }
};

// Returns 0, or the errno of the write that failed.
int writeAll(int fd, const char* data, std::size_t length) {
    // write may take only part of the buffer, so this loops until everything is written; EINTR
    // retries rather than failing.
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return 0;
}

// The usual reasons a report cannot be written, without strerror (not async-signal-safe).
const char* errorName(int error) {
    switch (error) {
    case ENOENT:
        return "the folder does not exist";
    case ENOTDIR:
        return "a part of the path is not a folder";
    case EACCES:
    case EPERM:
        return "permission denied";
    case EROFS:
        return "read-only file system";
    case ENOSPC:
        return "no space left on device";
    case EDQUOT:
        return "disk quota exceeded";
    case EEXIST:
        return "a report of that name exists";
    case EIO:
        return "input/output error";
    default:
        // Unlisted errors get nullptr, and the caller then prints the number instead.
        return nullptr;
    }
}

// Copies the executable mappings of /proc/self/maps (start-end perms offset device inode
// path) to `fd`, line by line, through fixed buffers.
void writeExecutableMappings(int fd) {
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    char chunk[4096];
    char line[1024];
    // A longer line (a very long path) is cut at the buffer's end.
    std::size_t length = 0;
    const auto finishLine = [&] {
        // The permissions are the second field: "r-xp".
        const char* space = static_cast<const char*>(std::memchr(line, ' ', length));
        // space points at the gap before the permissions, so space[3] is their third letter: in
        // r-xp that is x.
        if (space && space + 3 < line + length && space[3] == 'x') {
            writeAll(fd, line, length);
            writeAll(fd, "\n", 1);
        }
        length = 0;
    };
    while (true) {
        const ssize_t got = ::read(maps, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] == '\n')
                finishLine();
            else if (length < sizeof line)
                line[length++] = chunk[i];
        }
    }
    if (length > 0)
        finishLine();
    ::close(maps);
}

void handleFatalSignal(int signal) {
    // A second fault while reporting (or in another thread) goes straight to the default.
    if (!g_handling.exchange(true)) {
        const auto now = ::time(nullptr);
        const auto pid = ::getpid();
        Text path;
        path.add(g_folder);
        path.add("/crash-");
        path.add(static_cast<unsigned long long>(now));
        path.add("-");
        path.add(static_cast<unsigned long long>(pid));
        path.add(".txt");
        // Text::add always leaves a spare byte, so this stays inside the buffer and gives open a
        // terminated path.
        path.data[path.length] = '\0';
        // O_EXCL never overwrites an existing file: a report with the same time and pid fails with
        // EEXIST, which the notice then names.
        const int fd = ::open(path.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        int error = fd >= 0 ? 0 : errno;
        if (fd >= 0) {
            Text report;
            report.add(g_heading);
            report.add("\nprogram: ");
            report.add(g_program);
            report.add("\nversion: ");
            report.add(g_version);
            report.add("\nbuild id: ");
            report.add(g_buildId);
            report.add("\nsignal: ");
            report.add(signalName(signal));
            report.add("\ntime: ");
            report.add(static_cast<unsigned long long>(now));
            report.add(" (seconds since 1970, UTC)\nprocess: ");
            report.add(static_cast<unsigned long long>(pid));
            report.add("\nbacktrace:\n");
            error = writeAll(fd, report.data, report.length);
            void* frames[64];
            // At most 64 frames; a deeper stack keeps only its innermost frames.
            const int count = ::backtrace(frames, 64);
            ::backtrace_symbols_fd(frames, count, fd);
            const char mappings[] = "load addresses (executable mappings of /proc/self/maps):\n";
            // backtrace_symbols_fd reports no error, so the backtrace never sets error, and the
            // mapping lines written next do not either.
            if (error == 0)
                error = writeAll(fd, mappings, sizeof mappings - 1);
            writeExecutableMappings(fd);
            // EINVAL means the file cannot be synced at all, which is not counted as a lost
            // report.
            if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL)
                error = errno;
            if (::close(fd) != 0 && error == 0 && errno != EINTR)
                error = errno;
            // A report with any failed step is removed, so only whole reports stay on disk and the
            // notice names the error instead.
            if (error != 0)
                ::unlink(path.data);
        }
        // Only a report that is whole on disk is announced; otherwise where it should have
        // gone, and why it did not.
        Text notice;
        // The notice starts with the application id, then the path or the reason, e.g. id:
        // crashed; no report could be written to path: permission denied.
        notice.add(g_identity);
        if (error == 0) {
            notice.add(": crashed; a report was written to ");
            notice.add(path.data);
        } else {
            notice.add(": crashed; no report could be written to ");
            notice.add(path.data);
            notice.add(": ");
            if (const char* name = errorName(error)) {
                notice.add(name);
            } else {
                notice.add("error ");
                notice.add(static_cast<unsigned long long>(error));
            }
        }
        notice.add("\n");
        (void)writeAll(STDERR_FILENO, notice.data, notice.length);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void copyInto(char* target, std::size_t size, const std::string& text) {
    // size - 1 keeps room for the terminator; longer text is cut, so a long folder path ends up
    // truncated.
    const std::size_t length = std::min(size - 1, text.size());
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

std::string programName() {
    char buffer[4096];
    // readlink does not terminate the buffer; the returned length marks the string's end instead.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return "unknown";
    return std::string(buffer, static_cast<std::size_t>(length));
}

// The GNU build id of the program itself (its PT_NOTE segments), in hex; "unknown" when the
// linker left none.
std::string programBuildId() {
    // Stays unknown when no NT_GNU_BUILD_ID note named GNU is found.
    std::string id = "unknown";
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_NOTE)
                    continue;
                const auto* at =
                    reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr);
                const unsigned char* end = at + segment.p_memsz;
                while (at + sizeof(ElfW(Nhdr)) <= end) {
                    const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
                    const unsigned char* name = at + sizeof(ElfW(Nhdr));
                    // Names and descriptors are padded to four bytes: a name size of 4 for GNU
                    // plus its zero puts the descriptor right after the 12-byte header and the 4
                    // name bytes.
                    const unsigned char* desc = name + ((note->n_namesz + 3) & ~3u);
                    // A note reaching past the segment ends the scan of that segment.
                    if (desc + note->n_descsz > end)
                        break;
                    if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                        std::memcmp(name, "GNU", 4) == 0) {
                        static const char digits[] = "0123456789abcdef";
                        std::string hex;
                        // Each byte gives two lowercase hex digits, high nibble first, so a
                        // 20-byte id becomes 40 characters.
                        for (std::size_t b = 0; b < note->n_descsz; ++b) {
                            hex += digits[desc[b] >> 4];
                            hex += digits[desc[b] & 15];
                        }
                        *static_cast<std::string*>(out) = hex;
                        return 1;
                    }
                    // Skips the padded descriptor to reach the next note header.
                    at = desc + ((note->n_descsz + 3) & ~3u);
                }
            }
            // The first object listed is the program; the libraries after it are not asked.
            return 1;
        },
        &id);
    return id;
}

// The handler runs on its own stack, so a stack overflow can still be reported.
void installAlternateStack() {
    static bool installed = false;
    if (installed)
        return;
    static std::array<char, std::size_t{64} * 1024> stackMemory;
    stack_t stack{};
    stack.ss_sp = stackMemory.data();
    stack.ss_size = stackMemory.size();
    // installed is set only when sigaltstack succeeds, so a failed attempt is tried again by the
    // next configure.
    installed = ::sigaltstack(&stack, nullptr) == 0;
}

} // namespace

std::filesystem::path CrashReporter::defaultReportsFolder(const EnvironmentLookup& environment) {
    // When stateFolder has no value, the same layout goes under /tmp/.local/state.
    const auto state =
        stateFolder(environment).value_or(std::filesystem::path("/tmp") / ".local" / "state");
    return state / applicationIdentity().id / "crashes";
}

void CrashReporter::configure() {
    configure(defaultReportsFolder());
}

void CrashReporter::configure(const std::filesystem::path& reportsFolder) {
    std::lock_guard lock(g_configureMutex);
    std::error_code error;
    // A folder that cannot be created is not reported here; it shows up at crash time as the
    // open's error in the notice.
    std::filesystem::create_directories(reportsFolder, error);
    const ApplicationIdentity identity = applicationIdentity();
    copyInto(g_folder, sizeof g_folder, reportsFolder.string());
    copyInto(g_program, sizeof g_program, programName());
    copyInto(g_heading, sizeof g_heading, identity.name + " crash report");
    copyInto(g_identity, sizeof g_identity, identity.id);
    // The build id is read here rather than in the handler because the scan builds std::strings.
    copyInto(g_buildId, sizeof g_buildId, programBuildId());
    // backtrace() loads its unwinder on first use, which allocates; do it now, not in the
    // handler.
    void* warmUp[1];
    (void)::backtrace(warmUp, 1);
    installAlternateStack();
    struct sigaction action {};
    action.sa_handler = handleFatalSignal;
    sigemptyset(&action.sa_mask);
    // SA_ONSTACK runs the handler on the alternate stack; SA_RESETHAND restores the default action
    // on entry, so a fault inside the handler ends the process.
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    for (int signal : fatalSignals)
        ::sigaction(signal, &action, nullptr);
    g_configured = true;
}

void CrashReporter::setProgramVersion(const std::string& version) {
    std::lock_guard lock(g_configureMutex);
    copyInto(g_version, sizeof g_version, version);
}

bool CrashReporter::isConfigured() {
    return g_configured;
}

std::optional<std::filesystem::path> CrashReporter::reportsFolder() {
    std::lock_guard lock(g_configureMutex);
    if (!g_configured)
        return std::nullopt;
    // Returns the copied, possibly truncated path, not the one passed to configure.
    return std::filesystem::path(g_folder);
}

} // namespace kit
