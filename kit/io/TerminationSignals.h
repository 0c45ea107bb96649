#pragma once

#include <functional>
#include <string>

// SIGTERM and SIGINT, handled by the program instead of ending it on the spot.
//
// Once the handlers are installed, a signal removes the named temporary files of writes in
// progress (see TemporaryFileGuard) and then ends the program by that same signal, as an
// unhandled one would. A program with a quit of its own (a window) sets a request handler:
// the first signal then only asks it to quit, and a second one ends the program as above.
namespace kit {

// Installs the SIGTERM and SIGINT handlers, once; later calls do nothing. A signal the program
// was started with ignored (a shell's background job ignores SIGINT) is left ignored. Any
// thread, but before other threads may rely on the default action.
void installTerminationHandlers();

// Called with the signal's number, on a helper thread of its own (never inside the signal
// handler), for the first SIGTERM or SIGINT after it is set; post to the main queue from it.
// An empty function goes back to ending the program at the first signal. Any thread.
void setTerminationRequestHandler(std::function<void(int signal)> handler);

// Registers a temporary file, by its folder's descriptor and its name in that folder, for
// removal should a signal end the program while it exists; unregisters it when it goes. The
// descriptor must stay open while the guard lives. Any thread; at most a few dozen at once
// (beyond that, files are simply not registered).
class TemporaryFileGuard {
  public:
    TemporaryFileGuard(int folderDescriptor, const std::string& name);
    ~TemporaryFileGuard();
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;

  private:
    int m_slot = -1;
};

} // namespace kit
