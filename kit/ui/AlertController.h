#pragma once

#include "kit/ui/ViewController.h"

#include <functional>
#include <memory>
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
// screen, so the presenter stays visible and gets no disappear calls. Main thread only.
class AlertController : public ViewController {
  public:
    AlertController(std::string title, std::string message);
    [[nodiscard]] static std::shared_ptr<AlertController> create(std::string title,
                                                                 std::string message);

    [[nodiscard]] const std::string& message() const { return m_message; }
    // Add actions before presenting.
    void addAction(AlertAction action);
    [[nodiscard]] const std::vector<AlertAction>& actions() const { return m_actions; }
    // The button of action `index`, once the view has loaded.
    [[nodiscard]] Button* buttonForAction(std::size_t index) const;
    [[nodiscard]] View* panel() const { return m_panel.get(); }

    void loadView() override;
    void viewDidLayoutSubviews() override;

  private:
    void actionTapped(std::size_t index);

    std::string m_message;
    std::vector<AlertAction> m_actions;
    std::shared_ptr<View> m_panel;
    std::shared_ptr<Label> m_titleLabel;
    std::shared_ptr<Label> m_messageLabel;
    std::vector<std::shared_ptr<Button>> m_buttons;
    std::vector<std::shared_ptr<View>> m_separators;
    bool m_handled = false;
};

} // namespace kit
