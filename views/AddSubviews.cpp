/*
 * Adds each given view, in order, as a subview of a parent view.
 */
#include "views/AddSubviews.h"

namespace prisel {

void addSubviews(kit::View& view, const std::vector<std::shared_ptr<kit::View>>& subviews) {
    for (const auto& subview : subviews)
        view.addSubview(subview);
}

} // namespace prisel
