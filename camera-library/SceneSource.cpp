/*
 * Runs the scene camera on one capture thread that draws preview frames and the stills that
 * captures queue. The public calls write the side, lens, hold, preview size and still queue under
 * m_mutex and wake the thread. run copies that state under the lock, then draws outside it. The
 * thread alone owns the two backdrop caches and the spare still buffer. start must come before
 * capture, and stop joins the thread and ends any stills still queued with no picture.
 */
#include "camera-library/SceneSource.h"

#include "camera-library/CaptureRequest.h"
#include "camera-library/PreviewChannel.h"
#include "kit/dispatch/Clock.h"
#include "kit/image/PixelBuffer.h"

#include <chrono>
#include <utility>

namespace camlib {

namespace {

// The orientation that undoes `o` for the four turns without a mirror.
kit::Orientation undoing(kit::Orientation o) {
    // Right and left undo each other. Up and down are returned as they are, since a half turn
    // undoes itself.
    switch (o) {
    case kit::Orientation::right:
        return kit::Orientation::left;
    case kit::Orientation::left:
        return kit::Orientation::right;
    default:
        return o;
    }
}

} // namespace

SceneSource::SceneSource(std::shared_ptr<PreviewChannel> channel,
                         std::shared_ptr<const kit::Clock> clock, double previewFrameRate)
    : m_channel(std::move(channel)), m_clock(std::move(clock)),
      m_frameRate(previewFrameRate > 0 && previewFrameRate <= frameRate ? previewFrameRate
                                                                        : frameRate) {}

SceneSource::~SceneSource() {
    stop();
}

void SceneSource::start() {
    // A second start while the thread runs does nothing.
    if (m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        // Clearing the flag lets a source that was stopped start again.
        m_stopping = false;
    }
    m_channel->publishAvailability({true, {}});
    m_thread = std::thread([this] { run(); });
}

void SceneSource::stop() {
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    // Stills queued just before the thread left are ended here, outside the lock, so no request
    // waits forever.
    std::vector<Still> abandoned;
    {
        std::lock_guard lock(m_mutex);
        abandoned.swap(m_stills);
    }
    for (Still& still : abandoned)
        still.request->complete(std::nullopt);
}

void SceneSource::capture(std::shared_ptr<CaptureRequest> request, bool flash) {
    // A capture before start or after stop ends at once with no picture.
    if (!m_thread.joinable()) {
        request->complete(std::nullopt);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        // The still keeps the clock time, side, lens and hold of this call, so a later flip or
        // lens change does not touch it.
        m_stills.push_back({std::move(request), m_clock->now(), flash, m_front, m_lens, m_held});
    }
    m_wake.notify_all();
}

void SceneSource::setPreviewSize(kit::PixelSize pixels, double scale) {
    {
        std::lock_guard lock(m_mutex);
        // A size over the limits becomes empty, which stops preview drawing.
        m_previewSize = kit::isWithinPixelLimits(pixels) ? pixels : kit::PixelSize{};
        m_scale = scale > 0 ? scale : 1;
    }
    m_wake.notify_all();
}

void SceneSource::setLens(Lens lens) {
    std::lock_guard lock(m_mutex);
    m_lens = lens;
}

void SceneSource::setDeviceOrientation(kit::DeviceOrientation orientation) {
    std::lock_guard lock(m_mutex);
    m_held = orientation;
}

bool SceneSource::isFront() const {
    std::lock_guard lock(m_mutex);
    return m_front;
}

void SceneSource::flip() {
    std::lock_guard lock(m_mutex);
    m_front = !m_front;
}

const SceneSource::Backdrop* SceneSource::backdrop(std::optional<Backdrop>& cache, bool front,
                                                   Lens lens, kit::PixelSize size) {
    // Every one of the four keys must match; on a miss the old image is dropped first, so a failed
    // draw leaves the cache empty.
    if (cache && cache->front == front && cache->lens == lens && cache->size == size)
        return &*cache;
    cache.reset();
    const Scene scene = front ? Scene::frontCamera() : Scene::backCamera();
    const kit::Rect viewport = Scene::viewport(lens, size);
    auto image = scene.renderBackdrop(size, viewport);
    if (!image)
        return nullptr;
    cache = Backdrop{front, lens, size, viewport, std::move(image).value()};
    return &*cache;
}

std::optional<kit::Image> SceneSource::render(std::optional<Backdrop>& cache, bool front, Lens lens,
                                              kit::DeviceOrientation held, kit::PixelSize size,
                                              double seconds, double exposure,
                                              std::optional<kit::PixelBuffer> buffer) {
    // The world is drawn upright in the shape the turned phone sees, then stored as the
    // sensor holds it: turned back, so that the frame's orientation shows it upright again.
    const kit::Orientation shown = kit::pictureOrientation(held, front);
    const kit::PixelSize upright =
        kit::swapsAxes(shown) ? kit::PixelSize{size.height, size.width} : size;
    const Backdrop* still = backdrop(cache, front, lens, upright);
    if (!still)
        return std::nullopt;
    const Scene scene = front ? Scene::frontCamera() : Scene::backCamera();
    // A turned frame is drawn at the swapped size and then stored anew, so a buffer of the stored
    // size would not fit it.
    if (shown != kit::Orientation::up)
        buffer.reset();
    auto frame =
        scene.renderFrame(still->image, still->viewport, seconds, exposure, std::move(buffer));
    if (!frame)
        return std::nullopt;
    if (shown == kit::Orientation::up)
        return std::move(frame).value();
    // This bakes the turn back into the pixels: for a quarter turn the drawn 2048 x 1536 frame
    // becomes 1536 x 2048.
    auto stored = frame.value().withOrientation(undoing(shown)).upright();
    if (!stored)
        return std::nullopt;
    return std::move(stored).value();
}

bool SceneSource::prepareStill(bool front, Lens lens, kit::DeviceOrientation held) {
    const kit::PixelSize upright = kit::swapsAxes(kit::pictureOrientation(held, front))
                                       ? kit::PixelSize{stillSize.height, stillSize.width}
                                       : stillSize;
    // One step per call, so a changed view needs one interval for its backdrop and the next for
    // the buffer.
    if (!m_stillBackdrop || m_stillBackdrop->front != front || m_stillBackdrop->lens != lens ||
        m_stillBackdrop->size != upright)
        return backdrop(m_stillBackdrop, front, lens, upright) != nullptr;
    // A spare buffer is only made when the hold leaves the axes unswapped.
    if (m_spareStill || upright != stillSize)
        return false;
    m_spareStill = kit::PixelBuffer::allocate(stillSize, kit::PixelBuffer::Fill::transparent);
    return m_spareStill.has_value();
}

void SceneSource::run() {
    using Clock = std::chrono::steady_clock;
    // At 30 frames a second this is about 33 ms.
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / m_frameRate));
    auto nextFrame = Clock::now();
    while (true) {
        std::vector<Still> stills;
        kit::PixelSize previewSize;
        double scale = 1;
        Lens lens = Lens::wide;
        bool front = false;
        kit::DeviceOrientation held = kit::DeviceOrientation::normal;
        {
            std::unique_lock lock(m_mutex);
            const auto woken = [this] { return m_stopping || !m_stills.empty(); };
            // Without a preview to fill, the thread sleeps until it is told something.
            if (m_previewSize.isEmpty())
                m_wake.wait(lock, [&] { return woken() || !m_previewSize.isEmpty(); });
            else
                m_wake.wait_until(lock, nextFrame, woken);
            if (m_stopping) {
                // The spare buffer is released on the thread that owns it.
                m_spareStill.reset();
                return;
            }
            stills.swap(m_stills);
            previewSize = m_previewSize;
            scale = m_scale;
            lens = m_lens;
            front = m_front;
            held = m_held;
        }
        for (Still& still : stills) {
            // exchange leaves the spare empty, so only the first still in a batch gets the touched
            // buffer and the rest allocate.
            still.request->complete(render(
                m_stillBackdrop, still.front, still.lens, still.held, stillSize, still.seconds,
                still.flash ? flashExposure : 1, std::exchange(m_spareStill, std::nullopt)));
        }
        const auto now = Clock::now();
        // Woken early for stills, the thread goes back to wait out the rest of the interval.
        if (now < nextFrame)
            continue;
        // A late frame moves the schedule on instead of trying to catch up.
        nextFrame += interval;
        // If a frame at 30 a second ran 100 ms late, the next one is due 33 ms from now, not at
        // once three times over.
        if (nextFrame < now)
            nextFrame = now + interval;
        if (previewSize.isEmpty())
            continue;
        if (auto frame =
                render(m_previewBackdrop, front, lens, held, previewSize, m_clock->now(), 1))
            m_channel->publishFrame(frame->withScale(scale));
        // The time left until the next frame readies the next still.
        prepareStill(front, lens, held);
    }
}

} // namespace camlib
