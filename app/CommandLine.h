#pragma once

namespace prisel {

// The `prisel` program: parses the arguments and runs the chosen command. Returns the exit
// status (0 success, 1 failure with one line on stderr, 2 wrong arguments).
int runCommandLine(int argc, char** argv);

} // namespace prisel
