/*
 * Maps the library's fixed button keys to their catalogue translation by searching a three-entry
 * table; an unknown key is returned unchanged.
 */
#include "camera-library/Localization.h"

#include "kit/io/Translation.h"

#include <array>
#include <utility>

namespace camlib {

std::string localized(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, const char*>, 3> keys{{
        {"cancel", kit::trNoop("Cancel")},
        {"done", kit::trNoop("Done")},
        {"ok", kit::trNoop("OK")},
    }};
    for (const auto& [name, text] : keys)
        if (name == key)
            return kit::tr(text);
    return std::string(key);
}

} // namespace camlib
