#include "kit/image/ImageContextScope.h"

#include "kit/image/ImageContext.h"

namespace kit {

ImageContextScope::ImageContextScope(Size size, bool opaque, double scale) {
    if (beginImageContext(size, opaque, scale))
        m_context = currentImageContext();
}

ImageContextScope::~ImageContextScope() {
    endImageContext();
}

} // namespace kit
