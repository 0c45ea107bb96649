#pragma once

#include "kit/core/Geometry.h"
#include "kit/core/Result.h"
#include "kit/image/BlendMode.h"
#include "kit/image/Image.h"

#include <memory>

namespace kit {

// An off-screen bitmap to draw images into, then take as an Image. Coordinates are points
// with the origin at the top left; the bitmap has `scale` pixels per point. A context belongs
// to one thread at a time.
//
// Draws that need no resampling (the image upright, its pixels landing one to one on whole
// pixels of the context, alpha 1) are blended by hand instead of by the general backend, with
// the same results. Those that cover the whole context are not even run at once: they wait,
// and all of them run in one pass over memory when the image is taken or before the next draw
// that must take the general route. A large pass is split in row bands over the global queue.
// What a new bitmap holds before anything is drawn.
enum class Backdrop { transparent, opaqueBlack };

class BitmapContext {
  public:
    // `backendOnly` sends every draw through the general backend; it exists to check the hand
    // blending against it.
    enum class Drawing { fastest, backendOnly };

    // A context of `size` points at `scale`, starting as `backdrop`.
    // Its pixel size is the point size times the scale, rounded up. Fails for an empty size, a
    // scale that is not positive, a bitmap over the image pixel limits, or lack of memory.
    [[nodiscard]] static Result<BitmapContext> create(Size size, Backdrop backdrop, double scale,
                                                      Drawing drawing = Drawing::fastest);

    BitmapContext(BitmapContext&&) noexcept;
    BitmapContext& operator=(BitmapContext&&) noexcept;
    ~BitmapContext();

    [[nodiscard]] Size size() const;
    [[nodiscard]] double scale() const;
    [[nodiscard]] PixelSize pixelSize() const;
    [[nodiscard]] bool isOpaque() const;

    // Draws `image`, upright (its orientation applied), stretched into `rect` (points) with a
    // good filter, blended with `mode` after its alpha is multiplied by `alpha` (clamped to
    // 0...1). Empty images, empty or non-finite rectangles and alpha 0 draw nothing. The image
    // is kept alive until it has been drawn, so the caller may drop it at once.
    void draw(const Image& image, const Rect& rect, BlendMode mode = BlendMode::normal,
              double alpha = 1.0);

    // A new image of what has been drawn so far, at the context's scale, orientation up.
    // Later draws do not change it; the context goes on. Taking it twice without a draw in
    // between gives the same pixels without a copy. Fails once the backend has failed (for
    // example on an image too large for it), and from then on.
    [[nodiscard]] Result<Image> image();

  private:
    struct State;
    explicit BitmapContext(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace kit
