#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace kit {

// Options a launch was given (none for a plain launch).
using LaunchOptions = std::map<std::string, std::string>;

// The application's own code, told of launch. Main thread only.
class ApplicationDelegate {
  public:
    virtual ~ApplicationDelegate() = default;
    // Called once, on the main thread, before the loop starts handling input. Returning false
    // means the application cannot run: the desktop backend ends the run with a failure.
    virtual bool didFinishLaunching(const std::optional<LaunchOptions>& options) = 0;

    // Asked when the user closes the window or picks Quit (not on a signal). `reply` runs
    // once, on the main thread, with whether to quit now; the delegate may ask the user first
    // and reply later, or never when the user changes their mind. The default quits.
    using TerminationReply = std::function<void(bool terminate)>;
    virtual void shouldTerminate(TerminationReply reply) { reply(true); }
};

} // namespace kit
