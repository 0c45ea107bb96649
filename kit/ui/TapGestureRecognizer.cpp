/*
 * Tracks a touch from begin to end and runs the recorded actions when it ends. Entries added with
 * a target are skipped, and later pruned, once their target is gone. An end without a prior begin,
 * or after a cancel, fires nothing and returns false.
 */
#include "kit/ui/TapGestureRecognizer.h"

#include "kit/ui/Touch.h"

namespace kit {

std::shared_ptr<TapGestureRecognizer> TapGestureRecognizer::create() {
    return std::make_shared<TapGestureRecognizer>();
}

std::shared_ptr<TapGestureRecognizer> TapGestureRecognizer::create(std::weak_ptr<void> target,
                                                                   Action action) {
    auto recognizer = create();
    recognizer->addTarget(std::move(target), std::move(action));
    return recognizer;
}

void TapGestureRecognizer::addAction(Action action) {
    // `hasTarget` separates a plain action from a targeted one, since the empty weak_ptr stored
    // here also reports as expired.
    m_actions.push_back({false, {}, std::move(action)});
}

void TapGestureRecognizer::addTarget(std::weak_ptr<void> target, Action action) {
    m_actions.push_back({true, std::move(target), std::move(action)});
}

void TapGestureRecognizer::touchBegan(const Touch& touch) {
    m_tracking = true;
    setLocationInWindow(touch.locationInWindow);
}

void TapGestureRecognizer::touchMoved(const Touch& touch) {
    setLocationInWindow(touch.locationInWindow);
}

bool TapGestureRecognizer::touchEnded(const Touch& touch) {
    if (!m_tracking)
        return false;
    m_tracking = false;
    setLocationInWindow(touch.locationInWindow);
    // The recognizer (and its view) stay alive while the actions run.
    auto self = shared_from_this();
    // Dead targets are pruned before the copy, so the list does not keep growing with them.
    std::erase_if(m_actions, [](const Entry& e) { return e.hasTarget && e.target.expired(); });
    // Copied so that an action which adds or removes actions cannot upset this loop; actions added
    // now run from the next tap.
    const auto actions = m_actions;
    for (const auto& entry : actions) {
        // Holding the locked target keeps it alive until its action returns.
        std::shared_ptr<void> target;
        if (entry.hasTarget && !(target = entry.target.lock()))
            continue;
        entry.action(*this);
    }
    return true;
}

void TapGestureRecognizer::touchCancelled(const Touch&) {
    m_tracking = false;
}

} // namespace kit
