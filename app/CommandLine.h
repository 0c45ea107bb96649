#pragma once

namespace prisel {

// Whether the commands that work without a window (merge, video, demo) install the crash reporter
// before their work. The program does; tests that run the command line in their own process
// leave their signal handlers and the user's state folder alone. The window always does.
enum class CrashReporting { off, on };

// The `prisel` program: parses the arguments and runs the chosen command. Returns the exit
// status (0 success, 1 failure with one line on stderr, 2 wrong arguments).
int runCommandLine(int argc, char** argv, CrashReporting crashReporting = CrashReporting::off);

} // namespace prisel
