#include "kit/components/CropBoxView.h"

#include "kit/ui/GraphicsContext.h"
#include "kit/ui/ScrollEvent.h"
#include "kit/ui/Touch.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kit {

namespace {

// Room left around the picture so that the corners stay easy to grab.
constexpr double margin = 24;
// The drawn mark of a handle; its touch area is larger (handleSide).
constexpr double handleMark = 8;
// The closest zoom shows a picture pixel this many points wide.
constexpr double closestPointsPerPixel = 4;
// A wheel notch (40 points) zooms by this factor while Control is held.
constexpr double zoomPerNotch = 1.25;
constexpr double pointsPerNotch = 40;

double distance(Point a, Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

} // namespace

CropBoxView::CropBoxView(std::shared_ptr<CropBox> box, Image picture)
    : m_box(std::move(box)), m_picture(std::move(picture)) {}

void CropBoxView::setPicture(Image picture) {
    m_picture = std::move(picture);
    setNeedsDisplay();
}

void CropBoxView::setQuarterTurns(int turns) {
    m_quarterTurns = ((turns % 4) + 4) % 4;
    // The picture changed shape: start again from the whole of it.
    m_zoom = 1;
    setNeedsDisplay();
}

Rect CropBoxView::area() const {
    return bounds().insetBy(margin, margin);
}

Rect CropBoxView::fitFrame() const {
    const Size extent = m_box->extent();
    const Rect a = area();
    if (extent.isEmpty() || a.isEmpty())
        return {};
    const double fit = std::min(a.width() / extent.width, a.height() / extent.height);
    const double w = extent.width * fit, h = extent.height * fit;
    return {a.midX() - w / 2, a.midY() - h / 2, w, h};
}

Rect CropBoxView::pictureFrame() const {
    const Rect fit = fitFrame();
    if (fit.isEmpty() || m_zoom <= 1)
        return fit;
    const Size extent = m_box->extent();
    const Rect a = area();
    const double scale = fit.width() / extent.width * m_zoom;
    const double w = extent.width * scale, h = extent.height * scale;
    // A side larger than the area covers it; a smaller one stays centred.
    const auto place = [](double focus, double mid, double size, double lo, double hi) {
        if (size <= hi - lo)
            return mid - size / 2;
        return std::clamp(mid - focus, hi - size, lo);
    };
    return {place(m_focus.x * scale, a.midX(), w, a.minX(), a.maxX()),
            place(m_focus.y * scale, a.midY(), h, a.minY(), a.maxY()), w, h};
}

double CropBoxView::pixelsPerPoint() const {
    const Rect frame = pictureFrame();
    return frame.isEmpty() ? 0 : m_box->extent().width / frame.width();
}

double CropBoxView::maximumZoom() const {
    const Rect fit = fitFrame();
    if (fit.isEmpty())
        return 1;
    const double fitPixelsPerPoint = m_box->extent().width / fit.width();
    return std::max(1.0, closestPointsPerPixel * fitPixelsPerPoint);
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

Rect CropBoxView::handleFrame(CropBox::Corner corner) const {
    const Rect box = boxFrame();
    if (box.isEmpty())
        return {};
    // How far the touch area reaches into the box: half of it on a large box, less as the box
    // shrinks, so that at least a handle's side (or the whole of a smaller box) stays between
    // the handles for moving the box.
    const auto inward = [](double side) {
        return std::clamp((side - handleSide) / 2, 0.0, handleSide / 2);
    };
    const double inX = inward(box.width()), inY = inward(box.height());
    const bool left = corner == CropBox::Corner::topLeft || corner == CropBox::Corner::bottomLeft;
    const bool top = corner == CropBox::Corner::topLeft || corner == CropBox::Corner::topRight;
    const double x = left ? box.minX() - (handleSide - inX) : box.maxX() - inX;
    const double y = top ? box.minY() - (handleSide - inY) : box.maxY() - inY;
    return {x, y, handleSide, handleSide};
}

void CropBoxView::settleFocus() {
    // Reading the frame back clamps the focus to what the frame can show.
    const Rect frame = pictureFrame();
    const double ppp = pixelsPerPoint();
    if (ppp <= 0)
        return;
    const Rect a = area();
    m_focus = {(a.midX() - frame.minX()) * ppp, (a.midY() - frame.minY()) * ppp};
}

void CropBoxView::zoomBy(double factor, std::optional<Point> anchor) {
    const Rect before = pictureFrame();
    if (before.isEmpty() || !(factor > 0) || !std::isfinite(factor))
        return;
    const Point at = anchor.value_or(boxFrame().center());
    const double ppp = pixelsPerPoint();
    const Point under{(at.x - before.minX()) * ppp, (at.y - before.minY()) * ppp};
    const double zoom = std::clamp(m_zoom * factor, 1.0, maximumZoom());
    if (zoom == m_zoom)
        return;
    m_zoom = zoom;
    // Keep the picture point under the anchor where it was.
    const double scale = fitFrame().width() / m_box->extent().width * m_zoom;
    const Rect a = area();
    m_focus = {under.x + (a.midX() - at.x) / scale, under.y + (a.midY() - at.y) / scale};
    settleFocus();
    if (!anchor)
        revealBox();
    setNeedsDisplay();
}

void CropBoxView::panBy(double dx, double dy) {
    const double ppp = pixelsPerPoint();
    if (m_zoom <= 1 || ppp <= 0)
        return;
    m_focus = {m_focus.x - dx * ppp, m_focus.y - dy * ppp};
    settleFocus();
    setNeedsDisplay();
}

void CropBoxView::revealBox() {
    if (m_zoom <= 1)
        return;
    const Rect box = boxFrame();
    const Rect a = area();
    const auto shift = [](double lo, double hi, double areaLo, double areaHi) {
        if (hi - lo > areaHi - areaLo)
            return (areaLo + areaHi) / 2 - (lo + hi) / 2;
        if (lo < areaLo)
            return areaLo - lo;
        if (hi > areaHi)
            return areaHi - hi;
        return 0.0;
    };
    panBy(shift(box.minX(), box.maxX(), a.minX(), a.maxX()),
          shift(box.minY(), box.maxY(), a.minY(), a.maxY()));
}

void CropBoxView::moveBoxBy(double dx, double dy) {
    const double ppp = pixelsPerPoint();
    if (ppp <= 0)
        return;
    m_box->move(dx * ppp, dy * ppp);
    revealBox();
    setNeedsDisplay();
    if (m_onChange)
        m_onChange();
}

void CropBoxView::draw(GraphicsContext& context, Rect) {
    const Rect frame = pictureFrame();
    if (frame.isEmpty() || m_picture.isEmpty())
        return;
    // A zoomed picture reaches past the view's edges.
    GraphicsContext::Saved clipped(context);
    context.clip(bounds());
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
    // Each mark sits on its corner, or just outside it once the handle's touch area has moved
    // out of a small box.
    context.setFillColor(Color::white());
    for (const auto corner : {CropBox::Corner::topLeft, CropBox::Corner::topRight,
                              CropBox::Corner::bottomLeft, CropBox::Corner::bottomRight}) {
        const Rect zone = handleFrame(corner);
        const bool left =
            corner == CropBox::Corner::topLeft || corner == CropBox::Corner::bottomLeft;
        const bool top = corner == CropBox::Corner::topLeft || corner == CropBox::Corner::topRight;
        const double cornerX = left ? box.minX() : box.maxX();
        const double cornerY = top ? box.minY() : box.maxY();
        // The part of the touch area inside the box, on each axis.
        const double inX = left ? zone.maxX() - cornerX : cornerX - zone.minX();
        const double inY = top ? zone.maxY() - cornerY : cornerY - zone.minY();
        const double outX = std::max(0.0, handleMark / 2 - inX);
        const double outY = std::max(0.0, handleMark / 2 - inY);
        const double cx = cornerX + (left ? -outX : outX);
        const double cy = cornerY + (top ? -outY : outY);
        context.fillRect(Rect(cx - handleMark / 2, cy - handleMark / 2, handleMark, handleMark));
    }
}

void CropBoxView::touchesBegan(const Touch& touch) {
    const Point p = touch.location(this);
    m_touches[touch.id] = p;
    if (m_touches.size() == 2) {
        // A second finger turns whatever the first one did into a pinch.
        m_drag = Drag::pinch;
        return;
    }
    if (m_touches.size() > 2)
        return;
    m_dragTouch = touch.id;
    m_lastLocation = p;
    m_drag = Drag::none;
    const Rect box = boxFrame();
    if (box.isEmpty())
        return;
    for (const auto corner : {CropBox::Corner::topLeft, CropBox::Corner::topRight,
                              CropBox::Corner::bottomLeft, CropBox::Corner::bottomRight}) {
        if (handleFrame(corner).contains(p)) {
            m_drag = Drag::corner;
            m_corner = corner;
            return;
        }
    }
    if (box.contains(p))
        m_drag = Drag::move;
    else if (m_zoom > 1)
        m_drag = Drag::pan;
}

void CropBoxView::touchesMoved(const Touch& touch) {
    const Point p = touch.location(this);
    const auto it = m_touches.find(touch.id);
    if (it == m_touches.end())
        return;
    if (m_drag == Drag::pinch) {
        if (m_touches.size() != 2)
            return;
        const Point before[2] = {m_touches.begin()->second, std::next(m_touches.begin())->second};
        it->second = p;
        const Point after[2] = {m_touches.begin()->second, std::next(m_touches.begin())->second};
        const Point midBefore{(before[0].x + before[1].x) / 2, (before[0].y + before[1].y) / 2};
        const Point midAfter{(after[0].x + after[1].x) / 2, (after[0].y + after[1].y) / 2};
        const double spreadBefore = distance(before[0], before[1]);
        const double spreadAfter = distance(after[0], after[1]);
        if (spreadBefore > 1 && spreadAfter > 1)
            zoomBy(spreadAfter / spreadBefore, midBefore);
        panBy(midAfter.x - midBefore.x, midAfter.y - midBefore.y);
        return;
    }
    it->second = p;
    if (touch.id != m_dragTouch)
        return;
    const double ppp = pixelsPerPoint();
    const double dxPoints = p.x - m_lastLocation.x, dyPoints = p.y - m_lastLocation.y;
    m_lastLocation = p;
    if (m_drag == Drag::none || ppp <= 0)
        return;
    if (m_drag == Drag::pan) {
        panBy(dxPoints, dyPoints);
        return;
    }
    if (m_drag == Drag::move)
        m_box->move(dxPoints * ppp, dyPoints * ppp);
    else
        m_box->dragCorner(m_corner, dxPoints * ppp, dyPoints * ppp);
    setNeedsDisplay();
    if (m_onChange)
        m_onChange();
}

void CropBoxView::endTouch(const Touch& touch) {
    m_touches.erase(touch.id);
    // After a pinch, the finger left behind does nothing until it is lifted too.
    if (m_touches.empty() || (m_drag != Drag::pinch && touch.id == m_dragTouch))
        m_drag = Drag::none;
}

void CropBoxView::touchesEnded(const Touch& touch) {
    endTouch(touch);
}

void CropBoxView::touchesCancelled(const Touch& touch) {
    endTouch(touch);
}

bool CropBoxView::scrollWheel(const ScrollEvent& event) {
    if (event.control) {
        // A wheel turned away from the user (towards the start) zooms in.
        zoomBy(std::pow(zoomPerNotch, -event.delta.y / pointsPerNotch),
               convertPointFrom(event.locationInWindow, nullptr));
        return true;
    }
    if (m_zoom <= 1)
        return false;
    panBy(-event.delta.x, -event.delta.y);
    return true;
}

} // namespace kit
