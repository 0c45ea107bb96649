#pragma once

#include "kit/ui/ViewController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {

class Button;
class Label;
class View;

struct AlertAction {
    enum class Style { normal, cancel, destructive };
    std::string title;
    Style style = Style::normal;
    // Runs once, on the main thread, after the alert has been dismissed. May be empty.
    std::function<void()> handler;
};

// A modal dialog: a title, a message and one button per action over a dimmed screen. Tapping
// a button dismisses the alert and then runs that action's handler. Presented over the full
// screen, so the presenter stays visible and gets no disappear calls.
//
// Keys: one button has the keyboard's focus and shows a ring; it starts on the preferred
// action (the cancel action unless another is set, else the first). Tab and the arrow keys move
// the focus to the next button, Shift+Tab and the arrows back to the previous one (both wrap
// round); Return and Space press the focused button; Escape picks the cancel action. Main
// thread only.
class AlertController : public ViewController {
  public:
    AlertController(std::string title, std::string message);
    [[nodiscard]] static std::shared_ptr<AlertController> create(std::string title,
                                                                 std::string message);

    [[nodiscard]] const std::string& message() const { return m_message; }
    // Add actions before presenting.
    void addAction(AlertAction action);
    [[nodiscard]] const std::vector<AlertAction>& actions() const { return m_actions; }
    // The action the keyboard's focus starts on, by index.
    void setPreferredAction(std::size_t index);
    // Picks action `index` as its button would (once per alert; later picks do nothing).
    void pickAction(std::size_t index) { actionTapped(index); }
    // The button of action `index`, once the view has loaded.
    [[nodiscard]] Button* buttonForAction(std::size_t index) const;
    [[nodiscard]] View* panel() const { return m_panel.get(); }
    // The action whose button has the keyboard's focus (none without actions).
    [[nodiscard]] std::optional<std::size_t> focusedAction() const;

    void loadView() override;
    void viewDidLayoutSubviews() override;
    bool keyPressed(const KeyEvent& event) override;

  private:
    [[nodiscard]] std::optional<std::size_t> cancelAction() const;

    void actionTapped(std::size_t index);
    void moveFocus(int step);
    void focusAction(std::size_t index);

    std::string m_message;
    std::vector<AlertAction> m_actions;
    std::shared_ptr<View> m_panel;
    std::shared_ptr<Label> m_titleLabel;
    std::shared_ptr<Label> m_messageLabel;
    std::vector<std::shared_ptr<Button>> m_buttons;
    std::vector<std::shared_ptr<View>> m_separators;
    bool m_handled = false;
    std::optional<std::size_t> m_preferred;
    std::size_t m_focus = 0;
};

} // namespace kit
