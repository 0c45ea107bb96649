/*
 * Tests constraint layout. Anchors taken from views build LayoutConstraints. activate or setActive
 * hands them to a ConstraintLayoutEngine, and a layoutIfNeeded or layoutTree pass solves them and
 * sets each constrained view's frame in its superview's space. Problems go to a global issue
 * handler, which IssueLog replaces for its lifetime and then restores. Constraints only act after
 * their views are in one tree, and changes to constants, activity or the tree take effect on the
 * next pass.
 */
#include "kit/ui/ConstraintLayoutEngine.h"
#include "kit/ui/Label.h"
#include "kit/ui/LayoutAnchors.h"
#include "kit/ui/LayoutConstraint.h"
#include "kit/ui/View.h"
#include "kit/ui/Window.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace kit;

namespace {

constexpr double tolerance = 1e-9;

// Compares each edge and size within tolerance, because multipliers such as 1/3 give values that
// do not compare exactly.
void expectFrame(const View& view, Rect expected) {
    const Rect f = view.frame();
    EXPECT_NEAR(f.minX(), expected.minX(), tolerance);
    EXPECT_NEAR(f.minY(), expected.minY(), tolerance);
    EXPECT_NEAR(f.width(), expected.width(), tolerance);
    EXPECT_NEAR(f.height(), expected.height(), tolerance);
}

// Collects what the engine reports instead of printing it, for the life of the object.
class IssueLog {
  public:
    IssueLog() {
        // setIssueHandler returns the handler it replaces. The destructor puts that handler back,
        // so logs nest and the default handler returns after the test. Copying is deleted because
        // the handler captures this.
        m_previous = ConstraintLayoutEngine::setIssueHandler(
            [this](const std::string& issue) { m_issues.push_back(issue); });
    }
    ~IssueLog() { ConstraintLayoutEngine::setIssueHandler(std::move(m_previous)); }
    IssueLog(const IssueLog&) = delete;
    IssueLog& operator=(const IssueLog&) = delete;

    [[nodiscard]] const std::vector<std::string>& issues() const { return m_issues; }
    // Matches a substring of any recorded issue.
    [[nodiscard]] bool mentions(const std::string& text) const {
        for (const auto& issue : m_issues)
            if (issue.find(text) != std::string::npos)
                return true;
        return false;
    }

  private:
    ConstraintLayoutEngine::IssueHandler m_previous;
    std::vector<std::string> m_issues;
};

std::shared_ptr<View> childOf(View& parent, Rect frame = {}) {
    auto child = View::create(frame);
    parent.addSubview(child);
    return child;
}

} // namespace

TEST(LayoutConstraint, PlacesAViewFromItsSuperviewsEdgesSizesAndConstants) {
    IssueLog log;
    auto root = View::create({0, 0, 200, 100});
    auto child = childOf(*root);
    const auto r = LayoutAnchors::of(*root), c = LayoutAnchors::of(*child);
    // In a 200-wide root, leading 10 and trailing -10 leave 200 - 20 = 180 for the width.
    LayoutConstraint::activate({c.leading.equalTo(r.leading, {.constant = 10}),
                                c.trailing.equalTo(r.trailing, {.constant = -10}),
                                c.top.equalTo(r.top, {.constant = 5}),
                                c.height.equalToConstant(20)});
    root->layoutIfNeeded();
    expectFrame(*child, {10, 5, 180, 20});
    EXPECT_TRUE(log.issues().empty());
}

TEST(LayoutConstraint, EachAttributeMapsToItsEdgeAndLeadingTrailingSwapInRightToLeft) {
    // A 40 x 20 view whose one horizontal anchor is pinned to x = 100 of a 300-wide superview.
    struct Case {
        LayoutAttribute attribute;
        LayoutDirection direction;
        double expectedMinX;
    };
    // With a 40-wide view, pinning right to 100 gives minX 60, and pinning centerX gives 100 - 20
    // = 80. In right-to-left layout, leading is the right edge and trailing the left. left and
    // right do not depend on direction.
    const Case cases[] = {
        {LayoutAttribute::left, LayoutDirection::leftToRight, 100},
        {LayoutAttribute::right, LayoutDirection::leftToRight, 60},
        {LayoutAttribute::centerX, LayoutDirection::leftToRight, 80},
        {LayoutAttribute::leading, LayoutDirection::leftToRight, 100},
        {LayoutAttribute::trailing, LayoutDirection::leftToRight, 60},
        {LayoutAttribute::leading, LayoutDirection::rightToLeft, 60},
        {LayoutAttribute::trailing, LayoutDirection::rightToLeft, 100},
        {LayoutAttribute::left, LayoutDirection::rightToLeft, 100},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(nameOf(test.attribute)) +
                     (test.direction == LayoutDirection::rightToLeft ? " rtl" : " ltr"));
        auto root = View::create({0, 0, 300, 200});
        root->setLayoutDirection(test.direction);
        auto child = childOf(*root);
        const auto c = LayoutAnchors::of(*child);
        LayoutConstraint::activate(
            {LayoutAnchor(*child, test.attribute)
                 .equalTo(LayoutAnchor(*root, LayoutAttribute::left), {.constant = 100}),
             c.width.equalToConstant(40), c.height.equalToConstant(20),
             c.top.equalTo(LayoutAnchors::of(*root).top)});
        root->layoutIfNeeded();
        expectFrame(*child, {test.expectedMinX, 0, 40, 20});
    }
}

TEST(LayoutConstraint, VerticalAttributesMapToTheirEdges) {
    const std::pair<LayoutAttribute, double> cases[] = {
        {LayoutAttribute::top, 50}, {LayoutAttribute::bottom, 30}, {LayoutAttribute::centerY, 40}};
    for (const auto& [attribute, expectedMinY] : cases) {
        SCOPED_TRACE(std::string(nameOf(attribute)));
        auto root = View::create({0, 0, 100, 100});
        auto child = childOf(*root);
        const auto c = LayoutAnchors::of(*child);
        LayoutConstraint::activate(
            {LayoutAnchor(*child, attribute)
                 .equalTo(LayoutAnchor(*root, LayoutAttribute::top), {.constant = 50}),
             c.height.equalToConstant(20), c.width.equalToConstant(10),
             c.left.equalTo(LayoutAnchors::of(*root).left)});
        root->layoutIfNeeded();
        expectFrame(*child, {0, expectedMinY, 10, 20});
    }
}

TEST(LayoutConstraint, MultipliersScaleSizesAndPositions) {
    auto root = View::create({0, 0, 390, 520});
    auto box = childOf(*root);
    auto marker = childOf(*root);
    const auto r = LayoutAnchors::of(*root), b = LayoutAnchors::of(*box),
               m = LayoutAnchors::of(*marker);
    LayoutConstraint::activate({
        b.centerX.equalTo(r.centerX),
        b.centerY.equalTo(r.centerY),
        b.width.equalTo(r.width, {.multiplier = 1.0 / 3}),
        b.height.equalTo(r.height, {.multiplier = 1.0 / 3}),
        // A multiplier on a position scales the coordinate itself.
        m.centerX.equalTo(r.centerX, {.multiplier = 0.5, .constant = 1}),
        m.top.equalTo(r.bottom, {.multiplier = 0.25}),
        m.width.equalToConstant(2),
        m.height.equalTo(m.width, {.multiplier = 3}),
    });
    root->layoutIfNeeded();
    // The box is 390 / 3 = 130 wide and 520 / 3 high, centred, so minX = (390 - 130) / 2 = 130 and
    // minY = (520 - 520/3) / 2 = 520/3.
    expectFrame(*box, {130, 520.0 / 3, 130, 520.0 / 3});
    // The marker's centerX is 195 * 0.5 + 1 = 98.5, so with width 2 its minX is 97.5. Its top is
    // 520 * 0.25 = 130, and its height is 2 * 3 = 6.
    expectFrame(*marker, {97.5, 130, 2, 6});
}

TEST(LayoutConstraint, ViewsFollowSizeChangesOnTheNextLayoutPass) {
    auto root = View::create({0, 0, 100, 100});
    auto child = childOf(*root);
    const auto r = LayoutAnchors::of(*root), c = LayoutAnchors::of(*child);
    LayoutConstraint::activate({c.leading.equalTo(r.leading), c.trailing.equalTo(r.centerX),
                                c.top.equalTo(r.top), c.bottom.equalTo(r.bottom)});
    root->layoutIfNeeded();
    expectFrame(*child, {0, 0, 50, 100});
    // The trailing edge follows the root's centerX, so a 300-wide root gives a child 150 wide. A
    // new frame alone changes nothing until the next pass.
    root->setFrame({0, 0, 300, 40});
    root->layoutIfNeeded();
    expectFrame(*child, {0, 0, 150, 40});
}

TEST(LayoutConstraint, SiblingsAndNestedViewsChainInOnePass) {
    auto root = View::create({0, 0, 320, 200});
    auto first = childOf(*root);
    auto second = childOf(*root);
    auto inner = childOf(*second);
    const auto r = LayoutAnchors::of(*root), a = LayoutAnchors::of(*first),
               b = LayoutAnchors::of(*second), i = LayoutAnchors::of(*inner);
    // Declared out of order on purpose: the second view depends on the first.
    LayoutConstraint::activate({
        b.leading.equalTo(a.trailing, {.constant = 8}),
        b.trailing.equalTo(r.trailing),
        b.top.equalTo(a.top),
        b.height.equalTo(a.height),
        a.leading.equalTo(r.leading, {.constant = 12}),
        a.width.equalToConstant(100),
        a.top.equalTo(r.top, {.constant = 4}),
        a.height.equalToConstant(30),
        // Pinned with the superview as the first item: the inner view is still the one placed.
        i.leading.equalTo(b.leading, {.constant = 2}),
        b.trailing.equalTo(i.trailing, {.constant = 2}),
        i.top.equalTo(b.top),
        i.bottom.equalTo(b.bottom),
    });
    root->layoutIfNeeded();
    // The second view starts at 12 + 100 + 8 = 120 and runs to 320, so it is 200 wide. The inner
    // view, in the second view's space, is inset 2 on each side, giving 196.
    expectFrame(*first, {12, 4, 100, 30});
    expectFrame(*second, {120, 4, 200, 30});
    expectFrame(*inner, {2, 0, 196, 30});
}

TEST(LayoutConstraint, ReachesAnAncestorBeyondTheSuperview) {
    auto root = View::create({0, 0, 200, 200});
    auto container = childOf(*root, {50, 40, 100, 100});
    auto inner = childOf(*container);
    const auto r = LayoutAnchors::of(*root), i = LayoutAnchors::of(*inner);
    LayoutConstraint::activate({i.left.equalTo(r.left, {.constant = 60}),
                                i.top.equalTo(r.top, {.constant = 50}), i.right.equalTo(r.right),
                                i.height.equalToConstant(10)});
    root->layoutIfNeeded();
    // In the container's space: the root's x = 60 is 10, its right edge 150.
    expectFrame(*inner, {10, 10, 140, 10});
}

TEST(LayoutConstraint, SafeAreaAnchorsKeepClearOfTheWindowsInsets) {
    auto window = Window::create({0, 0, 390, 844});
    window->setSafeAreaInsets({.top = 47, .left = 0, .bottom = 34, .right = 0});
    auto root = childOf(*window, {0, 0, 390, 844});
    auto header = childOf(*root);
    auto footer = childOf(*root);
    const auto safe = LayoutAnchors::safeAreaOf(*root), r = LayoutAnchors::of(*root),
               h = LayoutAnchors::of(*header), f = LayoutAnchors::of(*footer);
    // The safe-area anchors follow the window's insets down to this root. The root fills the
    // window, so the insets apply unchanged.
    LayoutConstraint::activate({h.top.equalTo(safe.top), h.leading.equalTo(r.leading),
                                h.trailing.equalTo(r.trailing), h.height.equalToConstant(44),
                                f.bottom.equalTo(safe.bottom), f.leading.equalTo(safe.leading),
                                f.trailing.equalTo(safe.trailing), f.height.equalToConstant(80)});
    window->layoutTree();
    expectFrame(*header, {0, 47, 390, 44});
    // The footer's bottom sits at 844 - 34 = 810, so with a height of 80 its minY is 730.
    expectFrame(*footer, {0, 844 - 34 - 80, 390, 80});

    // Clearing the insets makes the safe area the whole root on the next layoutTree.
    window->setSafeAreaInsets({});
    window->layoutTree();
    expectFrame(*header, {0, 0, 390, 44});
    expectFrame(*footer, {0, 844 - 80, 390, 80});
}

TEST(LayoutConstraint, AContradictionIsReportedAndTheEarlierConstraintsHold) {
    IssueLog log;
    auto root = View::create({0, 0, 100, 100});
    auto child = childOf(*root);
    const auto r = LayoutAnchors::of(*root), c = LayoutAnchors::of(*child);
    auto conflicting = c.width.equalToConstant(60);
    conflicting->setIdentifier("the late width");
    LayoutConstraint::activate({c.leading.equalTo(r.leading), c.top.equalTo(r.top),
                                c.width.equalToConstant(50), c.height.equalToConstant(10),
                                conflicting});
    root->layoutIfNeeded();
    // The later width of 60 contradicts the earlier 50. The earlier one holds, and exactly one
    // issue names the late constraint by its identifier.
    expectFrame(*child, {0, 0, 50, 10});
    ASSERT_EQ(log.issues().size(), 1u);
    EXPECT_TRUE(log.mentions("the late width")) << log.issues()[0];
    EXPECT_TRUE(log.mentions("contradicts"));
    ASSERT_NE(root->layoutEngine(), nullptr);
    // The engine also keeps the issue, and is reached through the root's layoutEngine.
    EXPECT_EQ(dynamic_cast<ConstraintLayoutEngine&>(*root->layoutEngine()).issues().size(), 1u);

    // The same issue in later passes is not reported again.
    root->setNeedsLayout();
    root->layoutIfNeeded();
    EXPECT_EQ(log.issues().size(), 1u);
}

TEST(LayoutConstraint, OpenUnknownsKeepTheirCurrentValuesAndAreReported) {
    IssueLog log;
    auto root = View::create({0, 0, 100, 100});
    auto child = childOf(*root, {7, 9, 30, 40});
    LayoutConstraint::activate({LayoutAnchors::of(*child).width.equalToConstant(50)});
    root->layoutIfNeeded();
    // Width is the only constrained value. The position 7, 9 and height 40 stay as they were, and
    // all three open unknowns are listed in one issue.
    expectFrame(*child, {7, 9, 50, 40});
    ASSERT_EQ(log.issues().size(), 1u);
    EXPECT_TRUE(log.mentions("height, horizontal position and vertical position"))
        << log.issues()[0];
}

TEST(LayoutConstraint, AnOpenSizeTakesTheIntrinsicContentSizeWithoutComplaint) {
    IssueLog log;
    auto root = View::create({0, 0, 300, 100});
    auto label = Label::create();
    label->setText("Prisel");
    root->addSubview(label);
    const auto r = LayoutAnchors::of(*root), l = LayoutAnchors::of(*label);
    LayoutConstraint::activate({l.centerX.equalTo(r.centerX), l.centerY.equalTo(r.centerY)});
    root->layoutIfNeeded();
    // The label has only its center constrained, so its size comes from its intrinsic content size
    // and it is centred on (150, 50). No issue is raised.
    const Size natural = *label->intrinsicContentSize();
    ASSERT_GT(natural.width, 0);
    expectFrame(*label,
                {150 - natural.width / 2, 50 - natural.height / 2, natural.width, natural.height});
    EXPECT_TRUE(log.issues().empty());
}

TEST(LayoutConstraint, ChangingTheConstantOrDeactivatingTakesEffectInTheNextPass) {
    auto root = View::create({0, 0, 100, 100});
    auto child = childOf(*root);
    const auto r = LayoutAnchors::of(*root), c = LayoutAnchors::of(*child);
    auto left = c.left.equalTo(r.left, {.constant = 10});
    LayoutConstraint::activate(
        {left, c.top.equalTo(r.top), c.width.equalToConstant(20), c.height.equalToConstant(20)});
    EXPECT_TRUE(left->isActive());
    root->layoutIfNeeded();
    // No setNeedsLayout is called here, so changing the constant must schedule the next pass
    // itself.
    left->setConstant(30);
    root->layoutIfNeeded();
    expectFrame(*child, {30, 0, 20, 20});

    IssueLog log;
    // Once deactivated, nothing fixes the child's x. The next pass keeps 30 despite the larger
    // root and reports the position as open.
    left->setActive(false);
    EXPECT_FALSE(left->isActive());
    root->setFrame({0, 0, 500, 500});
    root->layoutIfNeeded();
    expectFrame(*child, {30, 0, 20, 20}); // kept, and reported as open
    EXPECT_TRUE(log.mentions("horizontal position"));
}

TEST(LayoutConstraint, ConstraintsAreDroppedWhenTheirViewsLeaveOrGoAway) {
    IssueLog log;
    auto root = View::create({0, 0, 100, 100});
    auto anchorView = childOf(*root, {0, 0, 10, 10});
    auto child = childOf(*root);
    const auto a = LayoutAnchors::of(*anchorView), c = LayoutAnchors::of(*child);
    auto toSibling = c.left.equalTo(a.right);
    auto size = c.width.equalToConstant(5);
    LayoutConstraint::activate({toSibling, size});
    root->layoutIfNeeded();
    EXPECT_NEAR(child->frame().minX(), 10, tolerance);

    // Once the sibling has left and been released, the constraint to it is inactive after the next
    // pass. The child's own width constraint stays.
    anchorView->removeFromSuperview();
    anchorView.reset();
    root->setNeedsLayout();
    root->layoutIfNeeded();
    EXPECT_FALSE(toSibling->isActive());
    EXPECT_TRUE(size->isActive());

    child->removeFromSuperview();
    root->setNeedsLayout();
    root->layoutIfNeeded();
    // With the child gone too, nothing is left, and the engine's constraint list is empty.
    EXPECT_FALSE(size->isActive());
    EXPECT_TRUE(dynamic_cast<ConstraintLayoutEngine&>(*root->layoutEngine()).constraints().empty());
}

TEST(LayoutConstraint, LayoutSetsBoundsAndCentreAndLeavesTheTransform) {
    auto root = View::create({0, 0, 100, 100});
    auto child = childOf(*root);
    child->setTransform(AffineTransform::scale(2, 2));
    const auto r = LayoutAnchors::of(*root), c = LayoutAnchors::of(*child);
    LayoutConstraint::activate({c.centerX.equalTo(r.centerX), c.centerY.equalTo(r.centerY),
                                c.width.equalToConstant(10), c.height.equalToConstant(10)});
    root->layoutIfNeeded();
    // Layout sets center and bounds only. The child's drawn frame stays 20 x 20 because of the
    // transform it keeps.
    EXPECT_EQ(child->center(), (Point{50, 50}));
    EXPECT_EQ(child->bounds().size, (Size{10, 10}));
    EXPECT_EQ(child->transform(), AffineTransform::scale(2, 2));
}

TEST(LayoutConstraint, ASizeBelowZeroBecomesZero) {
    auto root = View::create({0, 0, 100, 100});
    auto child = childOf(*root);
    const auto r = LayoutAnchors::of(*root), c = LayoutAnchors::of(*child);
    // The width works out to 100 - 150 = -50 and is clamped to 0.
    LayoutConstraint::activate({c.width.equalTo(r.width, {.constant = -150}),
                                c.height.equalToConstant(1), c.left.equalTo(r.left),
                                c.top.equalTo(r.top)});
    root->layoutIfNeeded();
    EXPECT_EQ(child->bounds().width(), 0);
}

TEST(LayoutConstraintDeathTest, DefectsStopWithAMessage) {
    // The threadsafe style runs each death statement in a fresh run of the test binary instead of
    // a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto root = View::create({0, 0, 100, 100});
    auto child = childOf(*root);
    auto loose = View::create();
    const auto r = LayoutAnchors::of(*root), c = LayoutAnchors::of(*child);
    // Each statement must end the process with a message containing the given text. Mixing a
    // vertical and a horizontal anchor, giving a position a constant, a non-finite multiplier,
    // activating a view with no superview, and constraining views in separate trees all stop this
    // way.
    EXPECT_DEATH((void)c.top.equalTo(r.leading), "View.top cannot equal View.leading");
    EXPECT_DEATH((void)c.top.equalToConstant(3), "only a width or a height");
    EXPECT_DEATH((void)c.width.equalTo(r.width, {.multiplier = std::nan("")}), "finite");
    EXPECT_DEATH(LayoutAnchors::of(*loose).width.equalToConstant(3)->setActive(true),
                 "add the view to its superview");
    EXPECT_DEATH(c.top.equalTo(LayoutAnchors::of(*loose).top)->setActive(true),
                 "no common ancestor");
    View onStack;
    // Anchors need a view held by a shared_ptr, so a view on the stack stops with this message.
    EXPECT_DEATH((void)LayoutAnchors::of(onStack), "owned by a shared_ptr");
}
