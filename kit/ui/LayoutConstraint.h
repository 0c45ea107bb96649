#pragma once

#include "kit/ui/LayoutAnchor.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {

class ConstraintLayoutEngine;
class View;

// An equality between two anchors, `first == second * multiplier + constant`, or a fixed size,
// `first == constant`. Made inactive by LayoutAnchor::equalTo / equalToConstant.
//
// An active constraint places one view: its first anchor's view, unless that is a safe area or
// an ancestor of the second anchor's view, in which case the second anchor's view. The placed
// view's superview solves it, with all other constraints that place its subviews, in every
// layout pass of that superview (see ConstraintLayoutEngine), so views follow size changes.
// Other views a constraint names keep their frames and are read as they are.
//
// The engine holds active constraints; the constraint holds its views weakly and is dropped
// (made inactive) once one of them is gone or the placed view leaves its superview.
// Main thread only.
class LayoutConstraint : public std::enable_shared_from_this<LayoutConstraint> {
  public:
    // Defects stop the program: anchors of different kinds, a fixed constant for a position,
    // a multiplier or constant that is not finite.
    [[nodiscard]] static std::shared_ptr<LayoutConstraint>
    create(const LayoutAnchor& first, const std::optional<LayoutAnchor>& second,
           ConstraintTerms terms);
    LayoutConstraint(const LayoutConstraint&) = delete;
    LayoutConstraint& operator=(const LayoutConstraint&) = delete;

    [[nodiscard]] const LayoutAnchor& firstAnchor() const { return m_first; }
    [[nodiscard]] const std::optional<LayoutAnchor>& secondAnchor() const { return m_second; }
    [[nodiscard]] double multiplier() const { return m_multiplier; }
    [[nodiscard]] double constant() const { return m_constant; }
    // Takes effect in the next layout pass.
    void setConstant(double constant);

    // Activating needs the placed view in its superview and every view of the constraint in one
    // tree; anything else is a defect.
    [[nodiscard]] bool isActive() const { return m_engine != nullptr; }
    void setActive(bool active);
    static void activate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
    static void deactivate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);

    // The view this constraint places; null once gone.
    [[nodiscard]] std::shared_ptr<View> placedView() const;

    // A name for messages about the constraint (a layout file names the place it came from).
    [[nodiscard]] const std::string& identifier() const { return m_identifier; }
    void setIdentifier(std::string identifier) { m_identifier = std::move(identifier); }
    // "Button.leading == View.leading * 1 + 8", followed by the identifier when there is one.
    [[nodiscard]] std::string description() const;

    struct Passkey {
      private:
        friend class LayoutConstraint;
        Passkey() = default;
    };
    LayoutConstraint(Passkey, const LayoutAnchor& first, const std::optional<LayoutAnchor>& second,
                     ConstraintTerms terms);

  private:
    friend class ConstraintLayoutEngine;

    LayoutAnchor m_first;
    std::optional<LayoutAnchor> m_second;
    double m_multiplier;
    double m_constant;
    std::string m_identifier;
    std::weak_ptr<View> m_placed;
    // Set while active; cleared by the engine when it drops the constraint or goes away.
    ConstraintLayoutEngine* m_engine = nullptr;
    View* m_host = nullptr;
};

} // namespace kit
