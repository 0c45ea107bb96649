#pragma once

#include "kit/core/Color.h"
#include "kit/core/Geometry.h"
#include "kit/image/Image.h"
#include "kit/ui/ContentMode.h"
#include "kit/ui/Font.h"
#include "kit/ui/TextAlignment.h"

#include <string_view>

namespace kit {

// The drawing surface handed to View::draw: a current path, a fill and stroke colour, a line
// width, and a transform stack. Coordinates are the view's bounds coordinates, in points.
// A context lives for one draw call; it is not to be kept.
class GraphicsContext {
  public:
    virtual ~GraphicsContext() = default;

    virtual void save() = 0;
    virtual void restore() = 0;
    virtual void translate(double x, double y) = 0;
    virtual void scale(double sx, double sy) = 0;
    virtual void concatenate(const AffineTransform& transform) = 0;
    virtual void clip(const Rect& rect) = 0;

    virtual void moveTo(Point point) = 0;
    virtual void lineTo(Point point) = 0;
    virtual void addRect(const Rect& rect) = 0;
    virtual void addRoundedRect(const Rect& rect, double radius) = 0;
    virtual void addEllipse(const Rect& rect) = 0;
    virtual void closePath() = 0;
    virtual void clearPath() = 0;

    virtual void setFillColor(const Color& color) = 0;
    virtual void setStrokeColor(const Color& color) = 0;
    virtual void setLineWidth(double width) = 0;
    // Fill and stroke consume the current path.
    virtual void fillPath() = 0;
    virtual void strokePath() = 0;
    virtual void fillRect(const Rect& rect) = 0;

    // Draws the image upright (orientation applied) into `rect`, stretched to it.
    virtual void drawImage(const Image& image, const Rect& rect, double alpha = 1.0) = 0;
    // Fills the image's shape (its alpha) in `color`, stretched to `rect`.
    virtual void drawImageMask(const Image& image, const Rect& rect, const Color& color) = 0;
    // Draws one paragraph of UTF-8 text inside `rect`, vertically centred; `maxLines` 0 wraps
    // freely, 1 ends a too-long line in an ellipsis.
    virtual void drawText(std::string_view text, const Rect& rect, const Font& font,
                          const Color& color, TextAlignment alignment, int maxLines = 1) = 0;

    // Saves on construction and restores on destruction.
    class Saved {
      public:
        explicit Saved(GraphicsContext& context) : m_context(context) { m_context.save(); }
        ~Saved() { m_context.restore(); }
        Saved(const Saved&) = delete;
        Saved& operator=(const Saved&) = delete;

      private:
        GraphicsContext& m_context;
    };
};

} // namespace kit
