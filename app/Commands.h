#pragma once

#include <span>
#include <string>
#include <string_view>

// The commands of the `prisel` program, one file each; CommandLine.cpp picks one. Each takes
// the arguments after its name and returns the exit status: 0 success, 1 failure (one line on
// stderr), 2 wrong arguments (the reason and the command's usage line on stderr).
namespace prisel {

// No command: opens the camera window (`argc` and `argv` go on to the window backend).
int runWindowCommand(std::span<const std::string_view> arguments, int argc, char** argv);
// `prisel merge CYAN MAGENTA YELLOW -o OUT`.
int runMergeCommand(std::span<const std::string_view> arguments);
// `prisel video IN -o OUT [--delay SECONDS]`.
int runVideoCommand(std::span<const std::string_view> arguments);
// `prisel demo --out DIR`.
int runDemoCommand(std::span<const std::string_view> arguments);

// Writes "prisel: <why>" and the usage line to stderr; returns 2.
int usageError(std::string_view usage, const std::string& why);
// Writes "prisel: <message>" to stderr; returns 1.
int failure(const std::string& message);
// What --orientation takes, for its usage error.
[[nodiscard]] std::string orientationProblem();

} // namespace prisel
