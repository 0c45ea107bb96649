#pragma once

// The kit's Cairo drawing context behind GraphicsContext. Included by kit sources only.

#include <cairo.h>

#include "kit/ui/GraphicsContext.h"

namespace kit {

// Sets up `cr`'s source to draw `image` upright into `rect` (user space), stretched to it.
// The returned pattern (and the surface wrapping the image's pixels, without a copy) must be
// released with cairo_pattern_destroy once drawing is done, while `image` still lives.
[[nodiscard]] cairo_pattern_t* createImagePattern(const Image& image, const Rect& rect);

class CairoGraphicsContext final : public GraphicsContext {
public:
    explicit CairoGraphicsContext(cairo_t* cr) : m_cr(cr) {}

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
    cairo_t* m_cr;
    Color m_fill = Color::black();
    Color m_stroke = Color::black();
};

// Adds a rectangle with rounded corners (radius clamped to half the shorter side) to `cr`'s path.
void addRoundedRectPath(cairo_t* cr, const Rect& rect, double radius);

} // namespace kit
