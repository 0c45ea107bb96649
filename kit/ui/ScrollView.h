#pragma once

#include "kit/ui/View.h"

#include <memory>

namespace kit {

// Shows a part of a content view that may be taller than itself, moved up and down with the
// wheel. The owner lays out the content view's subviews and sets its height; its width
// follows the scroll view's. The content moves only when it is taller than the scroll view,
// and never past its ends. Main thread only.
class ScrollView : public View {
  public:
    explicit ScrollView(Rect frame = {});
    [[nodiscard]] static std::shared_ptr<ScrollView> create(Rect frame = {});

    [[nodiscard]] View& contentView() const { return *m_content; }
    [[nodiscard]] double contentHeight() const { return m_contentHeight; }
    void setContentHeight(double height);
    // How far the content is moved up, in points.
    [[nodiscard]] double contentOffset() const { return m_offset; }
    void setContentOffset(double offset);

    void layoutSubviews() override;
    bool scrollWheel(const ScrollEvent& event) override;

  private:
    [[nodiscard]] double maximumOffset() const;

    std::shared_ptr<View> m_content;
    double m_contentHeight = 0;
    double m_offset = 0;
};

} // namespace kit
