#pragma once

#include "camera-library/PipeWireRemote.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace camlib {

// A camera node of a PipeWire daemon: a node of media class "Video/Source".
struct PipeWireCamera {
    std::uint32_t id = 0; // the node's global id, valid while it exists
    std::string serial;   // object.serial, never reused by the daemon
    std::string name;     // node.name
    std::string description;
    // From libcamera's location property: true for "front", false for "back"; none otherwise.
    std::optional<bool> front;

    // What a user would call it: the description, else the name.
    [[nodiscard]] std::string label() const { return description.empty() ? name : description; }
    friend bool operator==(const PipeWireCamera&, const PipeWireCamera&) = default;
};

// One property of a registry object, or none.
using PropertyLookup = std::function<std::optional<std::string_view>(std::string_view key)>;

// The camera a node's properties describe, or none when the node is no camera.
[[nodiscard]] std::optional<PipeWireCamera> cameraFromNode(std::uint32_t id,
                                                           const PropertyLookup& property);

// The index of the camera to stream among `cameras`: with a `name`, the camera of that node
// name (or description); without one, the camera named `preferred` when it is there, else
// the first back camera, else the first. None when there is no such camera.
[[nodiscard]] std::optional<std::size_t> chooseCamera(const std::vector<PipeWireCamera>& cameras,
                                                      std::string_view name,
                                                      std::string_view preferred = {});

// What a daemon offers.
struct PipeWireListing {
    RemoteConnection::Status status = RemoteConnection::Status::absent;
    std::vector<PipeWireCamera> cameras;
    std::string detail; // for the user, when the daemon was not reached
};

// Connects to the daemon's socket, lists its cameras and disconnects. Waits at most `timeout`
// for the daemon's answers (a daemon that does not answer counts as absent). Through the
// portal nothing is listed: that would need the user's permission. Blocks; any thread.
[[nodiscard]] PipeWireListing listCameras(const std::filesystem::path& socket,
                                          std::chrono::milliseconds timeout);

// Whether the remote offers a camera, without asking the user anything: a listing through the
// socket, or the portal's word. Blocks; any thread.
[[nodiscard]] bool offersCamera(const PipeWireRemote& remote, std::chrono::milliseconds timeout);

} // namespace camlib
