#pragma once

#include "kit/components/CropBox.h"
#include "kit/image/Image.h"
#include "kit/ui/View.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kit {

// Shows a picture turned by whole quarters, fitted into the view, with a crop box over it
// that the user moves by dragging inside it and resizes by dragging its corner handles. The
// box is the caller's (shared), kept in the turned picture's pixels; the picture shown may be
// a smaller copy of the one the box measures.
//
// Each corner's handle takes presses over at least `handleSide` points square whatever the
// box's size: over the corner while the box is large, pushed outwards as it gets small, so the
// middle of the box is always left for moving it. The picture zooms in (never below fitting
// the view) by a pinch of two fingers, by the wheel with Control held, or by zoomBy(); while
// zoomed, a drag outside the box or a plain wheel turn moves the picture. Main thread only.
class CropBoxView final : public View {
  public:
    // The smallest side of a handle's touch area, in points.
    static constexpr double handleSide = 48;

    CropBoxView(std::shared_ptr<CropBox> box, Image picture);

    // The picture upright (before the quarter turns) and how many quarters it is turned
    // clockwise (0...3).
    void setPicture(Image picture);
    void setQuarterTurns(int turns);
    // Runs after every change a drag or a key made to the box.
    void setOnChange(std::function<void()> onChange) { m_onChange = std::move(onChange); }

    // Where the turned picture and the box lie, in the view's bounds.
    [[nodiscard]] Rect pictureFrame() const;
    [[nodiscard]] Rect boxFrame() const;
    // Where a press takes the corner's handle, in the view's bounds.
    [[nodiscard]] Rect handleFrame(CropBox::Corner corner) const;

    // How far the picture is zoomed: 1 fits it in the view; at most maximumZoom().
    [[nodiscard]] double zoom() const { return m_zoom; }
    [[nodiscard]] double maximumZoom() const;
    // Zooms by `factor`, keeping the picture still under `anchor` (in bounds; the box's centre
    // when none), then moves the picture as little as needed to show the whole box.
    void zoomBy(double factor, std::optional<Point> anchor = std::nullopt);
    // Moves the box by the distance given in points on screen, stopping at the picture's edges,
    // and keeps it in sight.
    void moveBoxBy(double dx, double dy);

    void draw(GraphicsContext& context, Rect rect) override;
    void touchesBegan(const Touch& touch) override;
    void touchesMoved(const Touch& touch) override;
    void touchesEnded(const Touch& touch) override;
    void touchesCancelled(const Touch& touch) override;
    bool scrollWheel(const ScrollEvent& event) override;

  private:
    enum class Drag { none, move, corner, pan, pinch };
    [[nodiscard]] Rect fitFrame() const;
    [[nodiscard]] Rect area() const;
    [[nodiscard]] double pixelsPerPoint() const;
    // Moves the picture on screen by the distance in points (while zoomed in).
    void panBy(double dx, double dy);
    // Puts the picture point at the area's centre back where the picture covers the area.
    void settleFocus();
    void revealBox();
    void endTouch(const Touch& touch);

    std::shared_ptr<CropBox> m_box;
    Image m_picture;
    int m_quarterTurns = 0;
    std::function<void()> m_onChange;
    Drag m_drag = Drag::none;
    CropBox::Corner m_corner = CropBox::Corner::topLeft;
    int m_dragTouch = 0;
    Point m_lastLocation;
    // The fingers down on the view, by touch id, for a pinch.
    std::map<int, Point> m_touches;
    double m_zoom = 1;
    // The picture point (in the box's pixels) shown at the middle of the area.
    Point m_focus;
};

} // namespace kit
