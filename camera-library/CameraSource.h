#pragma once

#include "camera-library/Lens.h"
#include "kit/core/Geometry.h"
#include "kit/ui/Device.h"

#include <memory>
#include <string>

namespace camlib {

class CaptureRequest;

// What CameraImpl drives: the built-in scene or a webcam. A source owns its capture thread;
// it publishes preview frames and availability through the PreviewChannel it was made with
// and completes capture requests. Everything here is called on the main thread.
class CameraSource {
  public:
    virtual ~CameraSource() = default;

    // Opens the source and starts its thread; nothing when it runs already. A source whose
    // device went away is opened afresh.
    virtual void start() = 0;
    // Stops the thread and waits for it, closes the source, and completes pending captures
    // with none. Afterwards the source uses no CPU. Nothing when stopped.
    virtual void stop() = 0;

    // Completes `request` with the next still (none when the source is stopped, gone, or
    // produces nothing in time). `flash` asks for the source's own flash.
    virtual void capture(std::shared_ptr<CaptureRequest> request, bool flash) = 0;

    // The preview's size in pixels and the screen's scale; frames are made to fill it.
    virtual void setPreviewSize(kit::PixelSize pixels, double scale) = 0;

    [[nodiscard]] virtual bool hasUltraWideLens() const = 0;
    [[nodiscard]] virtual bool hasTelephotoLens() const = 0;
    virtual void setLens(Lens lens) = 0;

    [[nodiscard]] virtual bool isFront() const = 0;
    // The active camera's name for people, as its driver or service gives it ("HD Webcam C525");
    // empty when it has none.
    [[nodiscard]] virtual std::string name() const { return {}; }
    // Switches to the other side or the other device, where there is one.
    virtual void flip() = 0;

    // True when the flash is a lamp on the device (else the screen flashes).
    [[nodiscard]] virtual bool hasTorch() const = 0;

    // Focuses at a point of the preview picture, in fractions of its width and height.
    virtual void focus(kit::Point normalizedPoint) = 0;

    // How the phone is held. A real sensor turns with the phone by itself; a drawn one draws
    // its world turned to match. Frames stay in the phone's portrait shape either way.
    virtual void setDeviceOrientation(kit::DeviceOrientation /*orientation*/) {}
};

} // namespace camlib
