#pragma once

#include "kit/core/Color.h"
#include "kit/core/Geometry.h"
#include "kit/ui/AnimationOptions.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace kit {

class View;

enum class AnimatableProperty : std::uint8_t { center, bounds, transform, alpha, backgroundColor };
inline constexpr std::size_t animatablePropertyCount = 5;

using AnimatableValue = std::variant<Point, Rect, AffineTransform, double, std::optional<Color>>;

// The value on `curve` at progress `t` in 0...1 (cubic Bezier timing curves).
[[nodiscard]] double animationCurveValue(AnimationCurve curve, double t);
[[nodiscard]] AnimatableValue interpolate(const AnimatableValue& from, const AnimatableValue& to,
                                          double progress);

// One View::animate call: its completion and how many of its animations are still running.
struct AnimationGroup {
    std::function<void(bool)> completion;
    int running = 0;
    bool cutShort = false;
};

// One property's move from one value to another, as added by one animation block.
struct AnimationRecord {
    std::uint64_t sequence = 0;
    double start = 0;
    double duration = 0;
    AnimationCurve curve = AnimationCurve::easeInOut;
    AnimatableValue from;
    AnimatableValue to;
    std::shared_ptr<AnimationGroup> group;
    bool ended = false; // ran to its end; kept only while it still shows
};

// The animations of one view, per property, in the order they were added.
struct PropertyAnimations {
    std::array<std::vector<AnimationRecord>, animatablePropertyCount> records;
    [[nodiscard]] bool empty() const;
};

// Keeps the running view animations, and the animation block being recorded.
//
// Presentation rule for one property at time t: of its animations that have started, the one
// added last shows (interpolated, and holding its end value once done); before any has
// started, the first one's start value shows. An animation stops counting as running when it
// reaches its end or when a later one takes over before its end (cut short).
// Main thread only.
class AnimationEngine {
  public:
    [[nodiscard]] static AnimationEngine& shared();

    // The animation block being recorded, if any (null inside performWithoutAnimation).
    struct Context {
        double duration;
        double delay;
        AnimationOptions options;
        std::shared_ptr<AnimationGroup> group;
        double beginTime;
    };
    [[nodiscard]] const Context* currentContext() const;
    void pushContext(std::optional<Context> context);
    void popContext();

    // Records a change of `property` from `from` to `to` made inside the current block.
    void record(View& view, AnimatableProperty property, AnimatableValue from, AnimatableValue to);
    // Ends every animation of `property` (or of all properties) of the view now, cut short.
    // Returns whether there was any.
    bool cancel(View& view, std::optional<AnimatableProperty> property);
    // Queues a completion for the next step (a block that animated nothing).
    void completeLater(std::shared_ptr<AnimationGroup> group);

    // The presentation value of a property of the view at `now`, or none when no animation
    // of it is held.
    [[nodiscard]] std::optional<AnimatableValue>
    presentationValue(const View& view, AnimatableProperty property, double now) const;

    // Retires finished animations and runs due completions. Called by the run loop.
    void step(double now);
    // True while some animation moves at `now` (the screen must be redrawn every frame).
    [[nodiscard]] bool isMoving(double now) const;
    // The earliest time after which `step` has work or the picture changes; none when idle.
    [[nodiscard]] std::optional<double> nextEventTime(double now) const;
    // True when `step(now)` would retire an animation or run a completion.
    [[nodiscard]] bool hasDueWork(double now) const;
    [[nodiscard]] bool hasAnimations() const { return !m_views.empty() || !m_due.empty(); }

    // Called by a view that goes away.
    void forget(View& view);

  private:
    void retire(AnimationRecord& record, bool finished);

    std::vector<std::optional<Context>> m_contexts;
    std::vector<View*> m_views;
    std::vector<std::shared_ptr<AnimationGroup>> m_due;
    std::uint64_t m_sequence = 0;
};

} // namespace kit
