#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace camlib {

// Which camera CameraImpl drives: a PipeWire camera node when a daemon offers one, else the
// first V4L2 capture device, else the built-in scene (automatic); always the scene; one device
// node; or PipeWire (its first camera node, or the one named).
struct SourceChoice {
    enum class Kind { automatic, scene, device, pipewire };
    Kind kind = Kind::automatic;
    std::string devicePath; // for Kind::device
    std::string nodeName;   // for Kind::pipewire: a node's name; empty for the first camera

    [[nodiscard]] static SourceChoice automatic() { return {}; }
    [[nodiscard]] static SourceChoice scene() { return {Kind::scene, {}, {}}; }
    [[nodiscard]] static SourceChoice device(std::string path) {
        return {Kind::device, std::move(path), {}};
    }
    [[nodiscard]] static SourceChoice pipewire(std::string nodeName = {}) {
        return {Kind::pipewire, {}, std::move(nodeName)};
    }
    // "auto", "scene", "pipewire", "pipewire:NAME" or a device path ("/dev/video2"); none for
    // anything else (an empty text, an empty node name, or a relative name that is no keyword).
    [[nodiscard]] static std::optional<SourceChoice> parse(std::string_view text);

    friend bool operator==(const SourceChoice&, const SourceChoice&) = default;
};

} // namespace camlib
