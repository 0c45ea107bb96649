#pragma once

#include "kit/ui/Label.h"

#include <memory>

namespace prisel {

// A kit::Label that a layout file names as "DesignableLabel" for a view styled through the
// inspectable properties. It adds nothing to its base.
class DesignableLabel : public kit::Label {
  public:
    explicit DesignableLabel(kit::Rect frame = {}) : kit::Label(frame) {}
    [[nodiscard]] static std::shared_ptr<DesignableLabel> create(kit::Rect frame = {}) {
        return std::make_shared<DesignableLabel>(frame);
    }
};

} // namespace prisel
