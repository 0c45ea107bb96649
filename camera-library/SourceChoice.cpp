/*
 * Maps a source text to a SourceChoice. Keywords are matched first, then "pipewire:" followed by a
 * non-empty node name, then any text starting with '/' as a device path.
 */
#include "camera-library/SourceChoice.h"

namespace camlib {

std::optional<SourceChoice> SourceChoice::parse(std::string_view text) {
    if (text == "auto")
        return automatic();
    if (text == "scene")
        return scene();
    if (text == "pipewire")
        return pipewire();
    if (constexpr std::string_view prefix = "pipewire:"; text.starts_with(prefix)) {
        if (text.size() == prefix.size())
            return std::nullopt;
        return pipewire(std::string(text.substr(prefix.size())));
    }
    // A lone "/" is refused. Other absolute paths are accepted here without checking that the node
    // exists.
    if (text.size() > 1 && text.front() == '/')
        return device(std::string(text));
    return std::nullopt;
}

} // namespace camlib
