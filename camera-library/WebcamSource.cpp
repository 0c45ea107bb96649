/*
 * Runs one V4L2 webcam at a time on a capture thread and serves preview frames and still captures
 * from it. Callers on other threads only queue work (pending captures, control changes, lens,
 * preview size) under m_mutex and call interrupt() on the open device so that its poll returns
 * early. The thread in run() finds and opens the active camera, and stream() sets the format, maps
 * and queues the buffers, and then loops: it applies the queued controls, drives the torch,
 * expires and completes captures, polls, converts each frame once into m_rgb and publishes it.
 * Each failure path goes through failWithError, which publishes an unavailability reason, and
 * run() then completes every capture still pending.
 */
#include "camera-library/WebcamSource.h"

#include "camera-library/CaptureRequest.h"
#include "camera-library/PreviewChannel.h"
#include "camera-library/StreamChoice.h"
#include "camera-library/VideoDeviceFactory.h"
#include "kit/io/Translation.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace camlib {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Shown on the preview when the user may not open the device.
constexpr const char* refusedDetail =
    kit::trNoop("{device}: access refused. Membership of the “video” group usually grants it.");

// The driver may grant a different number than wantedBuffers, and at most mostBuffers of the
// granted ones are mapped and queued.
constexpr std::uint32_t wantedBuffers = 4;
constexpr std::uint32_t mostBuffers = 32;
// Webcam frames larger than this are refused before any allocation.
constexpr int largestFrameSide = 8192;
// The area limit refuses frames whose sides pass on their own: 8192x8192 is about 67 million
// pixels and is refused.
constexpr long long largestFrameArea = 40'000'000;

// Counts only the probes that are cameras, since m_probes also keeps refused nodes.
std::size_t cameraCount(const std::vector<DeviceProbe>& probes) {
    return static_cast<std::size_t>(std::count_if(
        probes.begin(), probes.end(), [](const DeviceProbe& p) { return p.isCamera(); }));
}

// Returns the index-th camera, skipping the probes that are not cameras. With probes [refused,
// camA, camB] and index 1 it returns camB, and it returns null when index is past the last camera.
const DeviceProbe* cameraAt(const std::vector<DeviceProbe>& probes, std::size_t index) {
    for (const DeviceProbe& probe : probes) {
        if (!probe.isCamera())
            continue;
        if (index == 0)
            return &probe;
        --index;
    }
    return nullptr;
}

// Errors after which the device is taken for unplugged.
bool meansGone(int error) {
    // Any other control or stream error leaves the stream running when the loop ignores it, but
    // these end it as a disconnect.
    return error == ENODEV || error == EIO || error == ENXIO || error == EBADF || error == EPIPE;
}

// Checks the format the driver actually set, because m_rgb is sized from it as width*height*3 and
// must not be zero or huge.
bool isUsableFormat(const StreamFormat& format) {
    return format.size.width > 0 && format.size.height > 0 &&
           format.size.width <= largestFrameSide && format.size.height <= largestFrameSide &&
           format.size.area() <= largestFrameArea && format.imageSize > 0;
}

// Stops the stream and gives the buffers back, whatever state streaming reached.
class StreamTeardown {
  public:
    // Built only after requestBuffers has succeeded, so every early return from stream() after
    // that point still stops the stream, unmaps and frees the buffers.
    explicit StreamTeardown(VideoDevice& device) : m_device(device) {}
    // The steps run in this order (stop the stream, unmap, then request zero buffers) and their
    // errors are ignored, since teardown cannot report them.
    ~StreamTeardown() {
        (void)m_device.streamOff();
        m_device.unmapBuffers();
        (void)m_device.requestBuffers(0);
    }
    StreamTeardown(const StreamTeardown&) = delete;
    StreamTeardown& operator=(const StreamTeardown&) = delete;

  private:
    VideoDevice& m_device;
};

} // namespace

WebcamSource::WebcamSource(std::shared_ptr<PreviewChannel> channel,
                           std::shared_ptr<VideoDeviceFactory> factory,
                           std::vector<DeviceProbe> probes, Settings settings)
    : m_channel(std::move(channel)), m_factory(std::move(factory)), m_settings(std::move(settings)),
      m_probes(std::move(probes)) {}

// Stops the capture thread before any member it uses is destroyed.
WebcamSource::~WebcamSource() {
    stop();
}

// Worked numbers: with min 100, max 500, default 100 and step 1, wide is 100, ultra-wide is none
// because min is not below wide, and telephoto is 200. With min -10, max 10 and default 0,
// telephoto uses the midpoint 0+(10-0)/2 = 5. A range with maximum <= minimum gives none for every
// lens.
std::optional<int> WebcamSource::zoomValue(const ControlRange& zoom, Lens lens) {
    if (zoom.maximum <= zoom.minimum)
        return std::nullopt;
    const int wide = std::clamp(zoom.defaultValue, zoom.minimum, zoom.maximum);
    switch (lens) {
    case Lens::wide:
        return wide;
    case Lens::ultraWide:
        if (zoom.minimum < wide)
            return zoom.minimum;
        return std::nullopt;
    case Lens::telephoto: {
        const double target =
            wide > 0 ? 2.0 * wide : wide + (static_cast<double>(zoom.maximum) - wide) / 2;
        const double step = std::max(1, zoom.step);
        // Snaps to the control's step counted from the minimum, and a step below 1 is treated as
        // 1.
        const double snapped = zoom.minimum + std::round((target - zoom.minimum) / step) * step;
        const int value = static_cast<int>(std::clamp<double>(snapped, zoom.minimum, zoom.maximum));
        // A telephoto value that does not go past wide means no optical telephoto, and the caller
        // falls back to the digital crop.
        if (value <= wide)
            return std::nullopt;
        return value;
    }
    }
    return std::nullopt;
}

void WebcamSource::start() {
    // The stop token is not used; run() learns of a stop through m_thread.isStopping() under
    // m_mutex.
    m_thread.start([this](std::stop_token) { run(); });
}

void WebcamSource::stop() {
    // The first callback interrupts a poll in progress, and the second wakes waitOnWake during a
    // back-off.
    m_thread.stop(
        [this] {
            if (m_device)
                m_device->interrupt();
        },
        [this] { m_wake.notify_all(); });
}

void WebcamSource::capture(std::shared_ptr<CaptureRequest> request, bool flash) {
    {
        std::lock_guard lock(m_mutex);
        // When the thread takes no work, the request is completed with no image outside the lock.
        if (m_thread.isTakingWork()) {
            const DeviceProbe* camera = cameraAt(m_probes, m_active);
            // Without flash the newest frame will do; a flash without a torch takes the next.
            WantedFrame wanted = WantedFrame::newest;
            if (flash)
                wanted =
                    camera && camera->torch ? WantedFrame::afterTorchWarmUp : WantedFrame::next;
            m_pending.add(
                {std::move(request), SteadyClock::now() + m_settings.captureTimeout, wanted});
            // The thread lights the torch before the next frame, not after it, and hands a
            // capture without flash the frame it already has.
            if (m_device)
                m_device->interrupt();
            return;
        }
    }
    request->complete(std::nullopt);
}

void WebcamSource::setPreviewSize(kit::PixelSize pixels, double scale) {
    std::lock_guard lock(m_mutex);
    // Sizes outside the pixel limits become an empty size, which turns preview publishing off.
    m_previewSize = kit::isWithinPixelLimits(pixels) ? pixels : kit::PixelSize{};
    // A scale of zero, below zero or NaN becomes 1, because NaN > 0 is false.
    m_scale = scale > 0 ? scale : 1;
}

bool WebcamSource::hasUltraWideLens() const {
    const auto camera = activeProbe();
    return camera && camera->zoom && zoomValue(*camera->zoom, Lens::ultraWide).has_value();
}

bool WebcamSource::hasTelephotoLens() const {
    // True whenever a camera is active, because telephoto falls back to the digital crop.
    return activeProbe().has_value();
}

bool WebcamSource::hasTorch() const {
    const auto camera = activeProbe();
    return camera && camera->torch;
}

void WebcamSource::setLens(Lens lens) {
    std::lock_guard lock(m_mutex);
    m_lens = lens;
    const DeviceProbe* camera = cameraAt(m_probes, m_active);
    if (!camera || !camera->zoom)
        return;
    // A lens the zoom cannot reach leaves the zoom at wide (telephoto then crops).
    const auto value =
        zoomValue(*camera->zoom, lens)
            .value_or(zoomValue(*camera->zoom, Lens::wide).value_or(camera->zoom->defaultValue));
    m_controlChanges.emplace_back(DeviceControl::zoom, value);
    if (m_device)
        m_device->interrupt();
}

void WebcamSource::flip() {
    bool restart = false;
    {
        std::lock_guard lock(m_mutex);
        const std::size_t count = cameraCount(m_probes);
        if (count < 2)
            return;
        // Cycles through the cameras only. With 3 cameras, index 2 goes to 0.
        m_active = (m_active + 1) % count;
        restart = !m_thread.hasEnded();
    }
    // stop() and start() run after the lock is released, because the capture thread takes m_mutex
    // in its loop. A source that is not running only records the new index, which the next start
    // uses.
    if (!restart)
        return;
    stop();
    start();
}

void WebcamSource::focus(kit::Point point) {
    // Written in this negated form so that NaN coordinates are also rejected.
    if (!(point.x >= 0 && point.x <= 1 && point.y >= 0 && point.y <= 1))
        return;
    std::lock_guard lock(m_mutex);
    const DeviceProbe* camera = cameraAt(m_probes, m_active);
    if (!camera)
        return;
    // V4L2 has no standard point of interest: a tap runs the focus once over the picture.
    if (camera->autoFocusStart)
        m_controlChanges.emplace_back(DeviceControl::autoFocusStart, 1);
    else if (camera->autoFocus)
        m_controlChanges.emplace_back(DeviceControl::autoFocus, 1);
    else
        return;
    // A camera with neither focus control queues nothing and does not interrupt.
    if (m_device)
        m_device->interrupt();
}

std::string WebcamSource::name() const {
    const auto camera = activeProbe();
    return camera ? camera->card : std::string();
}

std::string WebcamSource::activePath() const {
    const auto camera = activeProbe();
    return camera ? camera->path : std::string();
}

std::optional<DeviceProbe> WebcamSource::activeProbe() const {
    std::lock_guard lock(m_mutex);
    const DeviceProbe* camera = cameraAt(m_probes, m_active);
    if (!camera)
        return std::nullopt;
    return *camera;
}

std::string WebcamSource::noCameraDetail() const {
    std::lock_guard lock(m_mutex);
    // A refused node is named first, because group membership is the likely remedy even when other
    // nodes exist.
    for (const DeviceProbe& probe : m_probes)
        if (probe.isRefused())
            return kit::substitute(kit::tr(refusedDetail), {{"device", probe.path}});
    if (m_settings.paths.size() == 1) {
        // The one node asked for is no camera: say what it is instead.
        const std::string& path = m_settings.paths[0];
        // ENOTTY stays when the node opens but is not a streaming capture device.
        int error = ENOTTY;
        // Opens the node again only to classify why it yielded no camera.
        if (auto opened = m_factory->open(path); !opened) {
            error = opened.error().code;
        } else if (const auto capabilities = opened.value()->capabilities();
                   capabilities && capabilities.value().videoCapture &&
                   capabilities.value().streaming) {
            error = EBUSY; // a camera that failed its probe a moment ago
        }
        if (error == ENOENT || error == ENOTDIR)
            return kit::substitute(kit::tr("{device} was not found."), {{"device", path}});
        if (error == EACCES || error == EPERM)
            return kit::substitute(kit::tr(refusedDetail), {{"device", path}});
        if (error == EBUSY || error == EMFILE || error == ENFILE || error == ENOMEM)
            return kit::substitute(kit::tr("{device}: {reason}"),
                                   {{"device", path}, {"reason", kit::errorText(error)}});
        // ENOTTY, EINVAL: no V4L2 driver answers; ENXIO, ENODEV: no driver at all; EISDIR.
        return kit::substitute(kit::tr("{device} is not a video capture device."),
                               {{"device", path}});
    }
    return kit::tr("No camera was found.");
}

// Returns failed so that run() records m_failed and the next start searches for devices again.
WebcamSource::Ending WebcamSource::fail(std::string detail) {
    m_channel->publishAvailability({false, std::move(detail)});
    return Ending::failed;
}

WebcamSource::Ending WebcamSource::failWithError(const std::string& path, int error) {
    if (error == EACCES || error == EPERM)
        return fail(kit::substitute(kit::tr(refusedDetail), {{"device", path}}));
    // ENOENT counts as gone too, because the node vanishes when the device is unplugged.
    if (meansGone(error) || error == ENOENT)
        return fail(kit::substitute(
            kit::tr("{device} was disconnected. Plug it in again: Prisel opens it when the camera "
                    "screen comes back."),
            {{"device", path}}));
    return fail(kit::substitute(kit::tr("{device}: {reason}"),
                                {{"device", path}, {"reason", kit::errorText(error)}}));
}

void WebcamSource::run() {
    bool search = false;
    {
        std::lock_guard lock(m_mutex);
        // After a failure, or when none was found, the cameras are looked for afresh.
        search = m_failed || cameraCount(m_probes) == 0;
        m_failed = false;
    }
    if (search) {
        // Probing happens outside the lock because it opens devices, so callers are not blocked
        // meanwhile.
        auto probes = probeDevices(*m_factory, m_settings.paths.empty() ? m_factory->devicePaths()
                                                                        : m_settings.paths);
        std::lock_guard lock(m_mutex);
        m_probes = std::move(probes);
        // The camera list may have shrunk, so an index past its end is reset to the first camera.
        if (m_active >= cameraCount(m_probes))
            m_active = 0;
    }
    Ending ending = Ending::failed;
    if (const auto camera = activeProbe(); !camera) {
        ending = fail(noCameraDetail());
    } else if (auto opened = m_factory->open(camera->path); !opened) {
        ending = failWithError(camera->path, opened.error().code);
    } else {
        std::unique_ptr<VideoDevice> device = std::move(opened).value();
        {
            std::lock_guard lock(m_mutex);
            // Published under the lock so that stop, capture and setLens can interrupt this
            // device.
            m_device = device.get();
        }
        ending = stream(*device, *camera);
        std::lock_guard lock(m_mutex);
        // Cleared before the device is destroyed at the end of this block, so no caller interrupts
        // a freed device.
        m_device = nullptr;
    }
    std::vector<PendingCapture> abandoned;
    {
        std::lock_guard lock(m_mutex);
        // Ending, the failure flag, dropped controls and the taken captures all change under one
        // lock. A capture queued before this is taken here; the rest are left to isTakingWork.
        m_thread.markEnded();
        m_failed = ending == Ending::failed;
        m_controlChanges.clear();
        abandoned = m_pending.takeAll();
    }
    // Captures are completed outside the lock, because completion may run caller code.
    completeAll(std::move(abandoned));
    m_torchOnSince.reset();
}

WebcamSource::Ending WebcamSource::stream(VideoDevice& device, const DeviceProbe& probe) {
    const std::string& path = probe.path;
    const auto capabilities = device.capabilities();
    if (!capabilities)
        return failWithError(path, capabilities.error().code);
    if (!capabilities.value().videoCapture || !capabilities.value().streaming)
        return failWithError(path, ENOTSUP);
    const auto choice = chooseStream(device);
    if (!choice)
        return failWithError(path, ENOTSUP);
    // The rate is set before the format and again after it, and a failure to set it is ignored.
    if (choice->interval)
        (void)device.setFrameInterval(*choice->interval);
    const auto chosen = device.setFormat(choice->format, choice->size);
    if (!chosen)
        return failWithError(path, chosen.error().code);
    const StreamFormat format = chosen.value();
    if (!isUsableFormat(format))
        return failWithError(path, ENOTSUP);
    // Some drivers reset the rate when the format changes.
    if (choice->interval)
        (void)device.setFrameInterval(*choice->interval);

    const auto granted = device.requestBuffers(wantedBuffers);
    if (!granted)
        return failWithError(path, granted.error().code);
    StreamTeardown teardown(device);
    // Worked example: a grant of 64 maps 32 buffers, and a grant of 0 fails as ENOMEM.
    const std::uint32_t count = std::min(granted.value(), mostBuffers);
    if (count == 0)
        return failWithError(path, ENOMEM);
    std::vector<std::span<const std::uint8_t>> buffers;
    for (std::uint32_t index = 0; index < count; ++index) {
        auto mapped = device.mapBuffer(index);
        if (!mapped)
            return failWithError(path, mapped.error().code);
        if (mapped.value().empty())
            return failWithError(path, EINVAL);
        buffers.push_back(mapped.value());
        if (auto queued = device.queueBuffer(index); !queued)
            return failWithError(path, queued.error().code);
    }
    if (auto on = device.streamOn(); !on)
        return failWithError(path, on.error().code);
    // Sized once for the stream, e.g. 640x480 gives 921600 bytes, so frames are converted without
    // further allocation.
    m_rgb.assign(static_cast<std::size_t>(format.size.area()) * 3, 0);
    // Clears the time of the last frame, so a newest-frame capture cannot take an earlier stream's
    // picture.
    m_rgbAt.reset();
    if (probe.zoom) {
        std::lock_guard lock(m_mutex);
        // Put first so that any zoom change queued by setLens in the meantime is applied after it
        // and wins.
        if (const auto value = zoomValue(*probe.zoom, m_lens))
            m_controlChanges.insert(m_controlChanges.begin(), {DeviceControl::zoom, *value});
    }
    m_channel->publishAvailability({true, {}});

    int idleWakeups = 0;
    while (true) {
        std::vector<std::pair<DeviceControl, int>> changes;
        bool torchWanted = false;
        auto wakeBy = SteadyClock::now() + m_settings.pollInterval;
        {
            std::lock_guard lock(m_mutex);
            // The stop check happens under the lock on each pass, and an interrupt makes the pass
            // come promptly.
            if (m_thread.isStopping())
                return Ending::stopped;
            changes.swap(m_controlChanges);
            const auto captures = m_pending.captures();
            torchWanted = std::any_of(captures.begin(), captures.end(), [](const auto& capture) {
                return capture.frame == WantedFrame::afterTorchWarmUp;
            });
            if (const auto deadline = m_pending.nextDeadline())
                wakeBy = std::min(wakeBy, *deadline);
        }
        // Control failures other than a disconnect are ignored, so an unsupported control does not
        // end the stream.
        for (const auto& [control, value] : changes)
            if (auto set = device.setControl(control, value); !set && meansGone(set.error().code))
                return failWithError(path, set.error().code);
        // The torch is written only when the wanted state differs from the current one, and
        // m_torchOnSince starts the warm-up clock.
        if (probe.torch && torchWanted != m_torchOnSince.has_value()) {
            if (auto set = device.setControl(DeviceControl::torch, torchWanted ? 1 : 0);
                !set && meansGone(set.error().code))
                return failWithError(path, set.error().code);
            m_torchOnSince = torchWanted ? std::optional(SteadyClock::now()) : std::nullopt;
        }
        const auto now = SteadyClock::now();
        expireCaptures(now);
        completeFromNewestFrame(format, probe, now);
        // The timeout is clamped between 1 ms and pollInterval. A deadline already past gives 1
        // ms, so the poll never waits zero or negative time.
        const auto timeout =
            std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(wakeBy - now),
                       std::chrono::milliseconds(1), m_settings.pollInterval);

        const auto polled = device.poll(timeout);
        if (!polled) {
            // An interrupt from another thread arrives as EINTR, and the loop goes round again to
            // read the new work.
            if (polled.error().code == EINTR)
                continue;
            return failWithError(path, polled.error().code);
        }
        if (polled.value() != PollOutcome::frameReady)
            continue;
        const auto filled = device.dequeueBuffer();
        if (!filled) {
            if (filled.error().code != EAGAIN && filled.error().code != EINTR)
                return failWithError(path, filled.error().code);
            // Ready, yet nothing to take: back off a little each time so that a device that
            // keeps saying so cannot spin the thread.
            ++idleWakeups;
            // The back-off doubles with each idle wakeup: 2, 4, 8, ... 64 ms, then stays at 100 ms
            // from the seventh on. Waiting on m_wake keeps it cut short by stop.
            waitOnWake(std::chrono::milliseconds(std::min(100, 1 << std::min(idleWakeups, 7))));
            continue;
        }
        // A real frame resets the back-off.
        idleWakeups = 0;
        const FilledBuffer buffer = filled.value();
        // A buffer index the device never gave out cannot be handed back either.
        if (buffer.index >= buffers.size())
            continue;
        const auto bytes = buffers[buffer.index];
        // A damaged, empty or overlong fill is skipped, but its buffer is still queued again below
        // so that the stream keeps all its buffers.
        if (!buffer.damaged && buffer.bytesUsed > 0 && buffer.bytesUsed <= bytes.size())
            handleFrame(device, format, bytes.first(buffer.bytesUsed), probe);
        if (auto queued = device.queueBuffer(buffer.index); !queued)
            return failWithError(path, queued.error().code);
    }
}

void WebcamSource::handleFrame(VideoDevice& device, const StreamFormat& format,
                               std::span<const std::uint8_t> data, const DeviceProbe& probe) {
    // A failed conversion clears m_rgbAt, since m_rgb may now hold a partial frame that
    // newest-frame captures must not take.
    if (!device.convertToRgb24(data, m_rgb)) {
        m_rgbAt.reset();
        return; // a damaged frame: skip it
    }
    m_rgbAt = SteadyClock::now();
    const Rgb24Frame frame{m_rgb, format.size};
    kit::PixelSize previewSize;
    double scale = 1;
    Lens lens = Lens::wide;
    std::vector<PendingCapture> ready;
    const auto now = SteadyClock::now();
    // Until the torch has burned for torchWarmUp, flash captures stay pending and the other
    // captures take this frame.
    const bool torchWarm = m_torchOnSince && now - *m_torchOnSince >= m_settings.torchWarmUp;
    {
        std::lock_guard lock(m_mutex);
        previewSize = m_previewSize;
        scale = m_scale;
        lens = m_lens;
        // Only the lock-guarded state is copied under the lock; conversion, scaling and completion
        // run after it is released.
        ready = m_pending.takeIf([torchWarm](const PendingCapture& capture) {
            return torchWarm || capture.frame != WantedFrame::afterTorchWarmUp;
        });
    }
    // The crop is digital only when telephoto is chosen and the zoom control cannot provide it.
    const bool digitalZoom =
        lens == Lens::telephoto && !(probe.zoom && zoomValue(*probe.zoom, Lens::telephoto));
    const kit::Rect crop = cropFor(format.size, digitalZoom);
    if (!previewSize.isEmpty())
        if (auto preview = fillFromRgb24(frame, crop, previewSize))
            m_channel->publishFrame(preview->withScale(scale));
    // The full-size image is built only when some capture takes it.
    if (ready.empty())
        return;
    completeAll(std::move(ready), imageFromRgb24(frame, crop));
}

std::optional<kit::Image> WebcamSource::stillOf(kit::PixelSize size, const DeviceProbe& probe) {
    Lens lens = Lens::wide;
    {
        std::lock_guard lock(m_mutex);
        lens = m_lens;
    }
    const bool digitalZoom =
        lens == Lens::telephoto && !(probe.zoom && zoomValue(*probe.zoom, Lens::telephoto));
    // Reads m_rgb, so only the capture thread may call this; the lens is the one in use now, not
    // the one when the frame came.
    return imageFromRgb24(Rgb24Frame{m_rgb, size}, cropFor(size, digitalZoom));
}

void WebcamSource::completeFromNewestFrame(const StreamFormat& format, const DeviceProbe& probe,
                                           SteadyClock::time_point now) {
    // Worked example: with the default 100 ms, a frame converted 50 ms ago serves at once, while
    // at 150 ms the captures wait for the next frame in handleFrame.
    if (!m_rgbAt || now - *m_rgbAt > m_settings.newestFrameAge)
        return;
    std::vector<PendingCapture> ready;
    {
        std::lock_guard lock(m_mutex);
        ready = m_pending.takeIf(
            [](const PendingCapture& capture) { return capture.frame == WantedFrame::newest; });
    }
    if (ready.empty())
        return;
    completeAll(std::move(ready), stillOf(format.size, probe));
}

kit::Rect WebcamSource::cropFor(kit::PixelSize frame, bool digitalZoom) {
    const kit::Rect whole{0, 0, static_cast<double>(frame.width),
                          static_cast<double>(frame.height)};
    if (!digitalZoom)
        return whole;
    // The middle half of each side, e.g. 1920x1080 gives (480, 270, 960, 540), which is a 2x zoom.
    return {whole.width() / 4, whole.height() / 4, whole.width() / 2, whole.height() / 2};
}

// Captures past their deadline are taken under the lock and completed outside it, with no image
// passed.
void WebcamSource::expireCaptures(SteadyClock::time_point now) {
    std::vector<PendingCapture> expired;
    {
        std::lock_guard lock(m_mutex);
        expired = m_pending.takeExpired(now);
    }
    completeAll(std::move(expired));
}

void WebcamSource::waitOnWake(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // Returns early when a stop begins; stop's second callback notifies m_wake.
    m_wake.wait_for(lock, timeout, [this] { return m_thread.isStopping(); });
}

} // namespace camlib
