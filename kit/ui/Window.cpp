/*
 * Shows a root view controller's view filling the window, and routes pointer, wheel and key input
 * into the view tree. setRootViewController and makeKeyAndVisible send appearance calls in two
 * steps: willAppear at once, and didAppear on the next turn of the main queue, through a weak
 * pointer. A touch is tracked in m_touches by its id from the press to its release or cancel. It
 * keeps the hit view and the gesture recognizers chosen at the press. Touch and wheel delivery run
 * the layout pass first, so hit testing uses current frames.
 */
#include "kit/ui/Window.h"

#include "kit/dispatch/DispatchQueue.h"
#include "kit/ui/Application.h"
#include "kit/ui/Control.h"
#include "kit/ui/GestureRecognizer.h"
#include "kit/ui/ViewController.h"

#include <algorithm>

namespace kit {

Window::Window(Rect frame) : View(frame) {}

Window::~Window() {
    // Clears the application's key window when it is this one, so the application never keeps a
    // pointer to a destroyed window.
    if (Application::shared().keyWindow() == this)
        Application::shared().setKeyWindow(nullptr);
}

std::shared_ptr<Window> Window::create(Rect frame) {
    return std::make_shared<Window>(frame);
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    // Installing the current controller again does nothing, so it gets no disappear and appear
    // pair.
    if (controller == m_root)
        return;
    // The old root gets disappear calls only while the window is shown. viewIfLoaded leaves a
    // never-loaded view unloaded rather than loading it just to remove it.
    if (m_root) {
        if (m_visible)
            m_root->beginAppearance(false, false);
        if (auto v = m_root->viewIfLoaded())
            v->removeFromSuperview();
        if (m_visible)
            m_root->endAppearance(false);
    }
    m_root = std::move(controller);
    if (!m_root)
        return;
    auto view = m_root->view();
    view->setFrame(bounds());
    // Index 0 puts the root's view beneath any other subviews, such as the views of controllers it
    // presents.
    insertSubview(view, 0);
    if (m_visible) {
        m_root->beginAppearance(true, false);
        // The weak pointer drops didAppear when the controller is released before the next turn.
        // The isVisible check drops it when the controller has disappeared in the meantime.
        std::weak_ptr<ViewController> weak = m_root;
        DispatchQueue::main().async([weak] {
            if (auto root = weak.lock(); root && root->isVisible())
                root->endAppearance(false);
        });
    }
}

void Window::makeKeyAndVisible() {
    // The key window is set on every call. The early return below keeps the appear calls to the
    // first time the window is shown.
    Application::shared().setKeyWindow(this);
    m_key = true;
    if (m_visible)
        return;
    m_visible = true;
    setNeedsRender();
    if (!m_root)
        return;
    m_root->beginAppearance(true, false);
    std::weak_ptr<ViewController> weak = m_root;
    DispatchQueue::main().async([weak] {
        if (auto root = weak.lock(); root && root->isVisible())
            root->endAppearance(false);
    });
}

void Window::layoutSubviews() {
    View::layoutSubviews();
    // Controllers' root views (the root's and what it presents) fill the window.
    for (const auto& child : subviews())
        if (child->viewController())
            child->setFrame(bounds());
}

void Window::layoutTree() {
    layoutIfNeeded();
}

void Window::setSafeAreaInsets(EdgeInsets insets) {
    if (insets == m_safeAreaInsets)
        return;
    m_safeAreaInsets = insets;
    // A std::function lets the lambda call itself, so the marking reaches every view of the tree,
    // depth first.
    const std::function<void(View&)> mark = [&](View& view) {
        view.setNeedsLayout();
        for (const auto& child : view.subviews())
            mark(*child);
    };
    mark(*this);
}

void Window::tap(Point location) {
    // An id no real pointer uses, so a tap never collides with a tracked touch.
    constexpr int tapId = -1000;
    sendTouch(tapId, TouchPhase::began, location);
    sendTouch(tapId, TouchPhase::ended, location);
}

void Window::tap(const View& view) {
    tap(view.centerInWindow());
}

void Window::sendTouch(int id, TouchPhase phase, Point location) {
    // Layout runs before anything else, so hit testing sees frames that are up to date.
    layoutTree();
    if (phase == TouchPhase::began) {
        // A second press with an id that is still tracked is dropped, as is any press during a
        // presentation or dismissal.
        if (m_touches.contains(id) || ViewController::isTransitionRunning())
            return;
        for (const auto& [otherId, other] : m_touches) {
            const auto view = other.view.lock();
            if (view && view->isExclusiveTouch())
                return;
        }
        View* hit = hitTest(location);
        if (!hit)
            return;
        if (hit->isExclusiveTouch() && !m_touches.empty())
            return;

        TrackedTouch tracked;
        tracked.touch = Touch{id, TouchPhase::began, location, hit, this};
        tracked.view = hit->weak_from_this();
        // Recognizers of the hit view and its ancestors; those above a control leave the
        // control's touches alone.
        bool aboveControl = false;
        // Recognizers are collected from the hit view upward, up to and including the first
        // Control. For a button inside a view with a pan recognizer, the button's recognizers are
        // kept and the outer view's are not.
        for (View* v = hit; v; v = v->superview()) {
            if (!aboveControl)
                for (const auto& r : v->gestureRecognizers())
                    if (r->isEnabled())
                        tracked.recognizers.push_back(r);
            if (dynamic_cast<Control*>(v))
                aboveControl = true;
        }
        // The callbacks run on copies, and keep holds the view alive. A handler that sends another
        // touch, or ends this one, then does not change what this loop reads.
        auto keep = tracked.view.lock();
        const Touch touch = tracked.touch;
        auto recognizers = tracked.recognizers;
        m_touches.emplace(id, std::move(tracked));
        for (const auto& r : recognizers)
            r->touchBegan(touch);
        if (keep)
            keep->touchesBegan(touch);
        return;
    }

    const auto it = m_touches.find(id);
    if (it == m_touches.end())
        return;
    it->second.touch.phase = phase;
    it->second.touch.locationInWindow = location;
    if (phase == TouchPhase::moved) {
        const Touch touch = it->second.touch;
        auto recognizers = it->second.recognizers;
        auto view = it->second.view.lock();
        for (const auto& r : recognizers)
            r->touchMoved(touch);
        if (view)
            view->touchesMoved(touch);
        return;
    }
    // The entry is moved out and erased before any handler runs, so a handler that sends a touch
    // with this id finds it untracked.
    TrackedTouch tracked = std::move(it->second);
    m_touches.erase(it);
    finishTouch(tracked, tracked.touch, phase == TouchPhase::cancelled);
}

void Window::finishTouch(TrackedTouch& tracked, const Touch& touch, bool cancelled) {
    auto view = tracked.view.lock();
    // A tap needs the release over the view that took the press.
    const bool sameView = !cancelled && view && hitTest(touch.locationInWindow) == view.get();
    bool recognized = false;
    // When sameView holds, each recognizer is offered the release; one that fires with
    // cancelsTouchesInView set takes the tap from the view. Otherwise every recognizer is
    // cancelled. For example, a tap recognizer that fires over a control sends the control
    // touchesCancelled instead of touchesEnded.
    for (const auto& r : tracked.recognizers) {
        if (sameView && r->touchEnded(touch)) {
            if (r->cancelsTouchesInView())
                recognized = true;
        } else if (!sameView) {
            r->touchCancelled(touch);
        }
    }
    if (!view)
        return;
    if (cancelled || recognized)
        view->touchesCancelled(touch);
    else
        view->touchesEnded(touch);
}

bool Window::sendScroll(const ScrollEvent& event) {
    layoutTree();
    View* hit = hitTest(event.locationInWindow);
    if (!hit)
        return false;
    // Each view along the chain stays alive while it handles the event.
    for (auto view = hit->shared_from_this(); view;) {
        if (view->scrollWheel(event))
            return true;
        View* up = view->superview();
        view = up ? up->shared_from_this() : nullptr;
    }
    return false;
}

std::shared_ptr<ViewController> Window::topViewController() const {
    auto top = m_root;
    // Follows the chain of presentations from the root, so root, then A presented by root, then B
    // presented by A, gives B.
    while (top && top->presentedViewController())
        top = top->presentedViewController();
    return top;
}

bool Window::sendKey(const KeyEvent& event) {
    // Any subview whose blocksInputBeneath is true blocks keys, even while no transition runs.
    bool blocked = ViewController::isTransitionRunning();
    for (const auto& child : subviews())
        blocked = blocked || child->blocksInputBeneath();
    // The application's own keys (Quit) stay heard while the screens are blocked: a save's
    // overlay must not swallow a request to quit, which then waits for the save.
    if (blocked)
        return !event.repeat && m_keyHandler && m_keyHandler(event);
    // Keeps the controller alive while it handles the key, which may dismiss it.
    const auto top = topViewController();
    // A repeat reaches neither the controller nor the handler unless the top controller asks for
    // it.
    if (event.repeat && !(top && top->wantsKeyRepeat(event)))
        return false;
    if (top && top->keyPressed(event))
        return true;
    return m_keyHandler && m_keyHandler(event);
}

} // namespace kit
