#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace camlib {

// Reads one environment variable: its value, or none when it is unset. The library reads the
// environment only through such a lookup, so tests can hand in a table of their own.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The lookup of the running process (getenv). Safe on any thread while nothing sets variables.
[[nodiscard]] EnvironmentLookup processEnvironment();

} // namespace camlib
