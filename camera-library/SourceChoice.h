#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace camlib {

// Which camera CameraImpl drives: the first V4L2 capture device and else the built-in scene
// (automatic), always the scene, or one device node.
struct SourceChoice {
    enum class Kind { automatic, scene, device };
    Kind kind = Kind::automatic;
    std::string devicePath; // for Kind::device

    [[nodiscard]] static SourceChoice automatic() { return {}; }
    [[nodiscard]] static SourceChoice scene() { return {Kind::scene, {}}; }
    [[nodiscard]] static SourceChoice device(std::string path) {
        return {Kind::device, std::move(path)};
    }
    // "auto", "scene", or a device path ("/dev/video2"); none for anything else (an empty
    // text, or a relative name that is neither keyword).
    [[nodiscard]] static std::optional<SourceChoice> parse(std::string_view text);

    friend bool operator==(const SourceChoice&, const SourceChoice&) = default;
};

} // namespace camlib
