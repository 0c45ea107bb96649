#pragma once

// libpng's error and warning handlers for the kit's PNG reader and writer. Private to kit/image.
// Create the png struct with the state's `message` buffer as its error pointer: an error's text
// is kept there and the handler longjmps back to the setjmp of the phase that called libpng.
// Warnings are dropped.

#include <cstddef>
#include <cstdio>
#include <png.h>

namespace kit {

inline constexpr std::size_t libpngMessageSize = 256;

[[noreturn]] inline void keepLibpngError(png_structp png, png_const_charp message) {
    auto* kept = static_cast<char*>(png_get_error_ptr(png));
    std::snprintf(kept, libpngMessageSize, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

inline void dropLibpngWarning(png_structp, png_const_charp) {}

} // namespace kit
