#pragma once

#include "kit/ui/LayoutAttribute.h"

#include <memory>
#include <string>

namespace kit {

class LayoutConstraint;
class View;

// The multiplier and constant of a constraint `first == second * multiplier + constant`.
struct ConstraintTerms {
    double multiplier = 1;
    double constant = 0;
};

// One attribute of a view, or of a view's safe area, that a LayoutConstraint can relate to
// another. Holds the view weakly; the view must be owned by a shared_ptr (views are made with
// make_shared or `create`). Cheap to copy. Main thread only.
class LayoutAnchor {
  public:
    LayoutAnchor(View& view, LayoutAttribute attribute);
    // The attribute of the part of `view` that the window's safe-area insets leave free.
    [[nodiscard]] static LayoutAnchor safeArea(View& view, LayoutAttribute attribute);

    [[nodiscard]] LayoutAttribute attribute() const { return m_attribute; }
    [[nodiscard]] LayoutAttributeKind kind() const { return kindOf(m_attribute); }
    // Null once the view is gone.
    [[nodiscard]] std::shared_ptr<View> view() const { return m_view.lock(); }
    [[nodiscard]] bool isSafeArea() const { return m_safeArea; }

    // `this == other * multiplier + constant`, inactive. Both anchors must be of one kind
    // (horizontal positions, vertical positions, or sizes); anything else is a defect.
    [[nodiscard]] std::shared_ptr<LayoutConstraint> equalTo(const LayoutAnchor& other,
                                                            ConstraintTerms terms = {}) const;
    // A fixed size, inactive. Only width and height anchors take one.
    [[nodiscard]] std::shared_ptr<LayoutConstraint> equalToConstant(double constant) const;

    // "Button.leading", "View.safeArea.top".
    [[nodiscard]] std::string description() const;

  private:
    LayoutAnchor(View& view, LayoutAttribute attribute, bool safeArea);

    std::weak_ptr<View> m_view;
    LayoutAttribute m_attribute;
    bool m_safeArea;
};

} // namespace kit
