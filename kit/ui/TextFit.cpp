/*
 * Walks a view tree depth first and reports labels and button titles whose text does not fit. At
 * each view whose layer masks to bounds, the visible clip rectangle narrows before the walk
 * continues into its subviews. Each text view gets at most one report: reaching past the clip
 * comes first, then shortening, then overflow.
 */
#include "kit/ui/TextFit.h"

#include "kit/ui/Button.h"
#include "kit/ui/Label.h"
#include "kit/ui/Layer.h"
#include "kit/ui/View.h"

namespace kit {

namespace {

// Whether `view`'s box reaches past `clip` (in root coordinates), give or take rounding.
bool reachesPast(const View& view, const View& root, const Rect& clip) {
    // Half a point of slack keeps rounded frames that touch the clip from being reported. With
    // clip maxX 100, a box ending at 100.4 passes and one ending at 100.6 is reported.
    constexpr double slack = 0.5;
    const Point origin = view.convertPointTo({0, 0}, &root);
    const Size size = view.bounds().size;
    return origin.x < clip.minX() - slack || origin.y < clip.minY() - slack ||
           origin.x + size.width > clip.maxX() + slack ||
           origin.y + size.height > clip.maxY() + slack;
}

// `clip` is what the root and the ancestors that clip their content leave visible, in the
// root's coordinates.
void collect(const View& view, const View& root, Rect clip, std::vector<UnfitText>& found) {
    // Returning here also skips the subtree. Alpha below 0.01 counts as fully transparent.
    if (view.isHidden() || view.alpha() < 0.01)
        return;
    if (const auto* label = dynamic_cast<const Label*>(&view); label && !label->text().empty()) {
        if (reachesPast(*label, root, clip))
            found.push_back({label, label->text(), UnfitText::Problem::overflows});
        else if (label->isTextShortened())
            found.push_back({label, label->text(), UnfitText::Problem::shortened});
        else if (label->doesTextOverflow())
            found.push_back({label, label->text(), UnfitText::Problem::overflows});
    } else if (const auto* button = dynamic_cast<const Button*>(&view)) {
        // A button without a title skips the clip check but is still asked about shortening and
        // overflow.
        const std::string title = button->currentTitle().value_or("");
        if (!title.empty() && reachesPast(*button, root, clip))
            found.push_back({button, title, UnfitText::Problem::overflows});
        else if (button->isTitleShortened())
            found.push_back({button, title, UnfitText::Problem::shortened});
        else if (button->doesTitleOverflow())
            found.push_back({button, title, UnfitText::Problem::overflows});
    }
    // The clip narrows only after this view's own check, so a clipping view is measured against
    // its ancestors' clip and only its subviews against its own box.
    if (view.layer().masksToBounds()) {
        const Point origin = view.convertPointTo({0, 0}, &root);
        clip = clip.intersection({origin, view.bounds().size});
    }
    for (const auto& child : view.subviews())
        collect(*child, root, clip, found);
}

} // namespace

std::vector<UnfitText> unfitTexts(const View& root) {
    std::vector<UnfitText> found;
    // The root's bounds in its own coordinates form the first clip.
    collect(root, root, root.bounds(), found);
    return found;
}

} // namespace kit
