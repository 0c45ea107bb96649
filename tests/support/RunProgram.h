#pragma once

#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"

#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramRun {
    int status = -1;    // the exit status; -1 when it did not start, was killed or timed out
    std::string output; // stdout and stderr together
};

// Runs a program (found on PATH unless the name has a slash) with the process's environment,
// its standard output and error collected, and waits up to `seconds` for it.
inline ProgramRun runProgram(std::vector<std::string> args, double seconds = 60) {
    ProgramRun run;
    if (args.empty())
        return run;
    if (args[0].find('/') == std::string::npos) {
        const auto found = findProgram(args[0]);
        if (!found)
            return run;
        args[0] = *found;
    }
    TempDir temp;
    const std::filesystem::path log = temp.path() / "output";
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const bool started =
        posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    if (!started)
        return run;
    for (int i = 0; i < static_cast<int>(seconds * 100); ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        ::poll(nullptr, 0, 10);
    }
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    run.output = text.str();
    return run;
}

} // namespace testsupport
