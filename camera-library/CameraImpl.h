#pragma once

#include "camera-library/Camera.h"
#include "camera-library/Lens.h"
#include "camera-library/PipeWireRemote.h"
#include "camera-library/PreviewChannel.h"
#include "camera-library/SourceChoice.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kit {
class Clock;
}

namespace camlib {

class CameraSource;
class PreviewView;
class VideoDeviceFactory;

// The camera library's camera: a PipeWire camera node, a V4L2 webcam, or the built-in scene
// camera where there is neither (see SourceChoice). Every member runs on the main thread.
//
// The source is looked at on first use (the lens flags, setupPreview or startCamera) and kept.
// Its capture thread runs between startCamera and stopCamera only. Preview frames are made at
// the preview's pixel size on that thread and reach the preview view on the main thread
// through a one-frame slot: when the main thread falls behind, older frames are dropped.
// When the webcam goes away, the preview shows a "no camera" state, pending captures complete
// with none, the thread ends, and the next startCamera opens the camera again.
// How the phone is held (kit::Device) goes to the source when the camera starts and on each
// change, so that the scene camera draws its world turned as a sensor in the phone would see it.
class CameraImpl final : public Camera {
  public:
    struct Options {
        SourceChoice choice;
        // The V4L2 devices; none means the system's, through libv4l2.
        std::shared_ptr<VideoDeviceFactory> devices;
        // The scene camera's time; none means the steady clock. Read on the capture thread.
        std::shared_ptr<const kit::Clock> sceneClock;
        // How long a webcam capture waits for a frame before it completes with none.
        std::chrono::milliseconds captureTimeout{3000};
        // How long a webcam's torch burns before a flash capture takes its frame.
        std::chrono::milliseconds torchWarmUp{300};
        // The scene camera's preview frames per second (at most 30).
        double scenePreviewFrameRate = 30;
        // Where PipeWire is reached; none means the process's (its socket, or the desktop
        // portal in a sandbox). An empty remote leaves PipeWire out.
        std::optional<PipeWireRemote> pipewire;
        // How long looking for PipeWire cameras may take before the choice moves on.
        std::chrono::milliseconds pipewireTimeout{2000};
    };

    // The camera the process-wide source choice names, on the system's devices.
    CameraImpl();
    explicit CameraImpl(Options options);
    ~CameraImpl() override;
    CameraImpl(const CameraImpl&) = delete;
    CameraImpl& operator=(const CameraImpl&) = delete;

    // The source choice for cameras made without options; the app sets it at start-up from its
    // command line (`--camera auto|scene|pipewire[:NAME]|DEVICE`). Main thread.
    static void setSourceChoice(SourceChoice choice);
    [[nodiscard]] static SourceChoice sourceChoice();

    // True while the front camera (a webcam, or the scene's front view) is active. Setting it
    // flips when the value differs and the source can flip.
    [[nodiscard]] bool isFrontCamera() const override;
    [[nodiscard]] std::string cameraName() const override;
    void setFrontCamera(bool isFrontCamera) override;
    [[nodiscard]] bool isFlashOn() const override { return m_flashOn; }
    void setFlashOn(bool isFlashOn) override { m_flashOn = isFlashOn; }
    // The preview view's size in points (zero before setupPreview).
    [[nodiscard]] kit::Size previewSize() const override { return m_previewSize; }
    [[nodiscard]] bool hasTelephotoCamera() const override;
    [[nodiscard]] bool hasUltraWideCamera() const override;

    void setupPreview(kit::View& view) override;
    // While the application is in the background (its window minimised or hidden) a started
    // camera is paused: the device closes, no frame is made, and it opens again when the
    // window shows. Starting while in the background starts on the way back.
    void startCamera() override;
    void stopCamera() override;
    // Focuses at a point of the preview view where the device can focus; nothing otherwise.
    void focus(kit::Point point) override;
    // The completion runs exactly once, on a later turn of the main queue, with the frame or
    // with none (no camera, a stopped camera, a device gone, or no frame within the timeout).
    // With the flash on, a front camera without a lamp flashes the preview white.
    void capture(CaptureCompletion completion) override;
    void flipCamera() override;
    void switchToTelephotoCamera() override;
    void switchToUltraWideCamera() override;
    void switchToWideCamera() override;
    void toggleFlash() override { m_flashOn = !m_flashOn; }
    void layoutPreview(kit::Rect frame) override;

    // For tests and tools.
    [[nodiscard]] std::shared_ptr<PreviewView> previewView() const { return m_preview; }
    [[nodiscard]] Lens lens() const { return m_lens; }
    [[nodiscard]] bool isRunning() const { return m_running; }
    // Started, and not paused by the background.
    [[nodiscard]] bool isStreaming() const { return m_running && !m_paused; }
    [[nodiscard]] const Availability& availability() const;
    [[nodiscard]] const PreviewChannel& previewChannel() const { return *m_channel; }
    // Which kind of camera the choice came to (scene, device or pipewire); makes the source.
    [[nodiscard]] SourceChoice::Kind sourceKind() const;

  private:
    // The source, chosen and made on first use.
    CameraSource& source() const;
    // A PipeWire source when the choice names PipeWire, or is automatic and PipeWire offers a
    // camera; else none.
    [[nodiscard]] std::unique_ptr<CameraSource> pipewireSource() const;
    void setLens(Lens lens);
    void enterBackground();
    void enterForeground();

    Options m_options;
    std::shared_ptr<PreviewView> m_preview;
    std::shared_ptr<PreviewChannel> m_channel;
    mutable std::unique_ptr<CameraSource> m_source;
    mutable SourceChoice::Kind m_sourceKind = SourceChoice::Kind::scene;
    kit::Size m_previewSize;
    Lens m_lens = Lens::wide;
    bool m_flashOn = false;
    bool m_running = false;
    bool m_paused = false;
    std::vector<std::uint64_t> m_observers;
};

} // namespace camlib
