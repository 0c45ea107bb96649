#pragma once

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
    // Called once, before the loop starts handling input. Returning false does not stop the
    // program; it is reported to the backend, which ends the run.
    virtual bool didFinishLaunching(const std::optional<LaunchOptions>& options) = 0;
};

} // namespace kit
