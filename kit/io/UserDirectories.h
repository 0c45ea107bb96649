#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kit {

// Reads one environment variable: its value, or none when it is unset. Code that reads the
// environment takes such a lookup, so tests can hand in a table of their own.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The lookup of the running process (getenv). Safe on any thread while nothing sets variables.
[[nodiscard]] EnvironmentLookup processEnvironmentLookup();

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config. None when HOME is unset or
// relative and XDG_CONFIG_HOME does not answer.
[[nodiscard]] std::optional<std::filesystem::path>
configFolder(const EnvironmentLookup& environment);

// The user's pictures folder: XDG_PICTURES_DIR as set in user-dirs.dirs (in the config
// folder), with $HOME expanded; else ~/Pictures. The file's value must be "$HOME/..." or an
// absolute path; one that is not, or that is $HOME itself (the folder switched off), is passed
// over. None when HOME is unset or relative.
[[nodiscard]] std::optional<std::filesystem::path>
picturesFolder(const EnvironmentLookup& environment);

// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path, else ~/.cache. None
// when HOME is needed but unset or relative.
[[nodiscard]] std::optional<std::filesystem::path>
cacheFolder(const EnvironmentLookup& environment);

// The user's state folder (logs, crash reports: what outlives a run but is no document):
// $XDG_STATE_HOME when it is an absolute path, else ~/.local/state. None when HOME is needed
// but unset or relative.
[[nodiscard]] std::optional<std::filesystem::path>
stateFolder(const EnvironmentLookup& environment);

} // namespace kit
