#pragma once

#include "kit/core/Geometry.h"
#include "kit/image/BitmapContext.h"

namespace kit {

// Begins an image context on construction and ends it on destruction, on the same thread.
// While the scope lives, its context (if it could be made) is current unless a nested one is.
class ImageContextScope {
  public:
    ImageContextScope(Size size, Backdrop backdrop, double scale);
    ~ImageContextScope();
    ImageContextScope(const ImageContextScope&) = delete;
    ImageContextScope& operator=(const ImageContextScope&) = delete;

    // The context this scope began, or null when it could not be made.
    [[nodiscard]] BitmapContext* context() const { return m_context; }

  private:
    BitmapContext* m_context = nullptr;
};

} // namespace kit
