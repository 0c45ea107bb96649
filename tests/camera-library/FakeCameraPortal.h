#pragma once

#include "camera-library/CameraPortal.h"

#include <atomic>

namespace testsupport {

// A desktop portal that answers as told and counts the questions it was asked.
class FakeCameraPortal final : public camlib::CameraPortal {
  public:
    explicit FakeCameraPortal(Access::Status answer, bool cameraPresent = true)
        : m_answer(answer), m_cameraPresent(cameraPresent) {}
    bool isCameraPresent() override { return m_cameraPresent; }
    Access requestAccess(std::stop_token) override {
        ++questions;
        return {m_answer, {}, "no portal in this test"};
    }
    std::atomic<int> questions{0};

  private:
    Access::Status m_answer;
    bool m_cameraPresent;
};

} // namespace testsupport
