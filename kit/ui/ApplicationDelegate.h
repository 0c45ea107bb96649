#pragma once

#include <map>
#include <optional>
#include <string>

namespace kit {

// Options a launch was given (none for a plain launch).
using LaunchOptions = std::map<std::string, std::string>;

// A delegate's answer when the application is asked to quit.
enum class TerminateReply {
    now,    // quit (once unfinished activities have ended)
    cancel, // keep running
    later,  // the delegate decides later: it calls Application::replyToTerminationRequest
};

// The application's own code, told of launch. Main thread only.
class ApplicationDelegate {
  public:
    virtual ~ApplicationDelegate() = default;
    // Called once, on the main thread, before the loop starts handling input. Returning false
    // means the application cannot run: the desktop backend ends the run with a failure.
    virtual bool didFinishLaunching(const std::optional<LaunchOptions>& options) = 0;
    // Asked on the main thread, once per request, when the user or the system asks the
    // application to quit (the window closed, SIGTERM, SIGINT): the place to ask the user
    // about unsaved work (answer `later`, then reply). By default, quit.
    virtual TerminateReply applicationShouldTerminate() { return TerminateReply::now; }
};

} // namespace kit
