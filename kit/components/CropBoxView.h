#pragma once

#include "kit/components/CropBox.h"
#include "kit/image/Image.h"
#include "kit/ui/View.h"

#include <functional>
#include <memory>
#include <optional>

namespace kit {

// Shows a picture turned by whole quarters, fitted into the view, with a crop box over it
// that the user moves by dragging inside it and resizes by dragging its corners. The box is
// the caller's (shared), kept in the turned picture's pixels; the picture shown may be a
// smaller copy of the one the box measures. Main thread only.
class CropBoxView final : public View {
  public:
    CropBoxView(std::shared_ptr<CropBox> box, Image picture);

    // The picture upright (before the quarter turns) and how many quarters it is turned
    // clockwise (0...3).
    void setPicture(Image picture);
    void setQuarterTurns(int turns);
    // Runs after every change a drag made to the box.
    void setOnChange(std::function<void()> onChange) { m_onChange = std::move(onChange); }

    // Where the turned picture and the box lie, in the view's bounds.
    [[nodiscard]] Rect pictureFrame() const;
    [[nodiscard]] Rect boxFrame() const;

    void draw(GraphicsContext& context, Rect rect) override;
    void touchesBegan(const Touch& touch) override;
    void touchesMoved(const Touch& touch) override;
    void touchesEnded(const Touch& touch) override;
    void touchesCancelled(const Touch& touch) override;

  private:
    enum class Drag { none, move, corner };
    [[nodiscard]] double pixelsPerPoint() const;

    std::shared_ptr<CropBox> m_box;
    Image m_picture;
    int m_quarterTurns = 0;
    std::function<void()> m_onChange;
    Drag m_drag = Drag::none;
    CropBox::Corner m_corner = CropBox::Corner::topLeft;
    Point m_lastLocation;
};

} // namespace kit
