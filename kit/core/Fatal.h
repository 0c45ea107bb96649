#pragma once

#include <source_location>
#include <string_view>

namespace kit {

// Stops the program for a defect of packaging or programming (never for bad input).
// Writes the message and a newline to stderr unless the message is empty, then aborts.
[[noreturn]] void fatal(std::string_view message);

#ifdef __cpp_lib_source_location // clang 14 with libstdc++ 12 (the fuzz build) lacks it
// As above, followed by the source location of the caller.
[[noreturn]] void fatal(std::string_view message, std::source_location where);
#endif

} // namespace kit
