#pragma once

#include "camera-library/Lens.h"
#include "kit/core/Geometry.h"
#include "kit/core/Result.h"
#include "kit/image/Image.h"
#include "kit/image/PixelBuffer.h"

#include <cstdint>
#include <optional>

namespace camlib {

// A drawn landscape: a still backdrop with detail and colour, and subjects whose places depend
// on time alone. It serves the built-in scene camera (a back and a front view whose subjects
// move at different speeds) and the catalogue's canned pictures (seven scenes with one subject
// each, shown at three instants).
//
// Scenes are drawn in world units, a 1200 x 1600 rectangle with its origin at the top left; a
// viewport picks the part of the world that fills a picture. Drawing the backdrop is slow (it
// has thousands of strokes), so callers draw it once per viewport and size and then lay only
// the subjects over it for each frame. Pure values; every function may run on any thread.
class Scene {
  public:
    static constexpr double worldWidth = 1200;
    static constexpr double worldHeight = 1600;
    static constexpr int catalogueCount = 7;

    // The catalogue's scene `index`, 0...6; any other index is a defect.
    [[nodiscard]] static Scene catalogue(int index);
    // The scene camera's two views, which differ in backdrop and subjects.
    [[nodiscard]] static Scene backCamera();
    [[nodiscard]] static Scene frontCamera();

    [[nodiscard]] static kit::Rect world() { return {0, 0, worldWidth, worldHeight}; }
    // The part of the world `lens` sees (ultra-wide: all of it; wide: the middle two thirds of
    // each side; telephoto: the middle half of wide's), trimmed about its centre to the shape of
    // a `size` picture. An empty size gives the untrimmed field.
    [[nodiscard]] static kit::Rect viewport(Lens lens, kit::PixelSize size);

    // The still parts of the world's `viewport` drawn over a picture of `size` pixels, scale 1.
    // Fails for an empty size or viewport, or a size over the image limits.
    [[nodiscard]] kit::Result<kit::Image> renderBackdrop(kit::PixelSize size,
                                                         kit::Rect viewport) const;

    // `backdrop` (made by renderBackdrop for the same viewport) with the subjects laid over it
    // as they stand at `seconds`; an `exposure` above 1 brightens the whole picture by that
    // factor. Equal arguments give equal pixels. A catalogue scene shows its three instants at
    // seconds 0, 1 and 2 (rounded, and held before and after).
    [[nodiscard]] kit::Result<kit::Image> renderFrame(const kit::Image& backdrop,
                                                      kit::Rect viewport, double seconds,
                                                      double exposure = 1) const;
    // The same drawn into `buffer` when it has the backdrop's size (one made ready
    // beforehand spares the frame the first touch of fresh memory), else into a new one.
    [[nodiscard]] kit::Result<kit::Image> renderFrame(const kit::Image& backdrop,
                                                      kit::Rect viewport, double seconds,
                                                      double exposure,
                                                      std::optional<kit::PixelBuffer> buffer) const;

    friend bool operator==(const Scene&, const Scene&) = default;

  private:
    enum class Cast : std::uint8_t { catalogue, back, front };
    Scene(int style, Cast cast) : m_style(style), m_cast(cast) {}

    int m_style;
    Cast m_cast;
};

} // namespace camlib
