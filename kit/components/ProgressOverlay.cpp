#include "kit/components/ProgressOverlay.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/TextMeasure.h"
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
// A message's mark sits this far below the panel's top; its text starts below the mark.
constexpr double markCentre = 44;
constexpr double markRadius = 22;
constexpr double textTop = markCentre + markRadius + 6;
constexpr double textMargin = 10;
constexpr double textFontSize = 13;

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
    const bool message = m_mode != Mode::progress;
    const double width = message ? std::min(errorPanelWidth, area.size.width - 32) : panelSide;
    double height = panelSide;
    // A message's whole text shows, wrapped, however long the path in it: the panel grows to
    // fit it, as far as the window allows.
    if (message && !m_status.empty()) {
        const Size text = measureText(m_status, Font::system(textFontSize),
                                      std::max(1.0, width - 2 * textMargin), 0);
        height = std::clamp(textTop + text.height + textMargin, panelSide,
                            std::max(panelSide, area.size.height - 32));
    }
    return {area.origin.x + (area.size.width - width) / 2,
            area.origin.y + (area.size.height - height) / 2, width, height};
}

void ProgressOverlay::draw(GraphicsContext& context, Rect) {
    const Rect panel = panelRect();
    context.addRoundedRect(panel, 14);
    context.setFillColor(Color::rgb8(40, 40, 42, 0.92));
    context.fillPath();

    const Point centre{panel.origin.x + panel.size.width / 2,
                       panel.origin.y +
                           (m_mode != Mode::progress && !m_status.empty() ? markCentre : 60)};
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
    const double r = markRadius;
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
        const Rect text{panel.origin.x + textMargin, panel.origin.y + textTop,
                        panel.size.width - 2 * textMargin,
                        panel.size.height - textTop - textMargin};
        // Past the window's height, the text ends in an ellipsis rather than spilling over;
        // messages put what matters first.
        const Font font = Font::system(textFontSize);
        int maxLines = 0;
        if (measureText(m_status, font, text.size.width, 0).height > text.size.height + 0.5) {
            const double lineHeight = std::max(1.0, measureText("Ag", font).height);
            maxLines = std::max(1, static_cast<int>(text.size.height / lineHeight));
        }
        context.drawText(m_status, text, font, Color::white(), TextAlignment::center, maxLines);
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
