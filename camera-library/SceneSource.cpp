#include "camera-library/SceneSource.h"

#include "camera-library/CaptureRequest.h"
#include "camera-library/PreviewChannel.h"
#include "kit/dispatch/Clock.h"
#include "kit/image/PixelBuffer.h"

#include <chrono>
#include <utility>

namespace camlib {

SceneSource::SceneSource(std::shared_ptr<PreviewChannel> channel,
                         std::shared_ptr<const kit::Clock> clock, double previewFrameRate)
    : m_channel(std::move(channel)), m_clock(std::move(clock)),
      m_frameRate(previewFrameRate > 0 && previewFrameRate <= frameRate ? previewFrameRate
                                                                        : frameRate) {}

SceneSource::~SceneSource() {
    stop();
}

void SceneSource::start() {
    if (m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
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
    std::vector<Still> abandoned;
    {
        std::lock_guard lock(m_mutex);
        abandoned.swap(m_stills);
    }
    for (Still& still : abandoned)
        still.request->complete(std::nullopt);
}

void SceneSource::capture(std::shared_ptr<CaptureRequest> request, bool flash) {
    if (!m_thread.joinable()) {
        request->complete(std::nullopt);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_stills.push_back({std::move(request), m_clock->now(), flash, m_front, m_lens});
    }
    m_wake.notify_all();
}

void SceneSource::setPreviewSize(kit::PixelSize pixels, double scale) {
    {
        std::lock_guard lock(m_mutex);
        m_previewSize = kit::isWithinPixelLimits(pixels) ? pixels : kit::PixelSize{};
        m_scale = scale > 0 ? scale : 1;
    }
    m_wake.notify_all();
}

void SceneSource::setLens(Lens lens) {
    std::lock_guard lock(m_mutex);
    m_lens = lens;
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
                                              kit::PixelSize size, double seconds, double exposure,
                                              std::optional<kit::PixelBuffer> buffer) {
    const Backdrop* still = backdrop(cache, front, lens, size);
    if (!still)
        return std::nullopt;
    const Scene scene = front ? Scene::frontCamera() : Scene::backCamera();
    auto frame =
        scene.renderFrame(still->image, still->viewport, seconds, exposure, std::move(buffer));
    if (!frame)
        return std::nullopt;
    return std::move(frame).value();
}

bool SceneSource::prepareStill(bool front, Lens lens) {
    if (!m_stillBackdrop || m_stillBackdrop->front != front || m_stillBackdrop->lens != lens ||
        m_stillBackdrop->size != stillSize)
        return backdrop(m_stillBackdrop, front, lens, stillSize) != nullptr;
    if (m_spareStill)
        return false;
    m_spareStill = kit::PixelBuffer::allocate(stillSize, kit::PixelBuffer::Fill::transparent);
    return m_spareStill.has_value();
}

void SceneSource::run() {
    using Clock = std::chrono::steady_clock;
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / m_frameRate));
    auto nextFrame = Clock::now();
    while (true) {
        std::vector<Still> stills;
        kit::PixelSize previewSize;
        double scale = 1;
        Lens lens = Lens::wide;
        bool front = false;
        {
            std::unique_lock lock(m_mutex);
            const auto woken = [this] { return m_stopping || !m_stills.empty(); };
            // Without a preview to fill, the thread sleeps until it is told something.
            if (m_previewSize.isEmpty())
                m_wake.wait(lock, [&] { return woken() || !m_previewSize.isEmpty(); });
            else
                m_wake.wait_until(lock, nextFrame, woken);
            if (m_stopping) {
                m_spareStill.reset();
                return;
            }
            stills.swap(m_stills);
            previewSize = m_previewSize;
            scale = m_scale;
            lens = m_lens;
            front = m_front;
        }
        for (Still& still : stills) {
            still.request->complete(render(m_stillBackdrop, still.front, still.lens, stillSize,
                                           still.seconds, still.flash ? flashExposure : 1,
                                           std::exchange(m_spareStill, std::nullopt)));
        }
        const auto now = Clock::now();
        if (now < nextFrame)
            continue;
        // A late frame moves the schedule on instead of trying to catch up.
        nextFrame += interval;
        if (nextFrame < now)
            nextFrame = now + interval;
        if (previewSize.isEmpty())
            continue;
        if (auto frame = render(m_previewBackdrop, front, lens, previewSize, m_clock->now(), 1))
            m_channel->publishFrame(frame->withScale(scale));
        // The time left until the next frame readies the next still.
        prepareStill(front, lens);
    }
}

} // namespace camlib
