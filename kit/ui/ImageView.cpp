/*
 * Stores the image, rendering mode and content mode, and asks for a redraw on each change.
 * imageRect works out where the image goes. draw clips to the bounds and paints into that
 * rectangle, as a tint-coloured mask for template images.
 */
#include "kit/ui/ImageView.h"

#include "kit/ui/GraphicsContext.h"

#include <algorithm>

namespace kit {

ImageView::ImageView(Rect frame) : View(frame) {
    setUserInteractionEnabled(false);
}

ImageView::ImageView(std::optional<Image> image) : ImageView(Rect{}) {
    // The frame is sized to the image at the origin; with no image it stays zero.
    if (image)
        setFrame(Rect({0, 0}, image->size()));
    m_image = std::move(image);
}

std::shared_ptr<ImageView> ImageView::create(Rect frame) {
    return std::make_shared<ImageView>(frame);
}

void ImageView::setImage(std::optional<Image> image, ImageRenderingMode mode) {
    m_image = std::move(image);
    m_renderingMode = mode;
    setNeedsDisplay();
}

void ImageView::setContentMode(ContentMode mode) {
    m_contentMode = mode;
    setNeedsDisplay();
}

Rect ImageView::imageRect() const {
    const Rect b = bounds();
    if (!m_image || m_image->isEmpty())
        return {};
    const Size size = m_image->size();
    // Guards the scale divisions below against a zero width or height.
    if (size.isEmpty())
        return {};
    switch (m_contentMode) {
    case ContentMode::scaleToFill:
        return b;
    case ContentMode::center:
        return {b.midX() - size.width / 2, b.midY() - size.height / 2, size.width, size.height};
    case ContentMode::scaleAspectFit:
    case ContentMode::scaleAspectFill: {
        // For example, bounds of 200×100 and an image of 400×100 give sx 0.5 and sy 1. Fit takes
        // 0.5, giving 200×50 at y 25; fill takes 1, giving 400×100 at x −100.
        const double sx = b.width() / size.width, sy = b.height() / size.height;
        const double s =
            m_contentMode == ContentMode::scaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
        const double w = size.width * s, h = size.height * s;
        return {b.midX() - w / 2, b.midY() - h / 2, w, h};
    }
    }
    // Reached only for a mode outside the enum.
    return b;
}

std::optional<Size> ImageView::intrinsicContentSize() const {
    if (!m_image)
        return std::nullopt;
    // The layout engine can take this as a starting size for width and height the constraints
    // leave open.
    return m_image->size();
}

void ImageView::draw(GraphicsContext& context, Rect) {
    if (!m_image || m_image->isEmpty())
        return;
    const Rect r = imageRect();
    if (r.isEmpty())
        return;
    GraphicsContext::Saved saved(context);
    // The parts of an aspect-filled or centred image beyond the bounds are not drawn.
    context.clip(bounds());
    if (m_renderingMode == ImageRenderingMode::alwaysTemplate)
        context.drawImageMask(*m_image, r, tintColor());
    else
        context.drawImage(*m_image, r);
}

void ImageView::tintColorDidChange() {
    // Only template drawing depends on the tint.
    if (m_renderingMode == ImageRenderingMode::alwaysTemplate)
        setNeedsDisplay();
}

} // namespace kit
