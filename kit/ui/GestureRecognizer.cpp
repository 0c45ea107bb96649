/*
 * Converts the stored window point into a view's coordinates through Touch::location.
 */
#include "kit/ui/GestureRecognizer.h"

#include "kit/ui/Touch.h"
#include "kit/ui/View.h"

namespace kit {

Point GestureRecognizer::location(const View* target) const {
    Touch touch;
    touch.locationInWindow = m_locationInWindow;
    return touch.location(target);
}

} // namespace kit
