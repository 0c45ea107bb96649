#pragma once

#include <filesystem>
#include <optional>

#include "camera-library/Environment.h"

namespace camlib {

// The user's pictures folder: XDG_PICTURES_DIR as set in user-dirs.dirs (in $XDG_CONFIG_HOME,
// else ~/.config), with $HOME expanded; else ~/Pictures. The file's value must be "$HOME/..."
// or an absolute path; one that is not, or that is $HOME itself (the folder switched off), is
// passed over. None when HOME is unset or relative.
[[nodiscard]] std::optional<std::filesystem::path>
picturesFolder(const EnvironmentLookup& environment);

} // namespace camlib
