#pragma once

// The kit's one wrapper of Pango: measuring and drawing text. Included by kit sources only.

#include "kit/core/Color.h"
#include "kit/core/Geometry.h"
#include "kit/ui/Font.h"
#include "kit/ui/TextAlignment.h"

#include <cairo.h>
#include <mutex>
#include <pango/pangocairo.h>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kit {

class RenderCache;

// Text layouts, made once per (text, font, width, lines, alignment) and kept for reuse: a
// frame redraws the same titles again and again. Units are points (72 per inch, so a 17 pt
// font is 17 user units tall at any surface scale). Thread-safe.
class PangoText {
  public:
    [[nodiscard]] static PangoText& shared();

    [[nodiscard]] Size measure(std::string_view text, const Font& font, double maxWidth,
                               int maxLines);
    // Draws into `cr` in its current user space, inside `rect`, vertically centred. With a
    // cache and a transform that only scales and translates, the text is rasterized once
    // per size and position within a pixel, and blitted afterwards.
    void draw(cairo_t* cr, std::string_view text, const Rect& rect, const Font& font,
              const Color& color, TextAlignment alignment, int maxLines,
              RenderCache* cache = nullptr);

    PangoText(const PangoText&) = delete;
    PangoText& operator=(const PangoText&) = delete;

  private:
    PangoText();
    ~PangoText() = default;
    // Called with the mutex held.
    PangoLayout* layout(std::string_view text, const Font& font, double maxWidth, int maxLines,
                        TextAlignment alignment, std::string* keyOut = nullptr);

    std::mutex m_mutex;
    PangoContext* m_context = nullptr;
    std::unordered_map<std::string, PangoLayout*> m_layouts;
};

} // namespace kit
