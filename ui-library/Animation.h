#pragma once

#include <functional>

namespace uilib {

// Runs `animations` animated: view properties set inside take their new values at once and
// are shown moving to them over `duration` seconds, starting after `delay` seconds of the kit
// Clock. Main thread only.
void animate(double duration, double delay, const std::function<void()>& animations);

} // namespace uilib
