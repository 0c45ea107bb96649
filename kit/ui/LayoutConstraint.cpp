/*
 * Creates constraints after checking their terms and anchor kinds, and activates them by choosing
 * the placed view and handing the constraint to the ConstraintLayoutEngine of that view's
 * superview. Deactivating removes the constraint from the engine held in m_engine. Each change
 * ends by asking the host for layout, because constraints are solved only in the host's layout
 * pass.
 */
#include "kit/ui/LayoutConstraint.h"

#include "kit/core/Fatal.h"
#include "kit/ui/ConstraintLayoutEngine.h"
#include "kit/ui/View.h"

#include <charconv>
#include <cmath>

namespace kit {

namespace {

// Writes the shortest text that reads back as the same double, so 0.5 gives "0.5" and 8 gives "8".
std::string number(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Walks superviews up to the top; two views are in one tree when their roots match.
const View* rootOf(const View& view) {
    const View* root = &view;
    while (root->superview())
        root = root->superview();
    return root;
}

} // namespace

std::shared_ptr<LayoutConstraint>
LayoutConstraint::create(const LayoutAnchor& first, const std::optional<LayoutAnchor>& second,
                         ConstraintTerms terms) {
    if (!std::isfinite(terms.multiplier) || !std::isfinite(terms.constant))
        fatal("LayoutConstraint: " + first.description() +
              ": the multiplier and the constant must be finite numbers");
    if (second && second->kind() != first.kind())
        fatal("LayoutConstraint: " + first.description() + " cannot equal " +
              second->description() + ": they do not measure along the same axis");
    // A constant alone is allowed only for a width or a height.
    if (!second && first.kind() != LayoutAttributeKind::dimension)
        fatal("LayoutConstraint: " + first.description() +
              ": only a width or a height can equal a constant");
    return std::make_shared<LayoutConstraint>(Passkey{}, first, second, terms);
}

LayoutConstraint::LayoutConstraint(Passkey, const LayoutAnchor& first,
                                   const std::optional<LayoutAnchor>& second, ConstraintTerms terms)
    : m_first(first), m_second(second), m_multiplier(second ? terms.multiplier : 1),
      m_constant(terms.constant) {}

void LayoutConstraint::setConstant(double constant) {
    if (!std::isfinite(constant))
        fatal("LayoutConstraint: " + description() + ": the constant must be a finite number");
    m_constant = constant;
    // An inactive constraint has no host, so only the value changes until it is activated.
    if (m_host)
        m_host->setNeedsLayout();
}

void LayoutConstraint::setActive(bool active) {
    if (active == isActive())
        return;
    if (!active) {
        // The host is read before remove, because dropping the constraint from the engine clears
        // m_host.
        View* host = m_host;
        m_engine->remove(*this);
        host->setNeedsLayout();
        return;
    }
    const auto first = m_first.view();
    const auto second = m_second ? m_second->view() : nullptr;
    if (!first || (m_second && !second))
        fatal("LayoutConstraint: " + description() + ": one of its views is gone");

    // For `container.leading == button.leading - 8`, the first view contains the second, so the
    // container is not the one placed; the button is.
    const bool firstIsAncestor = second && first != second && second->isDescendant(*first);
    std::shared_ptr<View> placed;
    // The first anchor's view is placed unless it is a safe area or that ancestor; otherwise the
    // second's is placed, if it is not a safe area. A safe area against another safe area, or
    // against a constant, places nothing and stops.
    if (!m_first.isSafeArea() && !firstIsAncestor)
        placed = first;
    else if (second && !m_second->isSafeArea())
        placed = second;
    if (!placed)
        fatal("LayoutConstraint: " + description() +
              ": it places no view (a safe area is not placed)");
    View* host = placed->superview();
    if (!host)
        fatal("LayoutConstraint: " + description() +
              ": add the view to its superview before activating its constraints");
    // Every view the constraint names must share the host's root, so that all of them sit in one
    // tree.
    const View* root = rootOf(*host);
    if (rootOf(*first) != root || (second && rootOf(*second) != root))
        fatal("LayoutConstraint: " + description() + ": its views have no common ancestor");

    m_placed = placed;
    // The engine belongs to the host, the placed view's superview, and holds the constraint while
    // it is active.
    ConstraintLayoutEngine::of(*host).add(shared_from_this(), *host);
    host->setNeedsLayout();
}

void LayoutConstraint::activate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    // Null entries are skipped; constraints are activated in list order, and a defect stops the
    // program at the entry that has it.
    for (const auto& constraint : constraints)
        if (constraint)
            constraint->setActive(true);
}

void LayoutConstraint::deactivate(
    const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    for (const auto& constraint : constraints)
        if (constraint)
            constraint->setActive(false);
}

std::shared_ptr<View> LayoutConstraint::placedView() const {
    return m_placed.lock();
}

std::string LayoutConstraint::description() const {
    std::string text = m_first.description() + " == ";
    if (m_second) {
        text += m_second->description();
        // The multiplier and constant are printed only when they change the result, as in "A.width
        // == B.width * 0.5 - 4"; a zero constant is left out.
        if (m_multiplier != 1)
            text += " * " + number(m_multiplier);
        if (m_constant > 0)
            text += " + " + number(m_constant);
        if (m_constant < 0)
            text += " - " + number(-m_constant);
    } else {
        // A fixed size prints only the number, as in "Button.width == 44".
        text += number(m_constant);
    }
    if (!m_identifier.empty())
        text += " (" + m_identifier + ")";
    return text;
}

} // namespace kit
