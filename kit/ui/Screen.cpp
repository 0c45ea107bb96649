/*
 * Keeps the process-wide main screen as a function-local static, made on the first call to `main`.
 */
#include "kit/ui/Screen.h"

namespace kit {

Screen& Screen::main() {
    static Screen screen;
    return screen;
}

} // namespace kit
