#pragma once

#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace testsupport {

// A private weston compositor on its headless backend (no display hardware, drawing with
// pixman so that screenshots show what clients drew; its debugging protocols open to
// weston-debug and weston-screenshooter), with WAYLAND_DISPLAY and a runtime folder
// of its own set for the life of the object. DISPLAY and SDL_VIDEODRIVER are unset meanwhile,
// so that a client finds this compositor alone unless the test adds an X server itself.
class WestonServer {
  public:
    struct Options {
        int width = 1366; // the output in logical units
        int height = 768;
        int scale = 1;
        // Gives the compositor an input seat (tests/support/weston/SeatModule.c); the headless
        // backend has none of its own.
        bool seat = true;
    };

    WestonServer() = default;
    ~WestonServer() {
        m_server.stop();
        for (auto& [name, value] : m_saved)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    WestonServer(const WestonServer&) = delete;
    WestonServer& operator=(const WestonServer&) = delete;

    // False when weston (or, when asked for, the seat module) is missing or the compositor does
    // not come up.
    bool start(const Options& options) {
        const auto program = findProgram("weston");
        if (!program || (options.seat && !std::filesystem::exists(WESTON_SEAT_MODULE)))
            return false;
        ::chmod(m_runtime.path().c_str(), 0700);
        const std::string socket = "prisel-test-" + std::to_string(::getpid());
        std::vector<std::string> args{*program, "--backend=headless-backend.so", "--use-pixman",
                                      "--socket=" + socket, "--idle-time=0",
                                      // lets weston-debug and weston-screenshooter in
                                      "--debug", "--width=" + std::to_string(options.width),
                                      "--height=" + std::to_string(options.height),
                                      "--scale=" + std::to_string(options.scale),
                                      "--log=" + (m_runtime.path() / "weston.log").string()};
        if (options.seat)
            args.push_back(std::string("--modules=") + WESTON_SEAT_MODULE);
        for (const char* name :
             {"XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "DISPLAY", "SDL_VIDEODRIVER"})
            m_saved.emplace_back(name, current(name));
        ::setenv("XDG_RUNTIME_DIR", m_runtime.path().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("DISPLAY");
        ::unsetenv("SDL_VIDEODRIVER");
        if (!m_server.start(args))
            return false;
        // The compositor has no way to say it is ready but its socket: wait for it, as long as
        // only a hang takes.
        const auto path = m_runtime.path() / socket;
        for (int i = 0; i < 3000 && !std::filesystem::exists(path); ++i)
            ::poll(nullptr, 0, 10);
        if (!std::filesystem::exists(path))
            return false;
        ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
        return true;
    }

    [[nodiscard]] std::filesystem::path log() const { return m_runtime.path() / "weston.log"; }

  private:
    static std::optional<std::string> current(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }

    TempDir m_runtime;
    ChildProcess m_server;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace testsupport
