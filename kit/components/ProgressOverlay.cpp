#include "kit/components/ProgressOverlay.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/Timer.h"
#include "kit/ui/Window.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kit {

namespace {

constexpr int spinnerDots = 8;
constexpr double spinnerPeriod = 1.0;    // seconds per turn
constexpr double spinnerStep = 1.0 / 12; // seconds between redraws
constexpr double panelSide = 120;
constexpr double errorPanelWidth = 240;

} // namespace

ProgressOverlay::ProgressOverlay() {
    setBackgroundColor(Color::black().withAlpha(0.25));
}

ProgressOverlay::~ProgressOverlay() {
    stopSpinner();
}

std::shared_ptr<ProgressOverlay> ProgressOverlay::create() {
    return std::make_shared<ProgressOverlay>();
}

void ProgressOverlay::show(Window& window, Mode mode, std::string status) {
    m_mode = mode;
    m_status = std::move(status);
    // Added last, the overlay lies above every view of the window, presented screens included.
    window.addSubview(shared_from_this());
    setFrame(window.bounds());
    if (m_mode == Mode::progress)
        startSpinner();
    else
        stopSpinner();
    setNeedsDisplay();
}

void ProgressOverlay::dismiss() {
    stopSpinner();
    if (superview())
        removeFromSuperview();
}

void ProgressOverlay::layoutSubviews() {
    View::layoutSubviews();
    if (superview() && frame() != superview()->bounds())
        setFrame(superview()->bounds());
}

View* ProgressOverlay::hitTest(Point point) {
    // Every touch inside the window stops here, whatever lies beneath.
    if (isHidden() || !pointInside(point))
        return nullptr;
    return this;
}

Rect ProgressOverlay::panelRect() const {
    const Rect area = bounds();
    const double width =
        m_mode != Mode::progress ? std::min(errorPanelWidth, area.size.width - 32) : panelSide;
    const double height = panelSide;
    return {area.origin.x + (area.size.width - width) / 2,
            area.origin.y + (area.size.height - height) / 2, width, height};
}

void ProgressOverlay::draw(GraphicsContext& context, Rect) {
    const Rect panel = panelRect();
    context.addRoundedRect(panel, 14);
    context.setFillColor(Color::rgb8(40, 40, 42, 0.92));
    context.fillPath();

    const Point centre{panel.origin.x + panel.size.width / 2,
                       panel.origin.y + (m_mode != Mode::progress && !m_status.empty() ? 44 : 60)};
    if (m_mode == Mode::progress) {
        const double radius = 22;
        for (int i = 0; i < spinnerDots; ++i) {
            const double turn = static_cast<double>(i) / spinnerDots;
            const double angle = 2 * std::numbers::pi * (turn + m_phase);
            // The leading dot is brightest; the ones behind it fade.
            const double fade = 1.0 - static_cast<double>(i) / spinnerDots;
            const Point dot{centre.x + radius * std::cos(angle),
                            centre.y + radius * std::sin(angle)};
            context.addEllipse({dot.x - 4, dot.y - 4, 8, 8});
            context.setFillColor(Color::white().withAlpha(0.2 + 0.8 * fade));
            context.fillPath();
        }
        return;
    }

    // A ring with a cross for an error, with a tick for a success.
    const double r = 22;
    context.setStrokeColor(Color::white());
    context.setLineWidth(3);
    context.addEllipse({centre.x - r, centre.y - r, 2 * r, 2 * r});
    context.strokePath();
    const double arm = 9;
    if (m_mode == Mode::success) {
        context.moveTo({centre.x - arm, centre.y + 1});
        context.lineTo({centre.x - 2, centre.y + arm - 1});
        context.lineTo({centre.x + arm + 1, centre.y - arm + 2});
    } else {
        context.moveTo({centre.x - arm, centre.y - arm});
        context.lineTo({centre.x + arm, centre.y + arm});
        context.moveTo({centre.x + arm, centre.y - arm});
        context.lineTo({centre.x - arm, centre.y + arm});
    }
    context.strokePath();
    if (!m_status.empty()) {
        const Rect text{panel.origin.x + 10, centre.y + r + 6, panel.size.width - 20,
                        panel.origin.y + panel.size.height - (centre.y + r + 6) - 6};
        context.drawText(m_status, text, Font::system(13), Color::white(), TextAlignment::center,
                         2);
    }
}

void ProgressOverlay::startSpinner() {
    if (m_spinnerTimer && m_spinnerTimer->isValid())
        return;
    std::weak_ptr<View> weak = weak_from_this();
    m_spinnerTimer = Timer::scheduled(spinnerStep, true, [weak](Timer&) {
        auto self = std::static_pointer_cast<ProgressOverlay>(weak.lock());
        if (!self)
            return;
        self->m_phase = std::fmod(self->m_phase + spinnerStep / spinnerPeriod, 1.0);
        self->setNeedsDisplay();
    });
}

void ProgressOverlay::stopSpinner() {
    if (m_spinnerTimer)
        m_spinnerTimer->invalidate();
    m_spinnerTimer.reset();
}

} // namespace kit
