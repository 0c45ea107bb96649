/*
 * Looks variables up in the real process environment; each call copies the variable's current
 * value, or gives none when it is unset.
 */
#include "camera-library/Environment.h"

#include <cstdlib>

namespace camlib {

EnvironmentLookup processEnvironment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value)
            return std::nullopt;
        return std::string(value);
    };
}

} // namespace camlib
