#pragma once

#include "camera-library/PipeWireCameras.h"
#include "camera-library/UniqueFd.h"

#include <memory>
#include <string>
#include <vector>

struct pw_core;
struct pw_loop;

namespace camlib {

struct PipeWireSessionState;

// One connection to a PipeWire daemon, on a loop that its owner iterates on one thread: the
// context, the core and the registry's cameras. Everything, the events included, happens on
// that thread. The only file besides PipeWireSource.cpp that sees libpipewire's types.
class PipeWireSession {
  public:
    // Told on the loop's thread.
    class Observer {
      public:
        virtual ~Observer() = default;
        virtual void cameraRemoved(const PipeWireCamera& camera) = 0;
        // The connection broke (`error` is a negative errno, -EPIPE when the daemon went away).
        virtual void connectionFailed(int error, const std::string& message) = 0;
    };

    // Initialises libpipewire once for the process.
    static void initialise();

    // Connects over `connection` (a socket to the daemon). None, with `error` set, when the
    // context or the core cannot be made. `observer` may be null and must outlive the session.
    [[nodiscard]] static std::unique_ptr<PipeWireSession>
    connect(pw_loop* loop, UniqueFd connection, Observer* observer, std::string& error);
    ~PipeWireSession();
    PipeWireSession(const PipeWireSession&) = delete;
    PipeWireSession& operator=(const PipeWireSession&) = delete;

    [[nodiscard]] pw_core* core() const;
    // The cameras announced so far, in the registry's order.
    [[nodiscard]] const std::vector<PipeWireCamera>& cameras() const;
    // True when a session manager runs: it keeps the "default" metadata, which the daemon
    // alone does not have. Then it links streams that ask to be linked; without one, a client
    // links its own.
    [[nodiscard]] bool hasSessionManager() const;
    // True once the daemon has answered everything asked before the connection was made, so
    // that the registry's objects of that moment are known.
    [[nodiscard]] bool isSynced() const;

  private:
    explicit PipeWireSession(std::unique_ptr<PipeWireSessionState> state);
    std::unique_ptr<PipeWireSessionState> m_state;
};

} // namespace camlib
