#include "kit/ui/BarLayout.h"

#include "kit/ui/View.h"

#include <algorithm>
#include <cmath>

namespace kit {

double naturalWidth(const View& view, double padding) {
    // Whole points: a box a fraction narrower than its text would wrap or shorten it.
    const auto size = view.intrinsicContentSize();
    return std::ceil(size ? size->width : 0) + 2 * padding;
}

void layoutBar(Rect area, View* leading, View* title, View* trailing, double margin, double padding,
               double minimumItemWidth) {
    const double gap = 8;
    double leadingWidth = leading ? std::max(minimumItemWidth, naturalWidth(*leading, padding)) : 0;
    double trailingWidth =
        trailing ? std::max(minimumItemWidth, naturalWidth(*trailing, padding)) : 0;
    const double x = area.minX(), y = area.minY(), width = area.width(), height = area.height();
    const double room = std::max(0.0, width - 2 * margin);
    if (leadingWidth + trailingWidth > room) {
        const double share = room / (leadingWidth + trailingWidth);
        leadingWidth *= share;
        trailingWidth *= share;
    }
    if (leading)
        leading->setFrame({x + margin, y, leadingWidth, height});
    if (trailing)
        trailing->setFrame({x + width - margin - trailingWidth, y, trailingWidth, height});
    if (!title)
        return;
    const double leadingEnd = margin + leadingWidth + (leading ? gap : 0);
    const double trailingStart = width - margin - trailingWidth - (trailing ? gap : 0);
    // Centred, the title keeps as far from the middle as the wider item reaches into the bar.
    const double inset = std::max(leadingEnd, width - trailingStart);
    const double centred = width - 2 * inset;
    if (naturalWidth(*title, 0) <= centred)
        title->setFrame({x + inset, y, centred, height});
    else
        title->setFrame({x + leadingEnd, y, std::max(0.0, trailingStart - leadingEnd), height});
}

} // namespace kit
