#pragma once

#include "kit/platform/SdlBackend.h"
#include "kit/ui/ApplicationDelegate.h"

#include <memory>

namespace kit {

// The program's entry into the toolkit: opens the desktop window (SDL2 backend), launches
// `delegate` and runs the application loop until the application quits (closing the window,
// SIGTERM and SIGINT ask it to; see Application::requestTermination). Returns the exit status:
// 0 after a normal run, 1 (with one line on stderr) when there is no display or launch failed.
int applicationMain(int argc, char** argv, std::shared_ptr<ApplicationDelegate> delegate);
// As above, with the window's options (its size in points, its title, its scale).
int applicationMain(int argc, char** argv, std::shared_ptr<ApplicationDelegate> delegate,
                    const SdlBackend::Options& options);

} // namespace kit
