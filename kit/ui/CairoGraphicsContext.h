#pragma once

// The kit's Cairo drawing context behind GraphicsContext. Included by kit sources only.

#include "kit/image/CairoHandles.h"
#include "kit/ui/GraphicsContext.h"

#include <optional>

namespace kit {

// Sets up `cr`'s source to draw `image` upright into `rect` (user space), stretched to it.
// The pattern (and the surface inside it, wrapping the image's pixels without a copy) must be
// released while `image` still lives.
[[nodiscard]] CairoPatternPtr createImagePattern(const Image& image, const Rect& rect);

class RenderCache;

// Where `rect` (user space) lands in device pixels, when the current transform only scales
// (positively) and translates; none for rotations, skews and flips.
[[nodiscard]] std::optional<Rect> deviceRect(cairo_t* cr, const Rect& rect);

class CairoGraphicsContext final : public GraphicsContext {
  public:
    // With a cache, small scaled images, tinted shapes and text are drawn from bitmaps kept
    // between frames.
    explicit CairoGraphicsContext(cairo_t* cr, RenderCache* cache = nullptr)
        : m_cr(cr), m_cache(cache) {}

    void save() override;
    void restore() override;
    void translate(double x, double y) override;
    void scale(double sx, double sy) override;
    void concatenate(const AffineTransform& transform) override;
    void clip(const Rect& rect) override;

    void moveTo(Point point) override;
    void lineTo(Point point) override;
    void addRect(const Rect& rect) override;
    void addRoundedRect(const Rect& rect, double radius) override;
    void addEllipse(const Rect& rect) override;
    void closePath() override;
    void clearPath() override;

    void setFillColor(const Color& color) override { m_fill = color; }
    void setStrokeColor(const Color& color) override { m_stroke = color; }
    void setLineWidth(double width) override;
    void fillPath() override;
    void strokePath() override;
    void fillRect(const Rect& rect) override;

    void drawImage(const Image& image, const Rect& rect, double alpha) override;
    void drawImageMask(const Image& image, const Rect& rect, const Color& color) override;
    void drawText(std::string_view text, const Rect& rect, const Font& font, const Color& color,
                  TextAlignment alignment, int maxLines) override;

  private:
    // Draws from the cache when it applies; false when the caller must draw directly.
    bool drawCachedImage(const Image& image, const Rect& rect, double alpha,
                         const std::optional<Color>& tint);

    cairo_t* m_cr;
    RenderCache* m_cache;
    Color m_fill = Color::black();
    Color m_stroke = Color::black();
};

// Adds a rectangle with rounded corners (radius clamped to half the shorter side) to `cr`'s path.
void addRoundedRectPath(cairo_t* cr, const Rect& rect, double radius);

} // namespace kit
