/*
 * Ends the program after writing a message to stderr. It also provides the fatal paths that
 * `Result` takes when the wrong side is read.
 */
#include "kit/core/Fatal.h"

#include "kit/core/Result.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kit {

void fatal(std::string_view message) {
    if (!message.empty()) {
        // The `%.*s` form prints exactly the view's length, because a string_view need not end in
        // a null.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
        // The output is flushed so that the message is written out before `abort` ends the
        // process.
        std::fflush(stderr);
    }
    std::abort();
}

#ifdef __cpp_lib_source_location
// This overload prints the message line even when it is empty, followed by the caller's file, line
// and function.
void fatal(std::string_view message, std::source_location where) {
    std::fprintf(stderr, "%.*s\n%s:%u: %s\n", static_cast<int>(message.size()), message.data(),
                 where.file_name(), static_cast<unsigned>(where.line()), where.function_name());
    std::fflush(stderr);
    std::abort();
}
#endif

namespace detail {

// These are the out-of-line failure paths for `Result`. The error's own message is included in the
// output.
void readValueOfError(const Error& error) {
    fatal("Result::value() read on an error: " + error.message);
}

void readErrorOfValue() {
    fatal("Result::error() read on a value");
}

} // namespace detail

} // namespace kit
