#pragma once

#include <string>
#include <string_view>

namespace kit {

// Who the running application is, as far as the kit needs to know: the kit itself names no
// application. The application hands its identity in once at launch, before it uses the kit;
// until then the kit answers with one made from the program's file name.
struct ApplicationIdentity {
    // Shown to people: the window title, the heading of a crash report ("Example").
    std::string name;
    // Names the application's folders under the user's folders ("example": ~/.cache/example).
    std::string id;
    // The resource folder's name under share/ beside or above the executable ("example").
    std::string resourceFolder;
    // Starts the names of the variables the kit reads ("EXAMPLE": EXAMPLE_RESOURCES,
    // EXAMPLE_SCALE).
    std::string environmentPrefix;
    // The name of its desktop entry without ".desktop", reverse-DNS ("org.example.Example"):
    // the window's Wayland app id and X11 class, so that desktops match the window to the entry
    // (and its icon, which bears the same name).
    std::string desktopId;

    // The name of the variable `suffix` under the prefix: "EXAMPLE_SCALE" for "SCALE".
    [[nodiscard]] std::string environmentVariable(std::string_view suffix) const {
        return environmentPrefix + "_" + std::string(suffix);
    }

    friend bool operator==(const ApplicationIdentity&, const ApplicationIdentity&) = default;
};

// Sets the identity for the rest of the run. Call at launch, before other threads start.
void setApplicationIdentity(ApplicationIdentity identity);

// The identity set last; before any was set, the program's file name for the name, id and
// resource folder, and in upper case (other characters than letters and digits as '_') for
// the prefix. Any thread.
[[nodiscard]] ApplicationIdentity applicationIdentity();

} // namespace kit
