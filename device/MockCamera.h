#pragma once

#include "device/Camera.h"

#include <cstdint>
#include <memory>

namespace kit {
class AssetBundle;
}

namespace prisel {

// A camera without hardware: each capture delivers the next of the catalogue's canned pictures
// "image21", "image22", "image23" (then "image21" again), cut to 3:4. Every other operation does
// nothing, and no operation but capture changes a property. Runs on the caller's thread.
class MockCamera final : public Camera {
  public:
    // Looks the pictures up in the application's bundle.
    MockCamera();
    // Looks the pictures up in `bundle` (tests hand in a catalogue of their own).
    explicit MockCamera(std::shared_ptr<const kit::AssetBundle> bundle);

    [[nodiscard]] bool isFrontCamera() const override { return m_isFrontCamera; }
    void setFrontCamera(bool isFrontCamera) override { m_isFrontCamera = isFrontCamera; }
    [[nodiscard]] bool isFlashOn() const override { return m_isFlashOn; }
    void setFlashOn(bool isFlashOn) override { m_isFlashOn = isFlashOn; }
    [[nodiscard]] kit::Size previewSize() const override { return m_previewSize; }
    void setPreviewSize(kit::Size previewSize) { m_previewSize = previewSize; }
    [[nodiscard]] bool hasTelephotoCamera() const override { return m_hasTelephotoCamera; }
    void setHasTelephotoCamera(bool has) { m_hasTelephotoCamera = has; }
    [[nodiscard]] bool hasUltraWideCamera() const override { return m_hasUltraWideCamera; }
    void setHasUltraWideCamera(bool has) { m_hasUltraWideCamera = has; }

    // Which canned picture the next capture delivers: "image2" followed by this number.
    [[nodiscard]] std::int64_t num() const { return m_num; }
    void setNum(std::int64_t num) { m_num = num; }

    void setupPreview(kit::View&) override {}
    void startCamera() override {}
    void stopCamera() override {}
    void focus(kit::Point) override {}
    // Calls the completion once, before returning, with the cut picture or none (a missing or
    // undecodable picture). `num` keeps its value during the call and advances after it, also
    // when nothing was delivered: 1, 2, 3, 1, ... (a value set from outside counts on upwards).
    // The camera must outlive the call to the completion.
    void capture(CaptureCompletion completion) override;
    void flipCamera() override {}
    void switchToTelephotoCamera() override {}
    void switchToUltraWideCamera() override {}
    void switchToWideCamera() override {}
    void toggleFlash() override {}
    void layoutPreview(kit::Rect) override {}

  private:
    std::shared_ptr<const kit::AssetBundle> m_bundle;
    bool m_hasTelephotoCamera = true;
    bool m_hasUltraWideCamera = true;
    bool m_isFrontCamera = false;
    bool m_isFlashOn = false;
    kit::Size m_previewSize{0, 0};
    std::int64_t m_num = 1;
};

} // namespace prisel
