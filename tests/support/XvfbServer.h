#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testsupport {

// The full path of a program on PATH, if there is one.
inline std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const auto candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

// A child process, ended and reaped when the object goes away.
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        return posix_spawn(&m_pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ) == 0;
    }
    // Waits up to `seconds` for the process to end, then kills it. Returns its exit status, or
    // -1 when it had to be killed.
    int wait(double seconds) {
        if (m_pid <= 0)
            return -1;
        for (int i = 0; i < static_cast<int>(seconds * 100); ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::poll(nullptr, 0, 10);
        }
        stop();
        return -1;
    }
    // Asks the process to end (SIGTERM); kills it when it has not ended within ten seconds.
    void stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            ::poll(nullptr, 0, 10);
        }
        ::kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    [[nodiscard]] pid_t pid() const { return m_pid; }
    // Sends `signal` to the process; false when it is not running.
    bool signal(int signal) const { return m_pid > 0 && ::kill(m_pid, signal) == 0; }

  private:
    pid_t m_pid = -1;
};

// A private X server on a display number it picks itself, with DISPLAY pointing at it (and
// SDL told to use X11) until the object goes away.
class XvfbServer {
  public:
    XvfbServer() = default;
    ~XvfbServer() {
        if (!m_running)
            return;
        restore("DISPLAY", m_oldDisplay);
        restore("SDL_VIDEODRIVER", m_oldDriver);
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // False when Xvfb is missing or does not come up. `options` go to the server as they are
    // ("-dpi", "192").
    bool start(const std::string& screen = "1024x768x24",
               const std::vector<std::string>& options = {}) {
        const auto program = findProgram("Xvfb");
        if (!program)
            return false;
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        std::vector<std::string> args{*program,    "-displayfd", std::to_string(fds[1]),
                                      "-screen",   "0",          screen,
                                      "-nolisten", "tcp"};
        args.insert(args.end(), options.begin(), options.end());
        const bool started = m_server.start(args);
        ::close(fds[1]);
        if (!started) {
            ::close(fds[0]);
            return false;
        }
        // The server writes its display number once it accepts connections.
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        while (::poll(&pfd, 1, 15000) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty())
            return false;
        m_oldDisplay = current("DISPLAY");
        m_oldDriver = current("SDL_VIDEODRIVER");
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        m_running = true;
        return true;
    }

    // Ends the server, as a session's end does; DISPLAY still names it.
    void stop() { m_server.stop(); }

  private:
    static std::optional<std::string> current(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    ChildProcess m_server;
    bool m_running = false;
    std::optional<std::string> m_oldDisplay;
    std::optional<std::string> m_oldDriver;
};

} // namespace testsupport
