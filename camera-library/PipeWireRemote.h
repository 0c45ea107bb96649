#pragma once

#include "camera-library/Environment.h"
#include "camera-library/UniqueFd.h"

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

namespace camlib {

class CameraPortal;

// Where the PipeWire daemon is reached: its socket or, in a sandbox, the desktop portal, which
// asks the user for camera access and hands out a connection. An empty remote means PipeWire
// is not used.
struct PipeWireRemote {
    std::filesystem::path socket;
    std::shared_ptr<CameraPortal> portal;

    [[nodiscard]] bool isEmpty() const { return socket.empty() && !portal; }
    [[nodiscard]] bool isPortal() const { return portal != nullptr; }

    // The file whose presence means the app runs in a Flatpak sandbox.
    static constexpr const char* sandboxMarker = "/.flatpak-info";

    // The process's: the portal when `marker` exists (libportal), else the daemon's socket.
    [[nodiscard]] static PipeWireRemote current(const EnvironmentLookup& environment,
                                                const std::filesystem::path& marker);
    [[nodiscard]] static PipeWireRemote current();

    // The socket libpipewire connects to: PIPEWIRE_REMOTE (a name, "pipewire-0" by default, or
    // an absolute path) inside PIPEWIRE_RUNTIME_DIR, else XDG_RUNTIME_DIR. Empty when neither
    // folder is set.
    [[nodiscard]] static std::filesystem::path socketPath(const EnvironmentLookup& environment);
};

// An attempt to reach the daemon.
struct RemoteConnection {
    enum class Status {
        connected, // `fd` is the connection
        absent,    // no daemon listens (or, in a sandbox, no portal answers)
        refused,   // the socket's permissions or the user's answer keep the app out
        failed     // anything else
    };
    Status status = Status::absent;
    UniqueFd fd;
    std::string detail; // for the user, when not connected
};

// Connects to the socket, or asks the portal for access and its connection. Blocks (the portal
// may wait on the user) until done or `stop` is requested. Any thread.
[[nodiscard]] RemoteConnection connectRemote(const PipeWireRemote& remote, std::stop_token stop);

} // namespace camlib
