/*
 * Implements the controller life cycle: the root view is made on first use, and appearance calls
 * are forwarded to child controllers. Modal presentation links controllers into a chain through
 * m_presenting and m_presented. Every present and dismiss passes through one process-wide queue,
 * so transitions run strictly one after another. Each transition must call transitionEnded()
 * exactly once, or every later one stays queued until abandonTransitions().
 */
#include "kit/ui/ViewController.h"

#include "kit/core/Fatal.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/ui/LayoutLoader.h"
#include "kit/ui/View.h"
#include "kit/ui/Window.h"

#include <cstdlib>
#include <cxxabi.h>
#include <deque>
#include <typeinfo>

namespace kit {

namespace {

constexpr double transitionDuration = 0.25;

// Presentation changes run one at a time; one asked for during another waits its turn.
struct TransitionQueue {
    bool running = false;
    std::deque<std::function<void()>> waiting;
};
TransitionQueue& transitions() {
    static TransitionQueue queue;
    return queue;
}

void startOrQueue(std::function<void()> transition) {
    auto& q = transitions();
    if (q.running) {
        q.waiting.push_back(std::move(transition));
        return;
    }
    q.running = true;
    transition();
}

void transitionEnded() {
    auto& q = transitions();
    q.running = false;
    if (q.waiting.empty())
        return;
    auto next = std::move(q.waiting.front());
    q.waiting.pop_front();
    q.running = true;
    // The next transition starts inside the call that ended the previous one, with `running` set
    // again first so nothing else starts alongside it.
    next();
}

} // namespace

void ViewController::abandonTransitions() {
    auto& q = transitions();
    q.running = false;
    q.waiting.clear();
}

ViewController::ViewController() = default;

ViewController::~ViewController() {
    // Back pointers are cleared so nothing points at a freed controller. The view's pointer is
    // cleared only if it still names this controller, since another controller's setView may have
    // claimed the view.
    if (m_view && m_view->m_viewController == this)
        m_view->m_viewController = nullptr;
    for (auto& child : m_children)
        child->m_parent = nullptr;
    if (m_presented)
        m_presented->m_presenting = nullptr;
}

std::shared_ptr<View> ViewController::view() {
    loadViewIfNeeded();
    return m_view;
}

void ViewController::loadViewIfNeeded() {
    // m_loading makes a view() call from inside loadView() return null instead of recursing.
    // viewDidLoad() runs after the flag is cleared, so it can call view() freely.
    if (m_view || m_loading)
        return;
    m_loading = true;
    loadView();
    if (!m_view)
        setView(View::create());
    m_loading = false;
    viewDidLoad();
}

void ViewController::setView(std::shared_ptr<View> view) {
    if (m_view && m_view->m_viewController == this)
        m_view->m_viewController = nullptr;
    m_view = std::move(view);
    if (m_view)
        m_view->m_viewController = this;
}

void ViewController::loadView() {
    auto view = LayoutLoader::main().loadView(*this);
    setView(view ? std::move(view) : View::create());
}

std::string ViewController::layoutName() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    // If demangling fails, the mangled name is used as is, and free(nullptr) is harmless.
    // Namespaces are stripped, so app::Editor becomes Editor.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    if (const auto pos = name.rfind("::"); pos != std::string::npos)
        name.erase(0, pos + 2);
    return name;
}

void ViewController::viewWillAppear(bool) {}
void ViewController::viewDidAppear(bool) {}
void ViewController::viewWillDisappear(bool) {}
void ViewController::viewDidDisappear(bool) {}

void ViewController::setTitle(std::string title) {
    m_title = std::move(title);
    if (m_parent)
        m_parent->childTitleDidChange(*this);
}

Window* ViewController::window() const {
    return m_view ? m_view->window() : nullptr;
}

void ViewController::beginAppearance(bool appearing, bool animated) {
    // Set before the callbacks, so isVisible() already answers true during viewWillAppear and
    // false during viewWillDisappear; endAppearance() picks the matching did call from it.
    m_visible = appearing;
    if (appearing) {
        loadViewIfNeeded();
        viewWillAppear(animated);
    } else {
        viewWillDisappear(animated);
    }
    // Iterates a copy, since a callback may add or remove children.
    for (const auto& child : std::vector(m_children))
        child->beginAppearance(appearing, animated);
}

void ViewController::endAppearance(bool animated) {
    if (m_visible)
        viewDidAppear(animated);
    else
        viewDidDisappear(animated);
    for (const auto& child : std::vector(m_children))
        child->endAppearance(animated);
}

void ViewController::addChild(std::shared_ptr<ViewController> child) {
    if (!child || child.get() == this)
        return;
    // Detaching first keeps a child in only one parent's list; re-adding a current child moves it
    // to the end.
    child->removeFromParent();
    child->m_parent = this;
    m_children.push_back(std::move(child));
}

void ViewController::removeFromParent() {
    if (!m_parent)
        return;
    auto& siblings = m_parent->m_children;
    std::erase_if(siblings, [this](const auto& c) { return c.get() == this; });
    m_parent = nullptr;
}

void ViewController::present(std::shared_ptr<ViewController> controller, bool animated,
                             Completion completion) {
    if (!controller)
        fatal("ViewController::present: no controller");
    auto self = shared_from_this();
    startOrQueue(
        [self, controller = std::move(controller), animated, completion = std::move(completion)] {
            if (controller->m_presenting) {
                // Already on screen: nothing to show, but the caller still hears back.
                DispatchQueue::main().async([completion] {
                    if (completion)
                        completion();
                });
                transitionEnded();
                return;
            }
            // A child (a navigation controller's root) presents through its container, and
            // presenting while something is presented goes on top of the top-most controller.
            std::shared_ptr<ViewController> presenter = self;
            // With A presenting B, a call on A's child climbs to A, then up to B, and the new
            // controller is presented by B.
            while (presenter->m_parent)
                presenter = presenter->m_parent->shared_from_this();
            while (presenter->m_presented)
                presenter = presenter->m_presented;

            controller->m_presenting = presenter.get();
            presenter->m_presented = controller;
            const bool covers = controller->m_style == ModalPresentationStyle::fullScreen;

            auto view = controller->view();
            Window* window = presenter->window();
            if (window) {
                view->setFrame(window->bounds());
                window->addSubview(view);
            }
            if (covers)
                presenter->beginAppearance(false, animated);
            controller->beginAppearance(true, animated);

            auto finish = [presenter, controller, covers, animated, completion](bool) {
                controller->endAppearance(animated);
                if (covers) {
                    // The covered presenter's view is hidden only after the new view has faded in,
                    // and only while it still has a superview.
                    if (auto v = presenter->viewIfLoaded(); v && v->superview())
                        v->setHidden(true);
                    presenter->endAppearance(animated);
                }
                if (completion)
                    completion();
                transitionEnded();
            };
            if (animated && window) {
                // The alpha is set to 0 outside any animation, so the fade starts from fully
                // transparent.
                View::performWithoutAnimation([&] { view->setAlpha(0); });
                View::animate(
                    transitionDuration, [&] { view->setAlpha(1); }, finish);
            } else {
                // Posted rather than called, so the completion and the next queued transition
                // never run inside present().
                DispatchQueue::main().async([finish] { finish(true); });
            }
        });
}

void ViewController::dismiss(bool animated, Completion completion) {
    auto self = shared_from_this();
    startOrQueue([self, animated, completion = std::move(completion)]() mutable {
        std::shared_ptr<ViewController> presenter = self;
        // With A presenting B and B presenting C, A.dismiss and B.dismiss take A and B as
        // presenter. C.dismiss presents nothing, so it takes its own presenter, B. The chain then
        // holds everything above the presenter, e.g. B and C for A.
        if (!presenter->m_presented) {
            if (!presenter->m_presenting) {
                DispatchQueue::main().async([completion] {
                    if (completion)
                        completion();
                });
                transitionEnded();
                return;
            }
            presenter = presenter->m_presenting->shared_from_this();
        }
        std::vector<std::shared_ptr<ViewController>> chain;
        for (auto c = presenter->m_presented; c; c = c->m_presented)
            chain.push_back(c);
        // Only the style of the controller presented directly by the presenter decides whether the
        // presenter gets appearance calls.
        const bool uncovers = chain.front()->m_style == ModalPresentationStyle::fullScreen;

        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            (*it)->beginAppearance(false, animated);
        if (uncovers) {
            // Shown again before viewWillAppear, undoing the hiding done when it was covered.
            if (auto v = presenter->viewIfLoaded())
                v->setHidden(false);
            presenter->beginAppearance(true, animated);
        }

        // The captured chain keeps each dismissed controller alive while its links are cut and its
        // did calls run, even after presenter->m_presented is reset.
        auto finish = [presenter, chain, uncovers, animated, completion](bool) {
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                if (auto v = (*it)->viewIfLoaded())
                    v->removeFromSuperview();
                (*it)->m_presenting = nullptr;
                (*it)->m_presented = nullptr;
            }
            presenter->m_presented = nullptr;
            for (auto it = chain.rbegin(); it != chain.rend(); ++it)
                (*it)->endAppearance(animated);
            if (uncovers)
                presenter->endAppearance(animated);
            if (completion)
                completion();
            transitionEnded();
        };
        // Only the top-most view fades; the views beneath it are removed at the end without
        // animation.
        auto topView = chain.back()->viewIfLoaded();
        if (animated && topView && topView->window()) {
            View::animate(
                transitionDuration, [&] { topView->setAlpha(0); }, finish);
        } else {
            DispatchQueue::main().async([finish] { finish(true); });
        }
    });
}

} // namespace kit
