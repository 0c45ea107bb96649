/*
 * Clips one content view and moves it up by the offset during layout. Changes to the offset or the
 * content height only mark layout as needed. `layoutSubviews` then clamps the offset between 0 and
 * `maximumOffset` before placing the content.
 */
#include "kit/ui/ScrollView.h"

#include "kit/ui/ScrollEvent.h"

#include <algorithm>

namespace kit {

ScrollView::ScrollView(Rect frame) : View(frame), m_content(View::create()) {
    layer().setMasksToBounds(true);
    addSubview(m_content);
}

std::shared_ptr<ScrollView> ScrollView::create(Rect frame) {
    return std::make_shared<ScrollView>(frame);
}

double ScrollView::maximumOffset() const {
    // Example: content 1000 tall in a view 400 tall gives 600. Content shorter than the view gives
    // 0.
    return std::max(0.0, m_contentHeight - bounds().height());
}

void ScrollView::setContentHeight(double height) {
    m_contentHeight = std::max(0.0, height);
    setNeedsLayout();
}

void ScrollView::setContentOffset(double offset) {
    // Not clamped here, since bounds may still change; `layoutSubviews` clamps it against the
    // bounds current at layout time.
    m_offset = offset;
    setNeedsLayout();
}

void ScrollView::layoutSubviews() {
    View::layoutSubviews();
    m_offset = std::clamp(m_offset, 0.0, maximumOffset());
    m_content->setFrame({0, -m_offset, bounds().width(), m_contentHeight});
}

bool ScrollView::scrollWheel(const ScrollEvent& event) {
    if (maximumOffset() <= 0)
        return false;
    setContentOffset(std::clamp(m_offset + event.delta.y, 0.0, maximumOffset()));
    return true;
}

} // namespace kit
