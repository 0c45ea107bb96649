#pragma once

#include "kit/ui/View.h"

namespace kit {

// A container that keeps each of its subviews at one width-to-height shape, as large as fits
// and centred: the way to give an area a fixed shape that follows a resizable window. The
// subviews' own constraints inside them work as usual. A ratio with a side that is not a
// positive finite number lets the subviews fill the container.
class AspectFitView : public View {
  public:
    explicit AspectFitView(Rect frame = {}) : View(frame) {}

    [[nodiscard]] Size aspectRatio() const { return m_ratio; }
    void setAspectRatio(Size ratio);

    void layoutSubviews() override;

  private:
    Size m_ratio{3, 4};
};

} // namespace kit
