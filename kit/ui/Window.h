#pragma once

#include "kit/ui/EdgeInsets.h"
#include "kit/ui/KeyEvent.h"
#include "kit/ui/ScrollEvent.h"
#include "kit/ui/Touch.h"
#include "kit/ui/View.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace kit {

class GestureRecognizer;
class ViewController;

// The root of a view tree on a screen: hosts the root view controller's view (and the views
// of what it presents), delivers touches through hit testing and keys to its key handler, and
// tells the backend when it must be drawn again. Made with make_shared. Main thread only.
class Window : public View {
  public:
    explicit Window(Rect frame = {});
    ~Window() override;
    [[nodiscard]] static std::shared_ptr<Window> create(Rect frame = {});

    [[nodiscard]] std::shared_ptr<ViewController> rootViewController() const { return m_root; }
    // Installs the controller's view (loading it) filling the window.
    void setRootViewController(std::shared_ptr<ViewController> controller);

    // Makes this the application's key window and shows it: the root controller gets its
    // appear calls (willAppear now, didAppear on the next turn of the main queue).
    void makeKeyAndVisible();
    [[nodiscard]] bool isKeyWindow() const { return m_key; }
    [[nodiscard]] bool isVisible() const { return m_visible; }

    // Input, in window coordinates (points). A press and release over the same view is a tap:
    // gesture recognizers first, then the control's touch-up-inside. A press that comes while
    // a controller is presented or dismissed is dropped, not kept for later.
    void sendTouch(int id, TouchPhase phase, Point location);
    // Presses and releases at one point, as a user's quick tap.
    void tap(Point location);
    // Taps where the centre of `view` (a view of this window) is shown, as a user aims.
    void tap(const View& view);
    // A wheel turn goes to the view under the pointer (by hit testing), then up its
    // superviews until one uses it. Returns whether a view used it.
    bool sendScroll(const ScrollEvent& event);
    // A key goes to the top-most presented controller only, then, when that one did not use
    // it, to the window's handler (the application's own keys); nothing beneath the top-most
    // controller hears it. While a presentation or dismissal runs, or a view that blocks input
    // beneath it is shown, no controller hears keys and only the window's handler does (so
    // that Quit is never lost). Auto-repeated keys are dropped unless the top-most controller
    // wants the repeat. Returns whether the key was used.
    using KeyHandler = std::function<bool(const KeyEvent&)>;
    void setKeyHandler(KeyHandler handler) { m_keyHandler = std::move(handler); }
    bool sendKey(const KeyEvent& event);
    // The controller keys go to: the last one the root presents (or the root).
    [[nodiscard]] std::shared_ptr<ViewController> topViewController() const;

    // Runs the layout pass over the tree, controllers' layout calls included.
    void layoutTree();

    // The bands along the window's edges that system bars or rounded corners cover; safe-area
    // layout anchors keep clear of them. Zero unless the backend sets them. Setting new insets
    // marks every view of the window for layout.
    [[nodiscard]] EdgeInsets safeAreaInsets() const { return m_safeAreaInsets; }
    void setSafeAreaInsets(EdgeInsets insets);

    // Set by any change of a view in this window; cleared by the backend after drawing.
    [[nodiscard]] bool needsRender() const { return m_needsRender; }
    void setNeedsRender() { m_needsRender = true; }
    void clearNeedsRender() { m_needsRender = false; }
    // Set when a video view of this window shows a new frame: the backend composes its video
    // layers again, without drawing the interface, unless something else changed too.
    [[nodiscard]] bool needsVideoPresent() const { return m_needsVideoPresent; }
    void setNeedsVideoPresent() { m_needsVideoPresent = true; }
    void clearNeedsVideoPresent() { m_needsVideoPresent = false; }

    void layoutSubviews() override;

  private:
    struct TrackedTouch {
        Touch touch;
        std::vector<std::shared_ptr<GestureRecognizer>> recognizers;
        std::weak_ptr<View> view;
    };
    void finishTouch(TrackedTouch& tracked, const Touch& touch, bool cancelled);

    std::shared_ptr<ViewController> m_root;
    bool m_key = false;
    bool m_visible = false;
    bool m_needsRender = true;
    bool m_needsVideoPresent = false;
    EdgeInsets m_safeAreaInsets;
    KeyHandler m_keyHandler;
    std::map<int, TrackedTouch> m_touches;
};

} // namespace kit
