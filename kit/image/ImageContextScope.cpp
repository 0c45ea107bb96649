/*
 * Pairs one beginImageContext with one endImageContext over an object's lifetime. The destructor
 * ends even after a failed begin, which pops its placeholder.
 */
#include "kit/image/ImageContextScope.h"

#include "kit/image/ImageContext.h"

namespace kit {

ImageContextScope::ImageContextScope(Size size, Backdrop backdrop, double scale) {
    if (beginImageContext(size, backdrop, scale))
        m_context = currentImageContext();
}

ImageContextScope::~ImageContextScope() {
    endImageContext();
}

} // namespace kit
