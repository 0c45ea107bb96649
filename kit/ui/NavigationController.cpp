/*
 * Shows one root controller under a fixed-height title bar. create builds the controller and makes
 * the root its child. loadView builds the bar, the title label, any trailing item and a container
 * holding the root's view. viewDidLayoutSubviews puts the bar at the top and the root's view below
 * it. The title follows the root through childTitleDidChange, and key presses go to the root.
 */
#include "kit/ui/NavigationController.h"

#include "kit/core/Fatal.h"
#include "kit/ui/BarLayout.h"
#include "kit/ui/KeyEvent.h"
#include "kit/ui/Label.h"
#include "kit/ui/View.h"

namespace kit {

NavigationController::NavigationController(std::shared_ptr<ViewController> root)
    : m_root(std::move(root)) {
    // A null root stops the program, so later code uses m_root without checking it.
    if (!m_root)
        fatal("NavigationController: no root controller");
}

std::shared_ptr<NavigationController>
NavigationController::create(std::shared_ptr<ViewController> root) {
    auto controller = std::make_shared<NavigationController>(std::move(root));
    controller->addChild(controller->m_root);
    return controller;
}

void NavigationController::loadView() {
    // The root is added as a child only when it is not one already, as after create.
    if (m_root->parent() != this)
        addChild(m_root);
    // The bar exists before the root's view loads, so the root may style it as it loads.
    m_bar = View::create();
    m_bar->setBackgroundColor(Color::rgb8(248, 248, 248));
    m_bar->layer().setShadowColor(Color::black());
    m_bar->layer().setShadowOpacity(0.15f);
    m_bar->layer().setShadowRadius(1);
    m_bar->layer().setShadowOffset({0, 0.5});
    m_titleLabel = Label::create();
    m_titleLabel->setFont(Font::system(17, FontWeight::semibold));
    m_titleLabel->setTextAlignment(TextAlignment::center);
    m_titleLabel->setMinimumScaleFactor(0.75);
    // The title is copied once here; later changes arrive through childTitleDidChange.
    m_titleLabel->setText(m_root->title());
    m_bar->addSubview(m_titleLabel);
    if (m_trailingItem)
        m_bar->addSubview(m_trailingItem);
    auto container = View::create();
    container->setBackgroundColor(Color::white());
    // The root's view is added before the bar, so the bar and its shadow sit in front of the
    // root's content.
    container->addSubview(m_root->view());
    container->addSubview(m_bar);
    setView(container);
}

void NavigationController::setTrailingBarItem(std::shared_ptr<View> item) {
    // The old item leaves its superview even before the view loads.
    if (m_trailingItem)
        m_trailingItem->removeFromSuperview();
    m_trailingItem = std::move(item);
    // Before load the item is only stored; loadView adds it to the bar.
    if (m_trailingItem && m_bar)
        m_bar->addSubview(m_trailingItem);
    if (auto v = viewIfLoaded())
        v->setNeedsLayout();
}

void NavigationController::viewDidLayoutSubviews() {
    // With bounds of 320 × 480, the bar is 320 × 44 at the top and the root is 320 × 436 at y 44.
    // The max keeps the root's height at 0 when the bounds are shorter than the bar.
    const Rect b = view()->bounds();
    m_bar->setFrame({b.minX(), b.minY(), b.width(), barHeight});
    // The trailing item as wide as its title; the title centred when there is room for it.
    layoutBar({0, 0, b.width(), barHeight}, nullptr, m_titleLabel.get(), m_trailingItem.get(), 8, 8,
              80);
    m_root->view()->setFrame(
        {b.minX(), b.minY() + barHeight, b.width(), std::max(0.0, b.height() - barHeight)});
}

void NavigationController::childTitleDidChange(ViewController& child) {
    // Only the root's title is shown, and only once the label exists.
    if (&child == m_root.get() && m_titleLabel)
        m_titleLabel->setText(child.title());
}

bool NavigationController::keyPressed(const KeyEvent& event) {
    return m_root && m_root->keyPressed(event);
}

} // namespace kit
