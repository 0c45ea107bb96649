#pragma once

#include "kit/ui/LayoutEngine.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kit {

class LayoutConstraint;
class View;

// Places the subviews of one view (the host) from the active constraints that place them,
// in each layout pass of the host.
//
// Each placed subview has four unknowns in the host's bounds space: x, width, y and height of
// its frame (taken without its transform; the solver sets bounds size and centre, never the
// transform). Every constraint is one linear equation; anchors of views that are not placed
// here read those views' current frames. The equations are solved exactly, in the order the
// constraints were activated:
// - a constraint that contradicts the ones before it is left out and reported;
// - an unknown the constraints leave open keeps its current value (a size first takes the
//   view's intrinsic content size, when it has one), and is reported, so that a half-made
//   layout stays where it was instead of collapsing.
// Reports go to the issue handler (standard error by default) when they change, and are kept
// for reading in `issues()`. Widths and heights below zero become zero.
//
// Layout runs top down: constraints between a subview and its own descendants are read with
// the descendants' frames of the moment. Main thread only.
class ConstraintLayoutEngine final : public LayoutEngine {
  public:
    using IssueHandler = std::function<void(const std::string& issue)>;

    ConstraintLayoutEngine() = default;
    ~ConstraintLayoutEngine() override;
    ConstraintLayoutEngine(const ConstraintLayoutEngine&) = delete;
    ConstraintLayoutEngine& operator=(const ConstraintLayoutEngine&) = delete;

    // The host's engine, installed when the host has none. A host with a layout engine of
    // another kind is a defect.
    [[nodiscard]] static ConstraintLayoutEngine& of(View& host);

    // Called by LayoutConstraint::setActive.
    void add(std::shared_ptr<LayoutConstraint> constraint, View& host);
    void remove(LayoutConstraint& constraint);
    [[nodiscard]] const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const {
        return m_constraints;
    }

    void layout(View& host) override;

    // What the last pass found wrong, one sentence each; empty when the constraints fixed every
    // placed view exactly.
    [[nodiscard]] const std::vector<std::string>& issues() const { return m_issues; }
    // Replaces the handler that hears of new issues; returns the previous one.
    static IssueHandler setIssueHandler(IssueHandler handler);

  private:
    void dropStale(View& host);
    void report(std::vector<std::string> issues);

    std::vector<std::shared_ptr<LayoutConstraint>> m_constraints;
    std::vector<std::string> m_issues;
};

} // namespace kit
