#pragma once

#include "kit/core/Geometry.h"
#include "kit/image/Image.h"

#include <functional>
#include <optional>
#include <string>

namespace kit {
class View;
}

namespace camlib {

// The capture device as the capture screen drives it. All members are called on the main thread.
class Camera {
  public:
    // Called once per capture, on the main thread, with the frame or none.
    using CaptureCompletion = std::function<void(std::optional<kit::Image>)>;

    virtual ~Camera() = default;

    // True while the front camera is active; frames are shown mirrored then.
    [[nodiscard]] virtual bool isFrontCamera() const = 0;
    // The active camera's name for people, for the pictures' metadata; empty when it has no
    // real name (the built-in scene).
    [[nodiscard]] virtual std::string cameraName() const { return {}; }
    virtual void setFrontCamera(bool isFrontCamera) = 0;
    [[nodiscard]] virtual bool isFlashOn() const = 0;
    virtual void setFlashOn(bool isFlashOn) = 0;
    // Width to height of the live preview; an imported picture is cropped to this shape.
    [[nodiscard]] virtual kit::Size previewSize() const = 0;
    [[nodiscard]] virtual bool hasTelephotoCamera() const = 0;
    [[nodiscard]] virtual bool hasUltraWideCamera() const = 0;

    // Once, when the screen's view loads: the live picture shows inside `view` from then on.
    virtual void setupPreview(kit::View& view) = 0;
    // Each time the screen will appear, and will disappear.
    virtual void startCamera() = 0;
    virtual void stopCamera() = 0;
    // A tap on the preview, in the preview view's coordinates.
    virtual void focus(kit::Point point) = 0;
    // Takes one frame; see CaptureCompletion.
    virtual void capture(CaptureCompletion completion) = 0;
    virtual void flipCamera() = 0;
    virtual void switchToTelephotoCamera() = 0;
    virtual void switchToUltraWideCamera() = 0;
    virtual void switchToWideCamera() = 0;
    // Turns the flash on or off; isFlashOn() reports the new state afterwards.
    virtual void toggleFlash() = 0;
    // Every layout pass, with the preview view's bounds.
    virtual void layoutPreview(kit::Rect frame) = 0;
};

} // namespace camlib
