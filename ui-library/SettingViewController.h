#pragma once

#include "kit/ui/ViewController.h"
#include "ui-library/SettingPresenter.h"
#include "ui-library/StyleUpdatable.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kit {
class Button;
class Label;
class ScrollView;
class View;
} // namespace kit

namespace uilib {

// The settings screen: one row per presenter row (tap a selectable row to change it) and a
// Done button. The host wraps it in a navigation controller, presents that, and sets
// onWillDismiss to dismiss it; Done and Escape call onWillDismiss.
//
// Keys: the keyboard's focus shows as a ring on one selectable row, the first when the screen
// opens. Down and Tab move it to the next selectable row, Up and Shift+Tab to the previous one
// (Tab wraps round, the arrows stop at the ends); Return and Space change the focused row as a
// tap on it does. Main thread only.
class SettingViewController : public kit::ViewController, public StyleUpdatable {
  public:
    explicit SettingViewController(std::shared_ptr<SettingPresenter> settingPresenter);
    [[nodiscard]] static std::shared_ptr<SettingViewController>
    create(std::shared_ptr<SettingPresenter> settingPresenter);

    // Set by the host; called when the user asks to leave the screen.
    std::function<void()> onWillDismiss;

    // Available once the view has loaded.
    [[nodiscard]] kit::Button* doneButton() const { return m_doneButton.get(); }
    // The tappable area of a row, and its value label (null for a kind not shown).
    [[nodiscard]] kit::Button* rowButton(SettingPresenter::RowKind kind) const;
    [[nodiscard]] kit::Label* valueLabel(SettingPresenter::RowKind kind) const;
    // The row with the keyboard's focus (none when no row can be changed).
    [[nodiscard]] std::optional<SettingPresenter::RowKind> focusedRow() const;
    // The presenter's notice under the rows (hidden when it has none).
    [[nodiscard]] kit::Label* noticeLabel() const { return m_noticeLabel.get(); }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    bool keyPressed(const kit::KeyEvent& event) override;
    [[nodiscard]] bool wantsKeyRepeat(const kit::KeyEvent& event) const override;
    void updateStyle() override;

  private:
    struct RowViews {
        SettingPresenter::RowKind kind;
        std::shared_ptr<kit::View> container;
        std::shared_ptr<kit::Label> titleLabel;
        std::shared_ptr<kit::Label> valueLabel;
        std::shared_ptr<kit::Button> button;
        std::shared_ptr<kit::Label> chevron;
    };
    void reloadRows();
    void done();
    // Moves the focus `step` selectable rows on; `wrap` goes round past either end.
    void moveFocus(int step, bool wrap);
    void showFocus();

    std::shared_ptr<SettingPresenter> m_settingPresenter;
    std::shared_ptr<kit::Button> m_doneButton;
    std::vector<RowViews> m_rows;
    std::optional<std::size_t> m_focus;
    std::shared_ptr<kit::Label> m_noticeLabel;
    // Holds the rows and the notice, which scroll when they are taller than the screen.
    std::shared_ptr<kit::ScrollView> m_scrollView;
};

} // namespace uilib
