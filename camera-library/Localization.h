#pragma once

#include <string>
#include <string_view>

namespace camlib {

// The user's text for one of the library's keys: "cancel", "done" and "ok" (button titles),
// translated through the application's message catalogue (see kit/io/Translation.h); a key the
// library does not know gives the key itself. Any thread.
[[nodiscard]] std::string localized(std::string_view key);

} // namespace camlib
