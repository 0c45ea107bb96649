#pragma once

#include "kit/ui/GestureRecognizer.h"

#include <functional>
#include <memory>
#include <vector>

namespace kit {

// Recognizes a press and release over the same view (the one the recognizer is attached to,
// or one of its subviews), then runs its actions in the order they were added.
class TapGestureRecognizer final : public GestureRecognizer {
  public:
    using Action = std::function<void(TapGestureRecognizer& recognizer)>;

    [[nodiscard]] static std::shared_ptr<TapGestureRecognizer> create();
    // Made with one target and action, as `addTarget` below.
    [[nodiscard]] static std::shared_ptr<TapGestureRecognizer> create(std::weak_ptr<void> target,
                                                                      Action action);

    void addAction(Action action);
    // The action runs only while `target` lives; the recognizer never keeps it alive.
    void addTarget(std::weak_ptr<void> target, Action action);

    void touchBegan(const Touch& touch) override;
    void touchMoved(const Touch& touch) override;
    bool touchEnded(const Touch& touch) override;
    void touchCancelled(const Touch& touch) override;

  private:
    struct Entry {
        bool hasTarget;
        std::weak_ptr<void> target;
        Action action;
    };
    std::vector<Entry> m_actions;
    bool m_tracking = false;
};

} // namespace kit
