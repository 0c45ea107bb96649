#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Runs `body` in a forked child, which may change process-wide limits freely. The child's
// text comes back; an empty text means every check in the child passed. Exit status 77 from
// the child means the environment cannot run the case. Only the forking thread lives on in the
// child: its body must not wait on work of other threads (the global queue's, for example).
struct ChildResult {
    bool skipped = false;
    std::string failure;
    int signal = 0; // the signal that ended the child, if one did
};
inline constexpr int skipStatus = 77;

inline ChildResult runInChild(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0)
        return {false, "pipe failed"};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string text = body();
        if (!text.empty() && write(fds[1], text.data(), text.size()) < 0)
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == skipStatus)
        return {true, {}, 0};
    if (WIFSIGNALED(status))
        return {false, "child ended by signal " + std::to_string(WTERMSIG(status)) + ": " + text,
                WTERMSIG(status)};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {false, "child ended abnormally: " + text, 0};
    return {false, text, 0};
}

// Whether address-space limits mean what they say in this build: the sanitizers reserve
// terabytes of shadow memory up front.
inline constexpr bool addressSpaceLimitsWork() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
}

// The calling process's mapped memory, in bytes (0 when unknown).
inline std::size_t mappedBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    unsigned long pages = 0;
    const bool read = std::fscanf(statm, "%lu", &pages) == 1;
    std::fclose(statm);
    return read ? pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// In a child: lets the process map at most `extra` bytes more than it has now, so that a
// larger allocation fails as it would on a machine short of memory. False when that cannot be
// arranged (then the child should exit with skipStatus).
inline bool limitAddressSpaceToMore(std::size_t extra) {
    const std::size_t now = mappedBytes();
    if (!addressSpaceLimitsWork() || now == 0)
        return false;
    const rlimit limit{now + extra, now + extra};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

} // namespace testsupport
