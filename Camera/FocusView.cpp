#include "Camera/FocusView.h"

#include "kit/ui/GraphicsContext.h"

namespace prisel {

namespace {
constexpr double side = 75;
constexpr double tickLength = 8;
constexpr double popScale = 1.5;
constexpr double animationDuration = 0.2;
} // namespace

FocusView::FocusView() : kit::View(kit::Rect()) {
    setupFocus();
}

void FocusView::setupFocus() {
    m_lineColor = kit::Color::white();
    setFrame(kit::Rect(frame().origin, {side, side}));
    setBackgroundColor(kit::Color::clear());
    setUserInteractionEnabled(false);
    // The border colour is left to animateFocus, which sets it whenever the view shows.
    layer().setBorderWidth(1);
    layer().setCornerRadius(4);
    setAlpha(0);
}

void FocusView::draw(kit::GraphicsContext& context, kit::Rect) {
    // Measured on the frame, which equals the bounds whenever the model transform is the
    // identity: animateFocus restores it in the same call that scales the view.
    const double w = frame().width(), h = frame().height();
    context.moveTo({w / 2, 0});
    context.lineTo({w / 2, tickLength});
    context.moveTo({w / 2, h});
    context.lineTo({w / 2, h - tickLength});
    context.moveTo({0, h / 2});
    context.lineTo({tickLength, h / 2});
    context.moveTo({w, h / 2});
    context.lineTo({w - tickLength, h / 2});
    context.setLineWidth(1);
    context.setStrokeColor(m_lineColor);
    context.strokePath();
}

void FocusView::animateFocus(double hideDelay) {
    m_lineColor = kit::Color::white();
    layer().setBorderColor(m_lineColor);
    layer().setNeedsDisplay();
    setNeedsDisplay();

    kit::View::performWithoutAnimation([&] {
        setAlpha(0);
        setTransform(kit::AffineTransform::scale(popScale, popScale));
    });
    std::weak_ptr<kit::View> weak = weak_from_this();
    kit::View::animate(animationDuration, 0, [weak] {
        if (auto view = weak.lock()) {
            view->setAlpha(1);
            view->setTransform(kit::AffineTransform::identity());
        }
    });
    kit::View::animate(animationDuration, hideDelay, [weak] {
        if (auto view = weak.lock())
            view->setAlpha(0);
    });
}

} // namespace prisel
