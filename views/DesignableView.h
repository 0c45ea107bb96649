#pragma once

#include "kit/ui/View.h"

#include <memory>

namespace prisel {

// A kit::View that a layout file names as "DesignableView" for a view styled through the
// inspectable properties. It adds nothing to its base.
class DesignableView : public kit::View {
  public:
    explicit DesignableView(kit::Rect frame = {}) : kit::View(frame) {}
    [[nodiscard]] static std::shared_ptr<DesignableView> create(kit::Rect frame = {}) {
        return std::make_shared<DesignableView>(frame);
    }
};

} // namespace prisel
