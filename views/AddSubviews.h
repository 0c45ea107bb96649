#pragma once

#include "kit/ui/View.h"

#include <concepts>
#include <memory>
#include <vector>

namespace prisel {

// Adds each view as a subview of `view`, first to last, so later views lie above earlier ones.
// No views, no change. Main thread only.
void addSubviews(kit::View& view, const std::vector<std::shared_ptr<kit::View>>& subviews);

// The same with the views as separate arguments: addSubviews(*grid, box, line1, line2).
template <class... Views>
requires(std::convertible_to<Views, std::shared_ptr<kit::View>>&&...) void addSubviews(
    kit::View& view, const Views&... subviews) {
    addSubviews(view, std::vector<std::shared_ptr<kit::View>>{subviews...});
}

} // namespace prisel
