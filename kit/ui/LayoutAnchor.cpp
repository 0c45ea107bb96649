/*
 * Builds anchors that hold their view weakly and passes them to LayoutConstraint::create, which
 * checks their kinds. The private constructor stops the program for a view that no shared_ptr
 * owns, because weak_from_this then gives an expired pointer that could never be followed.
 */
#include "kit/ui/LayoutAnchor.h"

#include "kit/core/Fatal.h"
#include "kit/ui/LayoutConstraint.h"
#include "kit/ui/TypeName.h"
#include "kit/ui/View.h"

namespace kit {

LayoutAnchor::LayoutAnchor(View& view, LayoutAttribute attribute)
    : LayoutAnchor(view, attribute, false) {}

LayoutAnchor::LayoutAnchor(View& view, LayoutAttribute attribute, bool safeArea)
    : m_view(view.weak_from_this()), m_attribute(attribute), m_safeArea(safeArea) {
    // A constraint outlives the call that makes it, so it can only follow views it can watch.
    if (m_view.expired())
        fatal("LayoutAnchor: a " + unqualifiedTypeName(typeid(view)) +
              " laid out by constraints must be owned by a shared_ptr (make_shared or create)");
}

LayoutAnchor LayoutAnchor::safeArea(View& view, LayoutAttribute attribute) {
    return LayoutAnchor(view, attribute, true);
}

std::shared_ptr<LayoutConstraint> LayoutAnchor::equalTo(const LayoutAnchor& other,
                                                        ConstraintTerms terms) const {
    return LayoutConstraint::create(*this, other, terms);
}

std::shared_ptr<LayoutConstraint> LayoutAnchor::equalToConstant(double constant) const {
    // A fixed size has no second anchor; only the constant of the terms is set, so the multiplier
    // keeps its default.
    return LayoutConstraint::create(*this, std::nullopt, {.constant = constant});
}

std::string LayoutAnchor::description() const {
    // Locked for the whole call, so the view cannot go away while its type is read; a view that is
    // gone prints as "(gone)".
    const auto view = m_view.lock();
    std::string text = "(gone)";
    if (view) {
        // Going through a reference makes typeid give the dynamic type, e.g. "Button" rather than
        // "View".
        const View& shown = *view;
        text = unqualifiedTypeName(typeid(shown));
    }
    if (m_safeArea)
        text += ".safeArea";
    text += '.';
    text += nameOf(m_attribute);
    return text;
}

} // namespace kit
