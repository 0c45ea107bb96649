#pragma once

#include "kit/image/Image.h"
#include "kit/ui/ContentMode.h"
#include "kit/ui/View.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace kit {

// A live picture (a camera's preview) shown as a video layer of its own. A backend that
// composes layers leaves the view's area open in the interface it draws and shows the frame
// beneath it, so a new frame costs one upload and one composition, not a redraw of the
// interface; views above it (a tint, a grid, a translucent overlay) are composed over the
// frame with their alpha. Where the view cannot be a layer (rotated, flipped upside down,
// inside a translucent group or a rounded clip) it is drawn into the interface as an image
// view would draw it. Starts without user interaction. Main thread only.
class VideoView final : public View {
  public:
    explicit VideoView(Rect frame = {});
    [[nodiscard]] static std::shared_ptr<VideoView> create(Rect frame = {});

    // Shows `frame` (upright, opaque pixels) from the next composition on; none shows nothing.
    // A frame of the same pixel size as the last one asks only for a new composition.
    void showFrame(std::optional<Image> frame);
    [[nodiscard]] const std::optional<Image>& videoFrame() const { return m_frame; }
    // Moves with every frame shown, so a backend uploads each frame once.
    [[nodiscard]] std::uint64_t frameGeneration() const { return m_frameGeneration; }

    [[nodiscard]] ContentMode contentMode() const { return m_contentMode; }
    void setContentMode(ContentMode mode);
    // The rectangle, in bounds coordinates, that the frame covers.
    [[nodiscard]] Rect imageRect() const;

    void draw(GraphicsContext& context, Rect rect) override;
    [[nodiscard]] bool cachesDrawing() const override { return false; }

  private:
    std::optional<Image> m_frame;
    std::uint64_t m_frameGeneration = 0;
    ContentMode m_contentMode = ContentMode::scaleAspectFill;
};

} // namespace kit
