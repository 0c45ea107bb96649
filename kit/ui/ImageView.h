#pragma once

#include "kit/image/Image.h"
#include "kit/ui/ContentMode.h"
#include "kit/ui/View.h"

#include <memory>
#include <optional>

namespace kit {

// Shows an image, upright (its orientation applied), fitted by the content mode. A template
// image is drawn as its shape in the tint colour. Starts without user interaction.
class ImageView : public View {
  public:
    explicit ImageView(Rect frame = {});
    explicit ImageView(std::optional<Image> image);
    [[nodiscard]] static std::shared_ptr<ImageView> create(Rect frame = {});

    [[nodiscard]] const std::optional<Image>& image() const { return m_image; }
    void setImage(std::optional<Image> image,
                  ImageRenderingMode mode = ImageRenderingMode::automatic);
    [[nodiscard]] ImageRenderingMode renderingMode() const { return m_renderingMode; }

    [[nodiscard]] ContentMode contentMode() const { return m_contentMode; }
    void setContentMode(ContentMode mode);

    // The rectangle, in bounds coordinates, that the upright image covers.
    [[nodiscard]] Rect imageRect() const;

    [[nodiscard]] std::optional<Size> intrinsicContentSize() const override;
    void draw(GraphicsContext& context, Rect rect) override;
    // The image is drawn straight from its pixels every frame (a live picture changes often).
    [[nodiscard]] bool cachesDrawing() const override { return false; }

  protected:
    void tintColorDidChange() override;

  private:
    std::optional<Image> m_image;
    ImageRenderingMode m_renderingMode = ImageRenderingMode::automatic;
    ContentMode m_contentMode = ContentMode::scaleToFill;
};

} // namespace kit
