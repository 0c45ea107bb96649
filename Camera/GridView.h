#pragma once

#include "kit/ui/View.h"

#include <memory>

namespace prisel {

// The framing grid: two vertical and two horizontal white hairlines dividing the view into
// thirds each way. The lines are subviews held in place by constraints to an invisible centre
// box a third of the view's size, so they follow any size change without drawing code, and swap
// sides in a right-to-left layout. The grid takes no touches: they reach the views under it.
// Its alpha is gridViewAlpha while shown and 0 while hidden; a new grid is shown.
// Made with `create` (the constraints need the view owned). Main thread only.
class GridView final : public kit::View {
    struct Passkey {
      private:
        friend class GridView;
        Passkey() = default;
    };

  public:
    // The grid's alpha while shown: white lines at half opacity.
    static constexpr double gridViewAlpha = 0.5;

    [[nodiscard]] static std::shared_ptr<GridView> create(kit::Rect frame = {});
    GridView(Passkey, kit::Rect frame);

    // Shows (true) or hides the grid: the alpha jumps to where the fade starts (0 to show,
    // gridViewAlpha to hide), whatever it was, then fades over 0.2 s to the other value.
    void setGridOn(bool on);

  private:
    void setupGrid();
};

} // namespace prisel
