#include "tests/camera-library/FakeVideoDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace testsupport {

using namespace camlib;

// One open of the fake. Each call locks the fake's mutex. Most calls fail with ENODEV once the
// device has vanished; the format listings and control lookup still answer from the fake's modes
// and controls.
class FakeVideoDevice::Handle final : public VideoDevice {
  public:
    explicit Handle(std::shared_ptr<FakeVideoDevice> fake) : m_fake(std::move(fake)) {}
    // Only the most recently opened handle tears the stream down. For example, two opens give
    // generations 1 and 2; closing the first leaves streaming, queue and buffers as the second set
    // them.
    ~Handle() override {
        std::lock_guard lock(m_fake->m_mutex);
        --m_fake->m_openHandles;
        // Closing the newest handle of a present device stops its stream, as closing a file
        // descriptor does; a handle closed after an unplug leaves the plugged-in state alone.
        if (m_generation == m_fake->m_openCount && !m_fake->m_vanished) {
            m_fake->m_streaming = false;
            m_fake->m_queued.clear();
            m_fake->m_buffers.clear();
        }
        // Wakes waitUntilClosed, which waits for the open-handle count to reach zero.
        m_fake->m_changed.notify_all();
    }

    kit::Result<DeviceCapabilities> capabilities() override {
        std::lock_guard lock(m_fake->m_mutex);
        if (m_fake->m_vanished)
            return kit::Error::fromErrno(ENODEV);
        return DeviceCapabilities{m_fake->m_card, m_fake->m_captureCapable, true};
    }

    // One entry per distinct fourcc, in the order the modes list them, with the flag set only for
    // mjpegFormat; the webcam gives YUYV and then MJPEG.
    std::vector<PixelFormatInfo> formats() override {
        std::lock_guard lock(m_fake->m_mutex);
        std::vector<PixelFormatInfo> out;
        for (const Mode& mode : m_fake->m_modes) {
            const bool listed = std::any_of(out.begin(), out.end(), [&](const PixelFormatInfo& f) {
                return f.fourcc == mode.format;
            });
            if (!listed)
                out.push_back({mode.format, mode.format == mjpegFormat});
        }
        return out;
    }

    std::vector<kit::PixelSize> frameSizes(FourCc format) override {
        std::lock_guard lock(m_fake->m_mutex);
        std::vector<kit::PixelSize> out;
        for (const Mode& mode : m_fake->m_modes)
            if (mode.format == format)
                out.push_back(mode.size);
        return out;
    }

    // Takes the intervals of the first mode matching both format and size; an unknown pair gives
    // an empty list. For the webcam, YUYV at 1280x720 gives only {1, 10}.
    std::vector<FrameInterval> frameIntervals(FourCc format, kit::PixelSize size) override {
        std::lock_guard lock(m_fake->m_mutex);
        for (const Mode& mode : m_fake->m_modes)
            if (mode.format == format && mode.size == size)
                return mode.intervals;
        return {};
    }

    // The vanished check comes before the error set by failSetFormat. An unlisted format or size
    // falls back to the first mode instead of failing, and the returned format tells the caller
    // which one it got.
    kit::Result<StreamFormat> setFormat(FourCc format, kit::PixelSize size) override {
        std::lock_guard lock(m_fake->m_mutex);
        if (m_fake->m_vanished)
            return kit::Error::fromErrno(ENODEV);
        if (m_fake->m_setFormatError != 0)
            return kit::Error::fromErrno(m_fake->m_setFormatError);
        const auto mode =
            std::find_if(m_fake->m_modes.begin(), m_fake->m_modes.end(),
                         [&](const Mode& m) { return m.format == format && m.size == size; });
        const Mode& chosen = mode != m_fake->m_modes.end() ? *mode : m_fake->m_modes.front();
        // Three bytes a pixel: 640x480 gives 1920 bytes a line and an image size of 921600.
        const auto line = static_cast<std::uint32_t>(chosen.size.width * 3);
        m_fake->m_format = StreamFormat{chosen.format, chosen.size, line,
                                        line * static_cast<std::uint32_t>(chosen.size.height)};
        return *m_fake->m_format;
    }

    kit::Result<FrameInterval> setFrameInterval(FrameInterval interval) override {
        std::lock_guard lock(m_fake->m_mutex);
        if (m_fake->m_vanished)
            return kit::Error::fromErrno(ENODEV);
        m_fake->m_interval = interval;
        return interval;
    }

    // Buffers are sized from the current format, so setFormat must come first (EINVAL otherwise).
    // At most 3 buffers are made, so asking for 4 returns 3. Every call replaces all buffers with
    // zeroed ones and empties the queue.
    kit::Result<std::uint32_t> requestBuffers(std::uint32_t count) override {
        std::lock_guard lock(m_fake->m_mutex);
        if (m_fake->m_vanished)
            return kit::Error::fromErrno(ENODEV);
        if (!m_fake->m_format)
            return kit::Error::fromErrno(EINVAL);
        count = std::min<std::uint32_t>(count, 3);
        m_fake->m_buffers.assign(count, std::vector<std::uint8_t>(m_fake->m_format->imageSize));
        m_fake->m_queued.clear();
        return count;
    }

    // The span points into the fake's own storage, which requestBuffers, reconnect, or closing the
    // newest handle replaces or clears.
    kit::Result<std::span<const std::uint8_t>> mapBuffer(std::uint32_t index) override {
        std::lock_guard lock(m_fake->m_mutex);
        if (m_fake->m_vanished)
            return kit::Error::fromErrno(ENODEV);
        if (index >= m_fake->m_buffers.size())
            return kit::Error::fromErrno(EINVAL);
        const auto& buffer = m_fake->m_buffers[index];
        return std::span<const std::uint8_t>(buffer.data(), buffer.size());
    }

    void unmapBuffers() override {}

    // No duplicate check, so queuing one index twice puts it in the queue twice. Only queuing
    // while streaming counts as a requeue; buffers queued before streamOn do not.
    kit::Result<void> queueBuffer(std::uint32_t index) override {
        std::lock_guard lock(m_fake->m_mutex);
        if (m_fake->m_vanished)
            return kit::Error::fromErrno(ENODEV);
        if (index >= m_fake->m_buffers.size())
            return kit::Error::fromErrno(EINVAL);
        m_fake->m_queued.push_back(index);
        if (m_fake->m_streaming)
            ++m_fake->m_requeues;
        m_fake->m_changed.notify_all();
        return {};
    }

    // Pending would-block results are used up one per call before anything else. After that a
    // frame needs streaming on, an arrival and a queued buffer.
    kit::Result<FilledBuffer> dequeueBuffer() override {
        std::lock_guard lock(m_fake->m_mutex);
        if (m_fake->m_vanished)
            return kit::Error::fromErrno(ENODEV);
        if (m_fake->m_wouldBlock > 0) {
            --m_fake->m_wouldBlock;
            return kit::Error::fromErrno(EAGAIN);
        }
        if (!m_fake->m_streaming || m_fake->m_arrivals.empty() || m_fake->m_queued.empty())
            return kit::Error::fromErrno(EAGAIN);
        // The oldest arrival fills the oldest queued buffer, truncated to the buffer's size. A
        // frame's own index and bytesUsed, when set, replace the real ones so a test can make the
        // driver report odd values; otherwise a 100-byte frame reports 100 bytes used.
        Frame frame = std::move(m_fake->m_arrivals.front());
        m_fake->m_arrivals.pop_front();
        const std::uint32_t index = m_fake->m_queued.front();
        m_fake->m_queued.pop_front();
        auto& buffer = m_fake->m_buffers[index];
        const std::size_t copied = std::min(buffer.size(), frame.data.size());
        std::copy_n(frame.data.begin(), copied, buffer.begin());
        return FilledBuffer{frame.index.value_or(index),
                            frame.bytesUsed.value_or(static_cast<std::uint32_t>(copied)),
                            frame.damaged};
    }

    // Wakes waitUntilStreaming, which also needs a queued buffer, and any poll waiting for a
    // frame.
    kit::Result<void> streamOn() override {
        std::lock_guard lock(m_fake->m_mutex);
        if (m_fake->m_vanished)
            return kit::Error::fromErrno(ENODEV);
        m_fake->m_streaming = true;
        m_fake->m_changed.notify_all();
        return {};
    }

    // Drops the queue but keeps the buffers and their mapping, so requeuing after a later streamOn
    // needs no new request.
    kit::Result<void> streamOff() override {
        std::lock_guard lock(m_fake->m_mutex);
        if (m_fake->m_vanished)
            return kit::Error::fromErrno(ENODEV);
        m_fake->m_streaming = false;
        m_fake->m_queued.clear();
        return {};
    }

    // Waits until something would change the answer or the timeout passes. Vanishing wins over an
    // interrupt, which wins over a ready frame. Pending would-block results also count as ready,
    // so the caller goes on to a dequeue that returns EAGAIN.
    kit::Result<PollOutcome> poll(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(m_fake->m_mutex);
        auto& fake = *m_fake;
        const bool done = fake.m_changed.wait_for(lock, timeout, [&fake] {
            return fake.m_vanished || fake.m_interrupted || fake.m_wouldBlock > 0 ||
                   (fake.m_streaming && !fake.m_arrivals.empty() && !fake.m_queued.empty());
        });
        if (fake.m_vanished) {
            // Lets a test see whether the capture loop went on polling after the unplug.
            ++fake.m_pollsSinceVanished;
            return kit::Error::fromErrno(ENODEV);
        }
        if (fake.m_interrupted) {
            // An interrupt is used up by the one poll that reports it.
            fake.m_interrupted = false;
            return PollOutcome::interrupted;
        }
        return done ? PollOutcome::frameReady : PollOutcome::timedOut;
    }

    // Wakes a poll blocked in another thread so it returns interrupted.
    void interrupt() override {
        std::lock_guard lock(m_fake->m_mutex);
        m_fake->m_interrupted = true;
        m_fake->m_changed.notify_all();
    }

    // Treats the data as already RGB24, as pushSolidFrame makes it, and copies the first
    // rgb.size() bytes unchanged; data shorter than the output fails with EINVAL.
    kit::Result<void> convertToRgb24(std::span<const std::uint8_t> data,
                                     std::span<std::uint8_t> rgb) override {
        if (data.size() < rgb.size())
            return kit::Error::fromErrno(EINVAL);
        std::copy_n(data.begin(), rgb.size(), rgb.begin());
        return {};
    }

    // Answers only for controls added with addControl, and still answers after the device has
    // vanished.
    std::optional<ControlRange> control(DeviceControl control) override {
        std::lock_guard lock(m_fake->m_mutex);
        const auto found = m_fake->m_controls.find(control);
        if (found == m_fake->m_controls.end())
            return std::nullopt;
        return found->second;
    }

    // Only added controls can be set. Each set is stored as the latest value for waitForControl
    // and appended to the log, so setting the same value twice logs it twice.
    kit::Result<void> setControl(DeviceControl control, int value) override {
        std::lock_guard lock(m_fake->m_mutex);
        if (m_fake->m_vanished)
            return kit::Error::fromErrno(ENODEV);
        if (!m_fake->m_controls.count(control))
            return kit::Error::fromErrno(EINVAL);
        m_fake->m_controlValues[control] = value;
        m_fake->m_controlLog.emplace_back(control, value);
        m_fake->m_changed.notify_all();
        return {};
    }

    // Set by open to the open count at that moment; the destructor compares it with the fake's
    // count to tell whether this is the newest handle.
    int m_generation = 0;

  private:
    // Shared ownership keeps the fake alive for as long as a handle exists, so the destructor can
    // always update it.
    std::shared_ptr<FakeVideoDevice> m_fake;
};

FakeVideoDevice::FakeVideoDevice(std::vector<Mode> modes, std::string card)
    : m_modes(std::move(modes)), m_card(std::move(card)) {}

// Four modes; YUYV at 1280x720 offers only a 10 fps interval, while the other three offer 30 and
// 15.
std::shared_ptr<FakeVideoDevice> FakeVideoDevice::webcam() {
    const std::vector<FrameInterval> rates{{1, 30}, {1, 15}};
    return std::make_shared<FakeVideoDevice>(std::vector<Mode>{
        {yuyvFormat, {640, 480}, rates},
        {yuyvFormat, {1280, 720}, {{1, 10}}},
        {mjpegFormat, {640, 480}, rates},
        {mjpegFormat, {1280, 720}, rates},
    });
}

void FakeVideoDevice::addControl(DeviceControl control, ControlRange range) {
    std::lock_guard lock(m_mutex);
    m_controls[control] = range;
}

void FakeVideoDevice::setCaptureCapable(bool capable) {
    std::lock_guard lock(m_mutex);
    m_captureCapable = capable;
}

void FakeVideoDevice::failSetFormat(int error) {
    std::lock_guard lock(m_mutex);
    m_setFormatError = error;
}

// Wakes a poll waiting for an arrival.
void FakeVideoDevice::pushFrame(Frame frame) {
    std::lock_guard lock(m_mutex);
    m_arrivals.push_back(std::move(frame));
    m_changed.notify_all();
}

// Builds one RGB frame of a single colour at the current format's size, or at the first mode's
// size before any setFormat: 640x480 makes 921600 bytes. The lock is held only to read the size,
// since pushFrame takes it again.
void FakeVideoDevice::pushSolidFrame(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> data;
    {
        std::lock_guard lock(m_mutex);
        const kit::PixelSize size = m_format ? m_format->size : m_modes.front().size;
        data.resize(static_cast<std::size_t>(size.area()) * 3);
    }
    for (std::size_t i = 0; i + 2 < data.size(); i += 3) {
        data[i] = r;
        data[i + 1] = g;
        data[i + 2] = b;
    }
    Frame frame;
    frame.data = std::move(data);
    pushFrame(std::move(frame));
}

// Adds to any results still pending, so two calls of 2 make four EAGAIN dequeues.
void FakeVideoDevice::pushWouldBlock(int count) {
    std::lock_guard lock(m_mutex);
    m_wouldBlock += count;
    m_changed.notify_all();
}

// Restarts the poll count, so pollsSinceVanished counts only polls after this unplug.
void FakeVideoDevice::vanish() {
    std::lock_guard lock(m_mutex);
    m_vanished = true;
    m_pollsSinceVanished = 0;
    m_changed.notify_all();
}

// Returns the device to a freshly plugged-in state: no stream, buffers, queue, pending frames or
// format. Controls, control values, the log, the requeue count and the open counts stay, and
// handles opened before the unplug keep their generations.
void FakeVideoDevice::reconnect() {
    std::lock_guard lock(m_mutex);
    m_vanished = false;
    m_streaming = false;
    m_buffers.clear();
    m_queued.clear();
    m_arrivals.clear();
    m_format.reset();
    m_changed.notify_all();
}

// Counts every requeue made while streaming since the device was made, so a test passes a total
// and not an increase.
bool FakeVideoDevice::waitForRequeues(std::uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_requeues >= count; });
}

bool FakeVideoDevice::waitUntilStreaming(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // Streaming counts only once a buffer is also queued, that is, once a frame could be
    // delivered.
    return m_changed.wait_for(lock, timeout, [&] { return m_streaming && !m_queued.empty(); });
}

bool FakeVideoDevice::waitUntilClosed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_openHandles == 0; });
}

// True once the latest value set for the control equals `value`; earlier values in the log don't
// count.
bool FakeVideoDevice::waitForControl(DeviceControl control, int value,
                                     std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        const auto found = m_controlValues.find(control);
        return found != m_controlValues.end() && found->second == value;
    });
}

std::uint64_t FakeVideoDevice::requeueCount() const {
    std::lock_guard lock(m_mutex);
    return m_requeues;
}

bool FakeVideoDevice::isStreaming() const {
    std::lock_guard lock(m_mutex);
    return m_streaming;
}

int FakeVideoDevice::openCount() const {
    std::lock_guard lock(m_mutex);
    return m_openCount;
}

int FakeVideoDevice::openHandles() const {
    std::lock_guard lock(m_mutex);
    return m_openHandles;
}

std::optional<StreamFormat> FakeVideoDevice::format() const {
    std::lock_guard lock(m_mutex);
    return m_format;
}

std::optional<FrameInterval> FakeVideoDevice::interval() const {
    std::lock_guard lock(m_mutex);
    return m_interval;
}

std::optional<int> FakeVideoDevice::controlValue(DeviceControl control) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_controlValues.find(control);
    if (found == m_controlValues.end())
        return std::nullopt;
    return found->second;
}

std::vector<std::pair<DeviceControl, int>> FakeVideoDevice::controlLog() const {
    std::lock_guard lock(m_mutex);
    return m_controlLog;
}

bool FakeVideoDevice::isVanished() const {
    std::lock_guard lock(m_mutex);
    return m_vanished;
}

int FakeVideoDevice::pollsSinceVanished() const {
    std::lock_guard lock(m_mutex);
    return m_pollsSinceVanished;
}

// shared_from_this requires the fake to be owned by a shared_ptr, as webcam() makes it. The
// handle's generation is the new open count, so the first open is generation 1.
std::unique_ptr<VideoDevice> FakeVideoDevice::open() {
    auto handle = std::make_unique<Handle>(shared_from_this());
    std::lock_guard lock(m_mutex);
    ++m_openCount;
    ++m_openHandles;
    handle->m_generation = m_openCount;
    return handle;
}

// Adding a device lifts any refusal at that path, so it opens from now on.
void FakeVideoDeviceFactory::add(const std::string& path, std::shared_ptr<FakeVideoDevice> device) {
    std::lock_guard lock(m_mutex);
    m_devices[path] = std::move(device);
    m_refusals.erase(path);
}

// A refusal takes precedence over a device at the same path: open fails with `error` until add or
// remove clears it.
void FakeVideoDeviceFactory::refuse(const std::string& path, int error) {
    std::lock_guard lock(m_mutex);
    m_refusals[path] = error;
}

void FakeVideoDeviceFactory::remove(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_devices.erase(path);
    m_refusals.erase(path);
}

// Refused paths are listed even without a device, so code that enumerates paths finds them and
// then fails to open them. The list is sorted by path.
std::vector<std::string> FakeVideoDeviceFactory::devicePaths() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> paths;
    for (const auto& [path, device] : m_devices)
        paths.push_back(path);
    for (const auto& [path, error] : m_refusals)
        if (!m_devices.count(path))
            paths.push_back(path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A refusal gives its errno, an unknown path gives ENOENT, and a vanished device gives ENODEV. The
// vanished check runs after the factory's lock is released, using the device's own lock.
kit::Result<std::unique_ptr<VideoDevice>> FakeVideoDeviceFactory::open(const std::string& path) {
    std::shared_ptr<FakeVideoDevice> device;
    {
        std::lock_guard lock(m_mutex);
        if (const auto refused = m_refusals.find(path); refused != m_refusals.end())
            return kit::Error::fromErrno(refused->second);
        const auto found = m_devices.find(path);
        if (found == m_devices.end())
            return kit::Error::fromErrno(ENOENT);
        device = found->second;
    }
    // An unplugged device no longer opens.
    if (device->isVanished())
        return kit::Error::fromErrno(ENODEV);
    return device->open();
}

} // namespace testsupport
