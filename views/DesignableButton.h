#pragma once

#include "kit/ui/Button.h"

#include <memory>

namespace prisel {

// A kit::Button that a layout file names as "DesignableButton" for a view styled through the
// inspectable properties. It adds nothing to its base.
class DesignableButton : public kit::Button {
  public:
    explicit DesignableButton(kit::Rect frame = {}) : kit::Button(frame) {}
    [[nodiscard]] static std::shared_ptr<DesignableButton> create(kit::Rect frame = {}) {
        return std::make_shared<DesignableButton>(frame);
    }
};

} // namespace prisel
