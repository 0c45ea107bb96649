#pragma once

#include "camera-library/UniqueFd.h"

#include <stop_token>
#include <string>

namespace camlib {

// The desktop portal's camera, as a sandboxed app reaches it: whether there is a camera, the
// user's permission, and a PipeWire connection that shows the cameras only.
class CameraPortal {
  public:
    struct Access {
        enum class Status {
            granted,    // `remote` is a connection to the PipeWire daemon
            refused,    // the user (or a stored decision) said no
            unavailable // no portal to ask, or it failed; `detail` says what happened
        };
        Status status = Status::unavailable;
        UniqueFd remote;
        std::string detail;
    };

    virtual ~CameraPortal() = default;

    // True when the portal reports a camera. Asks nothing of the user. Blocks; any thread.
    [[nodiscard]] virtual bool isCameraPresent() = 0;
    // Asks for camera access (the portal may show a dialog and wait for the user) and, once
    // granted, opens the PipeWire remote. Blocks until answered, or until `stop` is requested
    // (then unavailable). Any thread; concurrent calls share one question to the user.
    [[nodiscard]] virtual Access requestAccess(std::stop_token stop) = 0;
};

} // namespace camlib
