#pragma once

#include "kit/core/Geometry.h"

#include <optional>

namespace kit {

// The crop rectangle over a picture, in the picture's pixels, with the rules that keep it
// sound: it always lies inside the picture, never gets smaller than a minimum side, and keeps
// its aspect ratio (width over height) while one is locked. Plain value; no threads.
class CropBox {
  public:
    enum class Corner { topLeft, topRight, bottomLeft, bottomRight };

    CropBox() = default;
    // A box covering the whole picture of `extent` pixels, not locked.
    explicit CropBox(Size extent);

    // A ratio (width over height) when both sides are positive and finite, else none: a
    // zero, negative or non-finite side means "no ratio".
    [[nodiscard]] static std::optional<double> ratioOf(Size size);

    [[nodiscard]] Size extent() const { return m_extent; }
    [[nodiscard]] Rect rect() const { return m_rect; }
    [[nodiscard]] std::optional<double> lockedRatio() const { return m_ratio; }
    // The smallest width and height a drag can leave (one pixel for tiny pictures).
    [[nodiscard]] double minimumSide() const;

    // Locks the ratio (none frees the box) and makes the box the largest one of that ratio,
    // centred in the picture (the whole picture when free). A ratio that is not positive and
    // finite frees the box.
    void lockRatio(std::optional<double> ratio);
    // Frees the box and leaves it where it is.
    void releaseRatio() { m_ratio.reset(); }
    // Sets the box, moved and shrunk to fit inside the picture; a locked ratio is kept by
    // shrinking the longer side about the rectangle's centre.
    void setRect(Rect rect);

    // Moves the box by the offset, stopping at the picture's edges.
    void move(double dx, double dy);
    // Moves one corner by the offset while the opposite corner stays put; the box keeps its
    // locked ratio, its minimum side and stays inside the picture.
    void dragCorner(Corner corner, double dx, double dy);

    // The picture turned a quarter clockwise (or counter-clockwise): the extent swaps and the
    // box turns with the picture, so it covers the same pixels. A locked ratio turns too.
    void rotateQuarter(bool clockwise);

    // `rect` in a picture of `extent`, as it lies after the picture is turned by
    // `quarterTurnsClockwise` quarters (any integer; negative turns counter-clockwise).
    [[nodiscard]] static Rect rotatedRect(Rect rect, Size extent, int quarterTurnsClockwise);

  private:
    void clampInside();

    Size m_extent;
    Rect m_rect;
    std::optional<double> m_ratio;
};

} // namespace kit
