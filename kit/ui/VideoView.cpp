/*
 * Holds the latest video frame and its content mode, and maps the frame into the bounds for
 * drawing. It tells its window whether a frame change needs the interface redrawn or only a new
 * video composition.
 */
#include "kit/ui/VideoView.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/Window.h"

#include <algorithm>

namespace kit {

VideoView::VideoView(Rect frame) : View(frame) {
    setUserInteractionEnabled(false);
}

std::shared_ptr<VideoView> VideoView::create(Rect frame) {
    return std::make_shared<VideoView>(frame);
}

void VideoView::showFrame(std::optional<Image> frame) {
    // This is true only when both the old and new frames exist and have equal sizes. Going from no
    // frame to a frame, back to none, or to a new size all count as a change of shape.
    const bool sameShape = frame && m_frame && frame->size() == m_frame->size();
    m_frame = std::move(frame);
    // The generation goes up on every call, including a call with no frame.
    ++m_frameGeneration;
    // The interface is drawn again only when the area the frame covers may change.
    if (!sameShape) {
        setNeedsDisplay();
        return;
    }
    // A view outside any window only updates its state.
    if (Window* w = window())
        w->setNeedsVideoPresent();
}

void VideoView::setContentMode(ContentMode mode) {
    m_contentMode = mode;
    setNeedsDisplay();
}

Rect VideoView::imageRect() const {
    const Rect b = bounds();
    if (!m_frame || m_frame->isEmpty())
        return {};
    const Size size = m_frame->size();
    if (size.isEmpty())
        return {};
    switch (m_contentMode) {
    case ContentMode::scaleToFill:
        return b;
    case ContentMode::center:
        // For example, 100x100 bounds at the origin and a 40x20 frame give {30, 40, 40, 20}.
        return {b.midX() - size.width / 2, b.midY() - size.height / 2, size.width, size.height};
    case ContentMode::scaleAspectFit:
    case ContentMode::scaleAspectFill: {
        // For example, 200x100 bounds and a 400x400 frame give sx 0.5 and sy 0.25. Fit takes 0.25,
        // giving {50, 0, 100, 100}. Fill takes 0.5, giving {0, -50, 200, 200}.
        const double sx = b.width() / size.width, sy = b.height() / size.height;
        const double s =
            m_contentMode == ContentMode::scaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
        const double w = size.width * s, h = size.height * s;
        return {b.midX() - w / 2, b.midY() - h / 2, w, h};
    }
    }
    // This is reached only for a content mode the switch does not list.
    return b;
}

void VideoView::draw(GraphicsContext& context, Rect) {
    if (!m_frame || m_frame->isEmpty())
        return;
    const Rect r = imageRect();
    if (r.isEmpty())
        return;
    GraphicsContext::Saved saved(context);
    // The parts of an aspect-filled frame beyond the bounds are not drawn.
    context.clip(bounds());
    context.drawImage(*m_frame, r);
}

} // namespace kit
