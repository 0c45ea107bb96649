#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kit {

struct KeyEvent;
class View;
class Window;

// How a presented controller covers its presenter.
enum class ModalPresentationStyle {
    fullScreen,     // the presenter's view leaves the screen and gets its disappear calls
    overFullScreen, // the presenter stays visible underneath (alerts)
};

// Manages one view tree: loads it on first use and hears of its layout and of its appearing
// and disappearing. Made with make_shared. Main thread only.
//
// Presentation: `present` shows another controller modally above this one, or above the
// top-most controller this one already presents, so nothing presented is ever dropped. A
// transition requested while another runs starts when that one ends. Calls, in order:
//   present:  presenter willDisappear, presented willAppear, (transition),
//             presented didAppear, presenter didDisappear, completion
//   dismiss:  presented willDisappear, presenter willAppear, (transition),
//             presented didDisappear, presenter didAppear, completion
// The presenter's calls are skipped for the overFullScreen style. Completions run once, on
// the main thread.
class ViewController : public std::enable_shared_from_this<ViewController> {
  public:
    using Completion = std::function<void()>;

    ViewController();
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // The root view, loaded on first use: `loadView()` then `viewDidLoad()`.
    [[nodiscard]] std::shared_ptr<View> view();
    [[nodiscard]] std::shared_ptr<View> viewIfLoaded() const { return m_view; }
    [[nodiscard]] bool isViewLoaded() const { return m_view != nullptr; }
    // Installs a root view (as loadView does); the controller becomes its view controller.
    void setView(std::shared_ptr<View> view);
    void loadViewIfNeeded();

    // Makes the root view. The default makes the view described by the layout file named
    // after the controller's class (`layoutName()`) when one is found, else a plain view.
    virtual void loadView();
    // The class name without namespaces, as layout files and logs name the controller.
    [[nodiscard]] virtual std::string layoutName() const;

    virtual void viewDidLoad() {}
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}
    virtual void viewWillAppear(bool animated);
    virtual void viewDidAppear(bool animated);
    virtual void viewWillDisappear(bool animated);
    virtual void viewDidDisappear(bool animated);

    // A key pressed in the window while this controller is on screen. The top-most presented
    // controller hears it first; returning true keeps it from the controllers beneath.
    virtual bool keyPressed(const KeyEvent& /*event*/) { return false; }

    [[nodiscard]] const std::string& title() const { return m_title; }
    void setTitle(std::string title);

    void present(std::shared_ptr<ViewController> controller, bool animated,
                 Completion completion = {});
    // Dismisses what this controller presents (with everything above it), or, when it
    // presents nothing, dismisses this controller from its presenter.
    void dismiss(bool animated, Completion completion = {});
    [[nodiscard]] ViewController* presentingViewController() const { return m_presenting; }
    [[nodiscard]] std::shared_ptr<ViewController> presentedViewController() const {
        return m_presented;
    }
    [[nodiscard]] ModalPresentationStyle modalPresentationStyle() const { return m_style; }
    void setModalPresentationStyle(ModalPresentationStyle style) { m_style = style; }

    // Containment (a navigation controller's root): the parent forwards appearance calls.
    [[nodiscard]] ViewController* parent() const { return m_parent; }
    [[nodiscard]] const std::vector<std::shared_ptr<ViewController>>& children() const {
        return m_children;
    }
    void addChild(std::shared_ptr<ViewController> child);
    void removeFromParent();

    // Forgets the presentation changes that are running or waiting, whose animations will not
    // end because the run loop that drove them has ended (Application::terminate).
    static void abandonTransitions();

    // Between viewWillAppear and viewWillDisappear (inclusive of the transition).
    [[nodiscard]] bool isVisible() const { return m_visible; }
    // The window the root view is in.
    [[nodiscard]] Window* window() const;

  protected:
    // Called on a container when a child's title changed.
    virtual void childTitleDidChange(ViewController& /*child*/) {}

    // This controller held weakly, as its own class: what every callback that may outlive the
    // controller captures (`[weak = weakSelf<Editor>()]`), locking it first thing and returning
    // when the controller is gone. Empty while no shared_ptr owns the controller.
    template <class Self> [[nodiscard]] std::weak_ptr<Self> weakSelf() {
        return std::static_pointer_cast<Self>(weak_from_this().lock());
    }

  private:
    friend class View;
    friend class Window;
    friend class PresentationTransition;

    void beginAppearance(bool appearing, bool animated);
    void endAppearance(bool animated);

    std::shared_ptr<View> m_view;
    std::string m_title;
    ViewController* m_presenting = nullptr;
    std::shared_ptr<ViewController> m_presented;
    ModalPresentationStyle m_style = ModalPresentationStyle::fullScreen;
    ViewController* m_parent = nullptr;
    std::vector<std::shared_ptr<ViewController>> m_children;
    bool m_visible = false;
    bool m_loading = false;
};

} // namespace kit
