#pragma once

#include "camera-library/CameraPortal.h"

#include <condition_variable>
#include <mutex>

namespace camlib {

// The camera portal through libportal, on the session bus that DBUS_SESSION_BUS_ADDRESS names.
// Without that address (or without a bus or portal behind it) every answer is "unavailable",
// promptly: the bus is never started on the app's behalf. Each call runs its own GLib main
// context on the calling thread, so no GLib main loop needs to run elsewhere.
class LibportalCameraPortal final : public CameraPortal {
  public:
    [[nodiscard]] bool isCameraPresent() override;
    [[nodiscard]] Access requestAccess(std::stop_token stop) override;

  private:
    std::mutex m_mutex;
    std::condition_variable_any m_answered;
    bool m_asking = false;
    Access::Status m_lastStatus = Access::Status::unavailable;
    std::string m_lastDetail;
};

} // namespace camlib
