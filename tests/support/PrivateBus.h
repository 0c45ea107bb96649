#pragma once

#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"

#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testsupport {

// A D-Bus message bus of the test's own (dbus-daemon on a socket in a temporary folder), with
// no services to start and every name free to own.
class PrivateBus {
  public:
    // Whether dbus-daemon is installed; scripts/setup installs it.
    [[nodiscard]] static bool isAvailable() { return findProgram("dbus-daemon").has_value(); }

    // Starts the daemon and waits until it listens; false when it could not start.
    bool start() {
        const auto program = findProgram("dbus-daemon");
        if (!program)
            return false;
        std::ofstream(m_dir / "bus.conf")
            << "<busconfig><type>session</type><listen>unix:path=" << socket().string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
               "send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow "
               "own=\"*\"/></policy></busconfig>\n";
        if (!m_daemon.start(
                {*program, "--nofork", "--config-file=" + (m_dir / "bus.conf").string()}))
            return false;
        // The socket file appears a moment before the daemon listens on it.
        for (int i = 0; i < 2000; ++i) {
            if (accepts())
                return true;
            ::poll(nullptr, 0, 10);
        }
        return false;
    }

    [[nodiscard]] std::string address() const { return "unix:path=" + socket().string(); }

  private:
    [[nodiscard]] std::filesystem::path socket() const { return m_dir / "bus"; }

    [[nodiscard]] bool accepts() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socket().string();
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        const bool connected =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    TempDir m_dir;
    ChildProcess m_daemon;
};

} // namespace testsupport
