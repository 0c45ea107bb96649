#pragma once

#include "tests/support/TempDir.h"

#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// A child process that is killed and reaped when the object goes away, and that dies with the
// test process should that crash first.
class TiedChild {
  public:
    TiedChild() = default;
    ~TiedChild() { stop(); }
    TiedChild(const TiedChild&) = delete;
    TiedChild& operator=(const TiedChild&) = delete;

    // Runs `args` (a full program path first) with the test's environment, its output into
    // `logFile`. False when it could not be started.
    bool start(const std::vector<std::string>& args, const std::filesystem::path& logFile);
    void stop();

  private:
    pid_t m_pid = -1;
};

// A private PipeWire daemon in a temporary runtime folder, without D-Bus or a session manager,
// and virtual cameras for it: GStreamer test patterns offered as Video/Source nodes. Every
// process it starts is killed and reaped when the object goes away, and also dies with the
// test process should that crash.
class PipeWireTestDaemon {
  public:
    enum class Start { started, missing, failed };

    PipeWireTestDaemon();
    ~PipeWireTestDaemon();
    PipeWireTestDaemon(const PipeWireTestDaemon&) = delete;
    PipeWireTestDaemon& operator=(const PipeWireTestDaemon&) = delete;

    // Starts the daemon and waits until it takes connections. `missing` when the pipewire or
    // gst-launch-1.0 program is not installed (the test skips), `failed` when it did not come up.
    Start start();

    [[nodiscard]] std::filesystem::path socket() const { return m_runtime / "pipewire-0"; }
    [[nodiscard]] const std::filesystem::path& runtimeDir() const { return m_runtime; }

    struct Camera {
        std::string name;
        // Caps of the frames, as GStreamer writes them.
        std::string caps = "video/x-raw,format=RGBx,width=320,height=240,framerate=30/1";
        // The test pattern (videotestsrc's names).
        std::string pattern = "smpte";
        // More node properties, "key=value" each.
        std::vector<std::string> properties = {};
    };
    // Offers a camera node and waits until the daemon lists it. False when it did not appear.
    bool addCamera(const Camera& camera);
    // Ends the camera's process at once, as an unplugged camera goes, and waits until the
    // daemon has dropped its node. False when the node stayed.
    bool removeCamera(const std::string& name);

    // Ends the daemon at once, as a crash would; its cameras stay until the object goes away.
    void killDaemon();

    // The daemon's and GStreamer's messages so far, for a failing test's output.
    [[nodiscard]] std::string log() const;

  private:
    pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& logFile);
    bool waitForCamera(const std::string& name, bool present);

    TempDir m_temp;
    std::filesystem::path m_runtime;
    pid_t m_daemon = -1;
    std::map<std::string, pid_t> m_cameras;
};

} // namespace testsupport
