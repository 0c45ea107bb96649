/*
 * Builds Error values from errno numbers, taking each message from the standard library's generic
 * error category.
 */
#include "kit/core/Result.h"

#include <cerrno>
#include <system_error>

namespace kit {

Error Error::fromErrno(int number) {
    const int cause = number != 0 ? number : EIO;
    return Error{errorText(cause), cause};
}

std::string errorText(int number) {
    return std::error_code(number, std::generic_category()).message();
}

} // namespace kit
