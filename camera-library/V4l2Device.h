#pragma once

#include "camera-library/VideoDevice.h"

#include <memory>
#include <string>

namespace camlib {

// A V4L2 capture device opened through libv4l2, with libv4lconvert turning each frame of the
// native format (MJPEG, YUYV, ...) into RGB24. Frames are taken raw (libv4l2's own conversion
// is off) so that the stream's native format is the one chosen, and converted exactly once.
// An eventfd beside the device lets `interrupt` end a poll from another thread.
class V4l2Device final : public VideoDevice {
  public:
    // Opens `path` for non-blocking streaming. The errno of the failure otherwise.
    [[nodiscard]] static kit::Result<std::unique_ptr<VideoDevice>> open(const std::string& path);

    ~V4l2Device() override;
    V4l2Device(const V4l2Device&) = delete;
    V4l2Device& operator=(const V4l2Device&) = delete;

    [[nodiscard]] kit::Result<DeviceCapabilities> capabilities() override;
    [[nodiscard]] std::vector<PixelFormatInfo> formats() override;
    [[nodiscard]] std::vector<kit::PixelSize> frameSizes(FourCc format) override;
    [[nodiscard]] std::vector<FrameInterval> frameIntervals(FourCc format,
                                                            kit::PixelSize size) override;
    [[nodiscard]] kit::Result<StreamFormat> setFormat(FourCc format, kit::PixelSize size) override;
    [[nodiscard]] kit::Result<FrameInterval> setFrameInterval(FrameInterval interval) override;
    [[nodiscard]] kit::Result<std::uint32_t> requestBuffers(std::uint32_t count) override;
    [[nodiscard]] kit::Result<std::span<const std::uint8_t>>
    mapBuffer(std::uint32_t index) override;
    void unmapBuffers() override;
    [[nodiscard]] kit::Result<void> queueBuffer(std::uint32_t index) override;
    [[nodiscard]] kit::Result<FilledBuffer> dequeueBuffer() override;
    [[nodiscard]] kit::Result<void> streamOn() override;
    [[nodiscard]] kit::Result<void> streamOff() override;
    [[nodiscard]] kit::Result<PollOutcome> poll(std::chrono::milliseconds timeout) override;
    void interrupt() override;
    [[nodiscard]] kit::Result<void> convertToRgb24(std::span<const std::uint8_t> data,
                                                   std::span<std::uint8_t> rgb) override;
    [[nodiscard]] std::optional<ControlRange> control(DeviceControl control) override;
    [[nodiscard]] kit::Result<void> setControl(DeviceControl control, int value) override;

  private:
    struct State;
    explicit V4l2Device(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace camlib
