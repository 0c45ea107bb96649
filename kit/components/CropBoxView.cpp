#include "kit/components/CropBoxView.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/Touch.h"

#include <cmath>
#include <numbers>

namespace kit {

namespace {

// Room left around the picture so that the corners stay easy to grab.
constexpr double margin = 24;
// How far from a corner a press still takes that corner.
constexpr double cornerReach = 28;

} // namespace

CropBoxView::CropBoxView(std::shared_ptr<CropBox> box, Image picture)
    : m_box(std::move(box)), m_picture(std::move(picture)) {}

void CropBoxView::setPicture(Image picture) {
    m_picture = std::move(picture);
    setNeedsDisplay();
}

void CropBoxView::setQuarterTurns(int turns) {
    m_quarterTurns = ((turns % 4) + 4) % 4;
    setNeedsDisplay();
}

Rect CropBoxView::pictureFrame() const {
    const Size extent = m_box->extent();
    const Rect area = bounds().insetBy(margin, margin);
    if (extent.isEmpty() || area.isEmpty())
        return {};
    const double fit = std::min(area.width() / extent.width, area.height() / extent.height);
    const double w = extent.width * fit, h = extent.height * fit;
    return {area.midX() - w / 2, area.midY() - h / 2, w, h};
}

double CropBoxView::pixelsPerPoint() const {
    const Rect frame = pictureFrame();
    return frame.isEmpty() ? 0 : m_box->extent().width / frame.width();
}

Rect CropBoxView::boxFrame() const {
    const Rect frame = pictureFrame();
    const double ppp = pixelsPerPoint();
    if (ppp <= 0)
        return {};
    const Rect box = m_box->rect();
    return {frame.minX() + box.minX() / ppp, frame.minY() + box.minY() / ppp, box.width() / ppp,
            box.height() / ppp};
}

void CropBoxView::draw(GraphicsContext& context, Rect) {
    const Rect frame = pictureFrame();
    if (frame.isEmpty() || m_picture.isEmpty())
        return;
    {
        GraphicsContext::Saved saved(context);
        context.translate(frame.midX(), frame.midY());
        context.concatenate(AffineTransform::rotation(m_quarterTurns * std::numbers::pi / 2));
        const bool odd = m_quarterTurns % 2 == 1;
        const double w = odd ? frame.height() : frame.width();
        const double h = odd ? frame.width() : frame.height();
        context.drawImage(m_picture, Rect(-w / 2, -h / 2, w, h));
    }
    // Dim what the crop leaves out, then outline the box and mark its corners.
    const Rect box = boxFrame();
    context.setFillColor(Color::black().withAlpha(0.55));
    context.fillRect(Rect(frame.minX(), frame.minY(), frame.width(), box.minY() - frame.minY()));
    context.fillRect(Rect(frame.minX(), box.maxY(), frame.width(), frame.maxY() - box.maxY()));
    context.fillRect(Rect(frame.minX(), box.minY(), box.minX() - frame.minX(), box.height()));
    context.fillRect(Rect(box.maxX(), box.minY(), frame.maxX() - box.maxX(), box.height()));
    context.setStrokeColor(Color::white());
    context.setLineWidth(1);
    context.addRect(box);
    context.strokePath();
    constexpr double handle = 6;
    context.setFillColor(Color::white());
    for (const Point corner : {Point{box.minX(), box.minY()}, Point{box.maxX(), box.minY()},
                               Point{box.minX(), box.maxY()}, Point{box.maxX(), box.maxY()}})
        context.fillRect(Rect(corner.x - handle / 2, corner.y - handle / 2, handle, handle));
}

void CropBoxView::touchesBegan(const Touch& touch) {
    const Point p = touch.location(this);
    m_lastLocation = p;
    m_drag = Drag::none;
    const Rect box = boxFrame();
    if (box.isEmpty())
        return;
    struct Candidate {
        CropBox::Corner corner;
        Point at;
    };
    const Candidate corners[] = {
        {CropBox::Corner::topLeft, {box.minX(), box.minY()}},
        {CropBox::Corner::topRight, {box.maxX(), box.minY()}},
        {CropBox::Corner::bottomLeft, {box.minX(), box.maxY()}},
        {CropBox::Corner::bottomRight, {box.maxX(), box.maxY()}},
    };
    double nearest = cornerReach;
    for (const auto& c : corners) {
        const double d = std::hypot(p.x - c.at.x, p.y - c.at.y);
        if (d <= nearest) {
            nearest = d;
            m_drag = Drag::corner;
            m_corner = c.corner;
        }
    }
    if (m_drag == Drag::none && box.contains(p))
        m_drag = Drag::move;
}

void CropBoxView::touchesMoved(const Touch& touch) {
    const Point p = touch.location(this);
    const double ppp = pixelsPerPoint();
    const double dx = (p.x - m_lastLocation.x) * ppp, dy = (p.y - m_lastLocation.y) * ppp;
    m_lastLocation = p;
    if (m_drag == Drag::none || ppp <= 0)
        return;
    if (m_drag == Drag::move)
        m_box->move(dx, dy);
    else
        m_box->dragCorner(m_corner, dx, dy);
    setNeedsDisplay();
    if (m_onChange)
        m_onChange();
}

void CropBoxView::touchesEnded(const Touch&) {
    m_drag = Drag::none;
}

void CropBoxView::touchesCancelled(const Touch&) {
    m_drag = Drag::none;
}

} // namespace kit
