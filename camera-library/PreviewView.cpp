/*
 * Builds the preview from three subviews over the whole bounds, stacked in addSubview order: the
 * video view at the back, the unavailable panel with its two labels above it, and the flash layer
 * on top. Frames reach the video view only while the panel is hidden. setAvailability either hides
 * the panel, or clears the frame and shows the panel. apply orders these steps so that a
 * delivery's frame lands on the correct side of an availability change.
 */
#include "camera-library/PreviewView.h"

#include "kit/io/Translation.h"
#include "kit/ui/Label.h"
#include "kit/ui/VideoView.h"

#include <algorithm>

namespace camlib {

PreviewView::PreviewView()
    : m_videoView(kit::VideoView::create()), m_unavailableView(kit::View::create()),
      m_titleLabel(kit::Label::create()), m_detailLabel(kit::Label::create()),
      m_flashView(kit::View::create()) {
    setUserInteractionEnabled(false);
    setBackgroundColor(kit::Color::black());
    m_videoView->setContentMode(kit::ContentMode::scaleAspectFill);
    addSubview(m_videoView);

    m_unavailableView->setBackgroundColor(kit::Color::rgb8(28, 28, 30));
    m_unavailableView->setHidden(true);
    m_titleLabel->setText(kit::tr("No camera"));
    m_titleLabel->setFont(kit::Font::system(20, kit::FontWeight::semibold));
    m_titleLabel->setTextColor(kit::Color::white());
    m_titleLabel->setTextAlignment(kit::TextAlignment::center);
    m_detailLabel->setFont(kit::Font::system(14));
    m_detailLabel->setTextColor(kit::Color::rgb8(174, 174, 178));
    m_detailLabel->setTextAlignment(kit::TextAlignment::center);
    m_detailLabel->setNumberOfLines(0);
    m_unavailableView->addSubview(m_titleLabel);
    m_unavailableView->addSubview(m_detailLabel);
    addSubview(m_unavailableView);

    m_flashView->setBackgroundColor(kit::Color::white());
    m_flashView->setAlpha(0);
    addSubview(m_flashView);
}

std::shared_ptr<PreviewView> PreviewView::create() {
    return std::make_shared<PreviewView>();
}

void PreviewView::showFrame(kit::Image frame) {
    // Frames are dropped rather than kept behind the panel, so the video view stays cleared until
    // a frame arrives after the camera is back.
    if (isShowingUnavailable())
        return;
    m_videoView->showFrame(std::move(frame));
}

void PreviewView::setMirrored(bool mirrored) {
    m_mirrored = mirrored;
    m_videoView->setTransform(mirrored ? kit::AffineTransform::scale(-1, 1)
                                       : kit::AffineTransform::identity());
}

const std::optional<kit::Image>& PreviewView::currentFrame() const {
    return m_videoView->videoFrame();
}

void PreviewView::setAvailability(const Availability& availability) {
    m_availability = availability;
    if (availability.available) {
        m_unavailableView->setHidden(true);
        return;
    }
    m_videoView->showFrame(std::nullopt);
    m_detailLabel->setText(availability.detail);
    m_unavailableView->setHidden(false);
}

void PreviewView::apply(PreviewChannel::Delivery delivery) {
    const auto& availability = delivery.availability;
    // Becoming available is applied first, so the frame in the same delivery is not dropped by
    // showFrame.
    if (availability && availability->available)
        setAvailability(*availability);
    if (delivery.frame)
        showFrame(std::move(*delivery.frame));
    // Becoming unavailable is applied last, so it clears whatever frame was just shown.
    if (availability && !availability->available)
        setAvailability(*availability);
}

bool PreviewView::isShowingUnavailable() const {
    return !m_unavailableView->isHidden();
}

std::string PreviewView::unavailableText() const {
    return m_titleLabel->text() + "\n" + m_detailLabel->text();
}

void PreviewView::flash() {
    // Set outside any animation so the layer turns white at once, before the fade starts from full
    // opacity.
    kit::View::performWithoutAnimation([this] { m_flashView->setAlpha(1); });
    // The block captures a shared pointer to the flash layer, not this.
    kit::View::animate(flashDuration, 0, [flash = m_flashView] { flash->setAlpha(0); });
}

void PreviewView::layoutSubviews() {
    kit::View::layoutSubviews();
    const kit::Rect b = bounds();
    m_videoView->setFrame(b);
    m_unavailableView->setFrame(b);
    m_flashView->setFrame(b);
    // The margin is an eighth of the width, capped at 24: a 160-wide view gets 20, a 400-wide view
    // gets 24.
    const double margin = std::min(24.0, b.width() / 8);
    // The title spans from 40 to 12 above the vertical centre; the detail starts 6 above it,
    // leaving a gap of 6 between them.
    m_titleLabel->setFrame({margin, b.height() / 2 - 40, b.width() - 2 * margin, 28});
    m_detailLabel->setFrame({margin, b.height() / 2 - 6, b.width() - 2 * margin, 90});
}

} // namespace camlib
