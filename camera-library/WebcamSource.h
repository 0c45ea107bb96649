#pragma once

#include "camera-library/CameraSource.h"
#include "camera-library/DeviceProbe.h"
#include "camera-library/FrameConversion.h"
#include "camera-library/PendingCaptures.h"
#include "camera-library/SourceThread.h"
#include "camera-library/VideoDevice.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace camlib {

class PreviewChannel;
class VideoDeviceFactory;

// One or more V4L2 webcams, one streaming at a time. A capture thread opens the device,
// streams it through memory-mapped buffers, converts each frame once to RGB24, and makes the
// preview frame from it; a capture takes the next whole frame at the stream's size. The thread
// waits in poll (interruptible, with a timeout), so it costs nothing while no frame comes, and
// stops promptly. Whatever the device returns is checked before use. When the device fails or
// goes away, the thread reports it, completes pending captures with none and ends; the next
// start opens the device again (looking for devices afresh when they were found automatically).
//
// Webcams count as front cameras. Lenses: the device's zoom control when it has one (wide at
// its default, ultra-wide at its minimum when that is wider, telephoto at twice the default),
// else a digital 2x crop for telephoto and no ultra-wide.
class WebcamSource final : public CameraSource {
  public:
    struct Settings {
        // The nodes to look at when a start follows a failure or found no camera: one fixed
        // device, or (empty) all the factory lists.
        std::vector<std::string> paths;
        std::chrono::milliseconds captureTimeout{3000};
        // How long the torch burns before the flash still is taken.
        std::chrono::milliseconds torchWarmUp{300};
        // The longest a poll waits before the thread checks its timeouts again.
        std::chrono::milliseconds pollInterval{1000};
        // A capture without flash takes the newest frame the stream has delivered when it is
        // at most this old (the one the preview shows), else the next one.
        std::chrono::milliseconds newestFrameAge{100};
    };

    // `probes` as probeDevices found them; the first camera among them streams first.
    WebcamSource(std::shared_ptr<PreviewChannel> channel,
                 std::shared_ptr<VideoDeviceFactory> factory, std::vector<DeviceProbe> probes,
                 Settings settings);
    ~WebcamSource() override;
    WebcamSource(const WebcamSource&) = delete;
    WebcamSource& operator=(const WebcamSource&) = delete;

    void start() override;
    void stop() override;
    void capture(std::shared_ptr<CaptureRequest> request, bool flash) override;
    void setPreviewSize(kit::PixelSize pixels, double scale) override;
    [[nodiscard]] bool hasUltraWideLens() const override;
    [[nodiscard]] bool hasTelephotoLens() const override;
    void setLens(Lens lens) override;
    [[nodiscard]] bool isFront() const override { return true; }
    [[nodiscard]] std::string name() const override;
    void flip() override;
    [[nodiscard]] bool hasTorch() const override;
    void focus(kit::Point normalizedPoint) override;

    // The device path streaming (or to stream next); empty without a camera.
    [[nodiscard]] std::string activePath() const;

    // The zoom value for `lens`, or none when the lens is digital or missing.
    [[nodiscard]] static std::optional<int> zoomValue(const ControlRange& zoom, Lens lens);

  private:
    enum class Ending { stopped, failed };

    void run();
    Ending stream(VideoDevice& device, const DeviceProbe& probe);
    Ending fail(std::string detail);
    [[nodiscard]] Ending failWithError(const std::string& path, int error);
    [[nodiscard]] std::optional<DeviceProbe> activeProbe() const;
    [[nodiscard]] std::string noCameraDetail() const;
    void handleFrame(VideoDevice& device, const StreamFormat& format,
                     std::span<const std::uint8_t> data, const DeviceProbe& probe);
    void expireCaptures(std::chrono::steady_clock::time_point now);
    // Completes the captures that take the newest frame from the last one converted, when
    // it is recent enough.
    void completeFromNewestFrame(const StreamFormat& format, const DeviceProbe& probe,
                                 std::chrono::steady_clock::time_point now);
    // The still of a converted frame, as the lens in use shows it.
    [[nodiscard]] std::optional<kit::Image> stillOf(kit::PixelSize size, const DeviceProbe& probe);
    // The part of a frame a lens shows: all of it, or the middle half for a digital zoom.
    [[nodiscard]] static kit::Rect cropFor(kit::PixelSize frame, bool digitalZoom);
    void waitOnWake(std::chrono::milliseconds timeout);

    std::shared_ptr<PreviewChannel> m_channel;
    std::shared_ptr<VideoDeviceFactory> m_factory;
    Settings m_settings;

    mutable std::mutex m_mutex;
    SourceThread m_thread{m_mutex};
    std::condition_variable m_wake;
    std::vector<DeviceProbe> m_probes; // cameras and refused nodes, as last found
    std::size_t m_active = 0;          // index among the cameras of m_probes
    bool m_failed = false;             // the last run ended in a failure
    PendingCaptures m_pending;
    std::vector<std::pair<DeviceControl, int>> m_controlChanges;
    kit::PixelSize m_previewSize;
    double m_scale = 1;
    Lens m_lens = Lens::wide;
    VideoDevice* m_device = nullptr; // while streaming, for interrupt()

    // Capture thread only.
    std::vector<std::uint8_t> m_rgb;
    // When m_rgb last received a whole frame of this stream.
    std::optional<std::chrono::steady_clock::time_point> m_rgbAt;
    std::optional<std::chrono::steady_clock::time_point> m_torchOnSince;
};

} // namespace camlib
