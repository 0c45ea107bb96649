#pragma once

#include <string>
#include <vector>

namespace kit {

class View;

// A text on screen that does not fit the box it is drawn in.
struct UnfitText {
    enum class Problem { shortened, overflows };
    const View* view;
    std::string text;
    Problem problem;
};

// Every label and button title under `root` (itself included) that shows and is drawn
// shortened with an ellipsis, taller than its box, or in a box that reaches past the root or
// past an ancestor that clips its content, in the current layout. Views that are hidden or
// fully transparent are passed over with what they hold. Main thread.
[[nodiscard]] std::vector<UnfitText> unfitTexts(const View& root);

} // namespace kit
