#include "kit/ui/TextFit.h"

#include "kit/ui/Button.h"
#include "kit/ui/Label.h"
#include "kit/ui/View.h"

namespace kit {

namespace {

void collect(const View& view, std::vector<UnfitText>& found) {
    if (view.isHidden() || view.alpha() < 0.01)
        return;
    if (const auto* label = dynamic_cast<const Label*>(&view)) {
        if (label->isTextShortened())
            found.push_back({label, label->text(), UnfitText::Problem::shortened});
        else if (label->doesTextOverflow())
            found.push_back({label, label->text(), UnfitText::Problem::overflows});
    } else if (const auto* button = dynamic_cast<const Button*>(&view)) {
        const std::string title = button->currentTitle().value_or("");
        if (button->isTitleShortened())
            found.push_back({button, title, UnfitText::Problem::shortened});
        else if (button->doesTitleOverflow())
            found.push_back({button, title, UnfitText::Problem::overflows});
    }
    for (const auto& child : view.subviews())
        collect(*child, found);
}

} // namespace

std::vector<UnfitText> unfitTexts(const View& root) {
    std::vector<UnfitText> found;
    collect(root, found);
    return found;
}

} // namespace kit
