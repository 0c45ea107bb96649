#pragma once

#include "kit/core/Geometry.h"

namespace kit {

class View;

// Places the items of a bar (a title bar, a tool bar) across `area`, in the bar's coordinates,
// each as tall as the area: a leading and a trailing item at the width their content asks for (with
// `padding` on either side), `margin` in from the area's ends, and a title between them. The
// title is centred on the area when it fits there, else it takes all the room the items leave.
// When the items alone are wider than the area, they share it in proportion to what they ask.
// Items are never narrower than `minimumItemWidth` while the area has room for that. Any item
// may be null. Main thread.
void layoutBar(Rect area, View* leading, View* title, View* trailing, double margin, double padding,
               double minimumItemWidth = 0);

// The width `view` asks for: its intrinsic content width, with `padding` on either side.
[[nodiscard]] double naturalWidth(const View& view, double padding);

} // namespace kit
