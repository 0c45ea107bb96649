#pragma once

#include "kit/core/Geometry.h"
#include "kit/core/Result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace camlib {

// A pixel format's four-character code, as V4L2 spells them.
using FourCc = std::uint32_t;
[[nodiscard]] constexpr FourCc fourCc(char a, char b, char c, char d) {
    return static_cast<FourCc>(static_cast<unsigned char>(a)) |
           static_cast<FourCc>(static_cast<unsigned char>(b)) << 8 |
           static_cast<FourCc>(static_cast<unsigned char>(c)) << 16 |
           static_cast<FourCc>(static_cast<unsigned char>(d)) << 24;
}
inline constexpr FourCc mjpegFormat = fourCc('M', 'J', 'P', 'G');
inline constexpr FourCc yuyvFormat = fourCc('Y', 'U', 'Y', 'V');
inline constexpr FourCc rgb24Format = fourCc('R', 'G', 'B', '3');

struct DeviceCapabilities {
    std::string card;          // the device's name for people ("HD Webcam C525")
    bool videoCapture = false; // single-planar video capture
    bool streaming = false;    // memory-mapped streaming I/O
};

struct PixelFormatInfo {
    FourCc fourcc = 0;
    bool compressed = false;
};

// Seconds per frame as a fraction (1/30 is thirty frames a second).
struct FrameInterval {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    // Frames a second; 0 for an unusable fraction.
    [[nodiscard]] double rate() const {
        return numerator == 0 || denominator == 0 ? 0.0
                                                  : static_cast<double>(denominator) / numerator;
    }
    friend bool operator==(const FrameInterval&, const FrameInterval&) = default;
};

// What the device streams: a native format at a size, rows of `bytesPerLine` bytes.
struct StreamFormat {
    FourCc fourcc = 0;
    kit::PixelSize size;
    std::uint32_t bytesPerLine = 0;
    std::uint32_t imageSize = 0; // the largest frame in bytes
};

// A filled buffer handed back by the device.
struct FilledBuffer {
    std::uint32_t index = 0;
    std::uint32_t bytesUsed = 0;
    bool damaged = false; // the driver flagged the data as corrupt
};

enum class PollOutcome { frameReady, timedOut, interrupted };

// The controls the camera uses, where a device has them.
enum class DeviceControl {
    zoom,           // absolute zoom, larger is closer
    autoFocus,      // continuous autofocus on (1) or off (0)
    autoFocusStart, // a button: one focusing run
    torch,          // the flash LED as a lamp: on (1) or off (0)
};

struct ControlRange {
    int minimum = 0;
    int maximum = 0;
    int step = 1;
    int defaultValue = 0;
};

// One opened V4L2 capture device, reduced to the calls the camera makes. The real one wraps
// libv4l2; tests drive a fake. Calls come from one thread at a time, except `interrupt`, which
// any thread may call. Errors carry errno values (kit::Error::code): EAGAIN when no frame is
// ready yet, ENODEV (or EIO) once the device is gone, EACCES/EPERM when access is refused.
class VideoDevice {
  public:
    virtual ~VideoDevice() = default;

    [[nodiscard]] virtual kit::Result<DeviceCapabilities> capabilities() = 0;
    // The formats the hardware produces (no converted ones), their sizes and frame intervals.
    // An enumeration the device does not support reads as empty.
    [[nodiscard]] virtual std::vector<PixelFormatInfo> formats() = 0;
    [[nodiscard]] virtual std::vector<kit::PixelSize> frameSizes(FourCc format) = 0;
    [[nodiscard]] virtual std::vector<FrameInterval> frameIntervals(FourCc format,
                                                                    kit::PixelSize size) = 0;

    // Asks for a native format at a size; the answer is what the device actually chose.
    [[nodiscard]] virtual kit::Result<StreamFormat> setFormat(FourCc format,
                                                              kit::PixelSize size) = 0;
    // Asks for a frame interval; the answer is the one the device chose.
    [[nodiscard]] virtual kit::Result<FrameInterval> setFrameInterval(FrameInterval interval) = 0;

    // Memory-mapped streaming. `requestBuffers(0)` releases them (after `unmapBuffers`).
    [[nodiscard]] virtual kit::Result<std::uint32_t> requestBuffers(std::uint32_t count) = 0;
    // The bytes of buffer `index`, valid until `unmapBuffers`.
    [[nodiscard]] virtual kit::Result<std::span<const std::uint8_t>>
    mapBuffer(std::uint32_t index) = 0;
    virtual void unmapBuffers() = 0;
    [[nodiscard]] virtual kit::Result<void> queueBuffer(std::uint32_t index) = 0;
    // A filled buffer, or EAGAIN when none is ready.
    [[nodiscard]] virtual kit::Result<FilledBuffer> dequeueBuffer() = 0;
    [[nodiscard]] virtual kit::Result<void> streamOn() = 0;
    [[nodiscard]] virtual kit::Result<void> streamOff() = 0;

    // Waits until a frame can be dequeued, the timeout passes or `interrupt` is called.
    // A vanished device fails with ENODEV.
    [[nodiscard]] virtual kit::Result<PollOutcome> poll(std::chrono::milliseconds timeout) = 0;
    // Ends the current or next `poll` early with `interrupted`. Any thread.
    virtual void interrupt() = 0;

    // Converts a frame of the current format (`data`, as dequeued) to packed RGB24 rows of
    // width * 3 bytes in `rgb`, which holds width * height * 3 bytes. EINVAL (or another error)
    // for data that does not decode, such as a truncated compressed frame.
    [[nodiscard]] virtual kit::Result<void> convertToRgb24(std::span<const std::uint8_t> data,
                                                           std::span<std::uint8_t> rgb) = 0;

    [[nodiscard]] virtual std::optional<ControlRange> control(DeviceControl control) = 0;
    [[nodiscard]] virtual kit::Result<void> setControl(DeviceControl control, int value) = 0;
};

} // namespace camlib
