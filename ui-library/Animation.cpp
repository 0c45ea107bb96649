/*
 * Forwards an animation block to the kit's view animation, skipping an empty block.
 */
#include "ui-library/Animation.h"

#include "kit/ui/View.h"

namespace uilib {

void animate(double duration, double delay, const std::function<void()>& animations) {
    if (!animations)
        return;
    kit::View::animate(duration, delay, animations);
}

} // namespace uilib
