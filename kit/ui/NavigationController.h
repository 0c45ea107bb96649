#pragma once

#include "kit/ui/ViewController.h"

#include <memory>

namespace kit {

class Label;
class View;

// A root controller shown under a title bar that carries the root's title. The root is a
// child: it gets its appearance calls with the navigation controller. Main thread only.
class NavigationController : public ViewController {
  public:
    static constexpr double barHeight = 44;

    explicit NavigationController(std::shared_ptr<ViewController> root);
    [[nodiscard]] static std::shared_ptr<NavigationController>
    create(std::shared_ptr<ViewController> root);

    [[nodiscard]] std::shared_ptr<ViewController> rootViewController() const { return m_root; }
    // Available once the view has loaded.
    [[nodiscard]] View* navigationBar() const { return m_bar.get(); }
    [[nodiscard]] Label* titleLabel() const { return m_titleLabel.get(); }
    // A control at the trailing end of the title bar (a Done button); null removes it.
    void setTrailingBarItem(std::shared_ptr<View> item);
    [[nodiscard]] View* trailingBarItem() const { return m_trailingItem.get(); }

    void loadView() override;
    void viewDidLayoutSubviews() override;
    // Keys go on to the root, which the navigation controller shows.
    bool keyPressed(const KeyEvent& event) override;

  protected:
    void childTitleDidChange(ViewController& child) override;

  private:
    std::shared_ptr<ViewController> m_root;
    std::shared_ptr<View> m_bar;
    std::shared_ptr<Label> m_titleLabel;
    std::shared_ptr<View> m_trailingItem;
};

} // namespace kit
