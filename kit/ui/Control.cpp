/*
 * Implements the control's state flags and its touch-to-action cycle. Each setter changes its flag
 * only when the value differs, then calls stateDidChange and asks for a redraw. A press that
 * begins on an enabled control starts tracking and highlights it. Moves re-highlight according to
 * whether the touch is inside the bounds. The end sends touchUpInside or touchUpOutside, and a
 * cancel sends touchCancel. Actions live in one list and run in the order they were added; entries
 * bound to a target are dropped once the target is gone.
 */
#include "kit/ui/Control.h"

#include "kit/ui/Touch.h"

#include <algorithm>

namespace kit {

Control::Control(Rect frame) : View(frame) {}

void Control::setEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    // Disabling also clears the highlight, so a disabled control never shows as pressed; the flag
    // is set directly, so stateDidChange runs once for both changes.
    if (!enabled)
        m_highlighted = false;
    stateDidChange();
    setNeedsDisplay();
}

void Control::setSelected(bool selected) {
    if (selected == m_selected)
        return;
    m_selected = selected;
    stateDidChange();
    setNeedsDisplay();
}

void Control::setHighlighted(bool highlighted) {
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    stateDidChange();
    setNeedsDisplay();
}

void Control::setFocused(bool focused) {
    if (focused == m_focused)
        return;
    m_focused = focused;
    stateDidChange();
    setNeedsDisplay();
}

// Focus and tracking are left out of the set; for example, highlighted and selected give 1 | 4 =
// 5.
ControlState Control::state() const {
    ControlState s = ControlState::normal;
    if (m_highlighted)
        s = s | ControlState::highlighted;
    if (!m_enabled)
        s = s | ControlState::disabled;
    if (m_selected)
        s = s | ControlState::selected;
    return s;
}

void Control::addAction(ControlEvent event, Action action) {
    m_actions.push_back({event, false, {}, std::move(action)});
}

void Control::addTarget(std::weak_ptr<void> target, ControlEvent event, Action action) {
    m_actions.push_back({event, true, std::move(target), std::move(action)});
}

void Control::removeAllActions() {
    m_actions.clear();
}

void Control::sendActions(ControlEvent event) {
    // Keep the control alive while its actions run: an action may remove it from its window.
    auto self = weak_from_this().lock();
    // Expired entries are pruned before the copy, so they are neither run nor kept.
    std::erase_if(m_actions, [](const Entry& e) { return e.hasTarget && e.target.expired(); });
    // Copy: an action may add or remove actions.
    const auto actions = m_actions;
    for (const auto& entry : actions) {
        if (entry.event != event)
            continue;
        // The target is held for the call, so it cannot go away halfway through the action.
        std::shared_ptr<void> target;
        // An entry without a target skips the lock and always runs.
        if (entry.hasTarget && !(target = entry.target.lock()))
            continue;
        entry.action(*this);
    }
}

bool Control::isInside(const Touch& touch) const {
    return bounds().contains(touch.location(this));
}

void Control::touchesBegan(const Touch&) {
    if (!m_enabled)
        return;
    m_tracking = true;
    setHighlighted(true);
    sendActions(ControlEvent::touchDown);
}

void Control::touchesMoved(const Touch& touch) {
    if (!m_tracking)
        return;
    setHighlighted(isInside(touch));
}

void Control::touchesEnded(const Touch& touch) {
    if (!m_tracking)
        return;
    m_tracking = false;
    setHighlighted(false);
    // The highlight is cleared even when the control was disabled mid-press, but the action is
    // then withheld.
    if (!m_enabled)
        return;
    sendActions(isInside(touch) ? ControlEvent::touchUpInside : ControlEvent::touchUpOutside);
}

void Control::touchesCancelled(const Touch&) {
    if (!m_tracking)
        return;
    m_tracking = false;
    setHighlighted(false);
    sendActions(ControlEvent::touchCancel);
}

View* Control::hitTest(Point point) {
    // A control takes the touches of its own subviews (a button's parts are not targets).
    View* hit = View::hitTest(point);
    // Any hit, on the control or one of its subviews, resolves to the control.
    return hit ? this : nullptr;
}

} // namespace kit
