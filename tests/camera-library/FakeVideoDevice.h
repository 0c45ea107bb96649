#pragma once

#include "camera-library/VideoDevice.h"
#include "camera-library/VideoDeviceFactory.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A video device whose frames, failures and disappearance a test controls. Its "native" data is
// packed RGB24 whatever format it claims, so conversion is a copy. Everything is thread-safe:
// the camera's capture thread calls it while the test thread feeds it.
class FakeVideoDevice : public std::enable_shared_from_this<FakeVideoDevice> {
  public:
    struct Mode {
        camlib::FourCc format = camlib::mjpegFormat;
        kit::PixelSize size;
        std::vector<camlib::FrameInterval> intervals;
    };
    // One frame as the device will hand it back; the overrides let a frame lie about itself.
    struct Frame {
        std::vector<std::uint8_t> data;
        bool damaged = false;
        std::optional<std::uint32_t> bytesUsed;
        std::optional<std::uint32_t> index;
    };

    explicit FakeVideoDevice(std::vector<Mode> modes, std::string card = "Fake camera");

    // A device with MJPEG and YUYV modes up to 1280 x 720 at 30 frames a second.
    [[nodiscard]] static std::shared_ptr<FakeVideoDevice> webcam();

    void addControl(camlib::DeviceControl control, camlib::ControlRange range);
    // Makes capabilities() report no video capture (a metadata or output node).
    void setCaptureCapable(bool capable);
    // Fails setFormat with `error` (0 restores it).
    void failSetFormat(int error);

    // Test side. A frame becomes ready once a buffer is queued for it.
    void pushFrame(Frame frame);
    // A solid frame of the current format's size in one RGB colour.
    void pushSolidFrame(std::uint8_t r, std::uint8_t g, std::uint8_t b);
    // The next `count` dequeues fail with EAGAIN even though poll said a frame was ready.
    void pushWouldBlock(int count);
    // From now on every call fails with ENODEV, as an unplugged camera does.
    void vanish();
    // Plugged in again: works as a freshly opened device.
    void reconnect();

    // Waits until the camera has queued buffers back `count` times in total (each frame it
    // handled is queued back once it is done with it). False on timeout.
    bool waitForRequeues(std::uint64_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until the camera streams (stream on, buffers queued). False on timeout.
    bool waitUntilStreaming(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until the camera has closed every handle it opened. False on timeout.
    bool waitUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until a control has been set to `value`. False on timeout.
    bool waitForControl(camlib::DeviceControl control, int value,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));

    [[nodiscard]] std::uint64_t requeueCount() const;
    [[nodiscard]] bool isStreaming() const;
    [[nodiscard]] int openCount() const;
    [[nodiscard]] int openHandles() const;
    [[nodiscard]] std::optional<camlib::StreamFormat> format() const;
    [[nodiscard]] std::optional<camlib::FrameInterval> interval() const;
    [[nodiscard]] std::optional<int> controlValue(camlib::DeviceControl control) const;
    [[nodiscard]] std::vector<std::pair<camlib::DeviceControl, int>> controlLog() const;
    [[nodiscard]] bool isVanished() const;
    // How many polls have returned since the device vanished (a busy loop would make many).
    [[nodiscard]] int pollsSinceVanished() const;

    // The VideoDevice the camera gets from the factory; closing it (destroying) is counted.
    // The fake must be owned by a shared_ptr.
    [[nodiscard]] std::unique_ptr<camlib::VideoDevice> open();

  private:
    class Handle;
    friend class Handle;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Mode> m_modes;
    std::string m_card;
    bool m_captureCapable = true;
    int m_setFormatError = 0;
    std::map<camlib::DeviceControl, camlib::ControlRange> m_controls;
    std::map<camlib::DeviceControl, int> m_controlValues;
    std::vector<std::pair<camlib::DeviceControl, int>> m_controlLog;
    std::optional<camlib::StreamFormat> m_format;
    std::optional<camlib::FrameInterval> m_interval;
    std::vector<std::vector<std::uint8_t>> m_buffers;
    std::deque<std::uint32_t> m_queued;
    std::deque<Frame> m_arrivals;
    int m_wouldBlock = 0;
    bool m_streaming = false;
    bool m_vanished = false;
    bool m_interrupted = false;
    int m_pollsSinceVanished = 0;
    std::uint64_t m_requeues = 0;
    int m_openCount = 0;
    int m_openHandles = 0;
};

// Hands out fake devices by path, or refuses with an errno.
class FakeVideoDeviceFactory final : public camlib::VideoDeviceFactory {
  public:
    void add(const std::string& path, std::shared_ptr<FakeVideoDevice> device);
    void refuse(const std::string& path, int error);
    void remove(const std::string& path);

    [[nodiscard]] std::vector<std::string> devicePaths() override;
    [[nodiscard]] kit::Result<std::unique_ptr<camlib::VideoDevice>>
    open(const std::string& path) override;

  private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<FakeVideoDevice>> m_devices;
    std::map<std::string, int> m_refusals;
};

} // namespace testsupport
