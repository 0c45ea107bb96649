#pragma once

#include "kit/ui/ControlState.h"
#include "kit/ui/View.h"

#include <functional>
#include <memory>
#include <vector>

namespace kit {

// A view that turns touches into actions: highlighted while a press stays inside it, and
// reporting a release inside as `touchUpInside`. Main thread only.
class Control : public View {
  public:
    using Action = std::function<void(Control& sender)>;

    explicit Control(Rect frame = {});

    [[nodiscard]] bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    [[nodiscard]] bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    [[nodiscard]] bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    [[nodiscard]] ControlState state() const;
    // Whether the keyboard's focus is on this control. The owner of a set of controls moves
    // the focus between them and presses the focused one for Return or Space; a control that
    // draws itself shows the focus (a button draws a ring). Not part of `state()`, so titles
    // and colours per state are unchanged by it.
    [[nodiscard]] bool isFocused() const { return m_focused; }
    void setFocused(bool focused);

    // Runs `action` for every `event`, in the order actions were added.
    void addAction(ControlEvent event, Action action);
    // As above, but only while `target` lives: the action is skipped (and dropped) once the
    // target is gone, so a control never keeps its target alive.
    void addTarget(std::weak_ptr<void> target, ControlEvent event, Action action);
    void removeAllActions();
    // Runs the actions for `event` now, as a touch would.
    void sendActions(ControlEvent event);

    void touchesBegan(const Touch& touch) override;
    void touchesMoved(const Touch& touch) override;
    void touchesEnded(const Touch& touch) override;
    void touchesCancelled(const Touch& touch) override;

    [[nodiscard]] View* hitTest(Point point) override;

  protected:
    // Called after enabled, selected or highlighted changed.
    virtual void stateDidChange() {}

  private:
    struct Entry {
        ControlEvent event;
        bool hasTarget;
        std::weak_ptr<void> target;
        Action action;
    };
    bool isInside(const Touch& touch) const;

    bool m_enabled = true;
    bool m_selected = false;
    bool m_highlighted = false;
    bool m_focused = false;
    bool m_tracking = false;
    std::vector<Entry> m_actions;
};

} // namespace kit
