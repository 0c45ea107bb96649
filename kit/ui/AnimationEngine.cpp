/*
 * Records property changes made inside animation blocks as timed records per view and property,
 * and computes what each record shows at a given time. record adds to the innermost context's
 * group. step retires records that are overtaken or finished, drops them, and runs the completions
 * of groups whose last record has retired. presentationValue interpolates the showing record along
 * its curve. m_views lists the views given records; step prunes a view once its lists are empty,
 * and forget removes it.
 */
#include "kit/ui/AnimationEngine.h"

#include "kit/core/Fatal.h"
#include "kit/ui/View.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kit {

namespace {

// A cubic Bezier timing curve through (0,0), (x1,y1), (x2,y2), (1,1).
double bezierTiming(double x1, double y1, double x2, double y2, double t) {
    // The Bezier polynomial for one coordinate at parameter s, with its end points fixed at 0 and
    // 1.
    const auto coordinate = [](double p1, double p2, double s) {
        const double u = 1 - s;
        return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
    };
    // x(s) is monotonic for control points in 0...1: bisection always converges.
    double lo = 0, hi = 1, s = t;
    // Sixty halvings narrow the interval to 2^-60, well below the 1e-12 tolerance, so the loop
    // stops by then at the latest.
    for (int i = 0; i < 60; ++i) {
        s = (lo + hi) / 2;
        const double x = coordinate(x1, x2, s);
        if (std::abs(x - t) < 1e-12)
            break;
        if (x < t)
            lo = s;
        else
            hi = s;
    }
    // The y at the parameter whose x matched t is the curve's output; for example, easeInOut at t
    // = 0.5 matches on the first try and gives 0.5.
    return coordinate(y1, y2, s);
}

double lerp(double a, double b, double p) {
    return a + (b - a) * p;
}

// A transform as a turn applied after a scale and shear: turn(angle) * [sx k; 0 sy].
struct TurnedScale {
    double angle, sx, sy, k;

    // angle and sx come from the first column; k and sy are the second column turned back by
    // -angle, so turn(angle) * [sx k; 0 sy] rebuilds t.
    explicit TurnedScale(const AffineTransform& t)
        : angle(std::atan2(t.b, t.a)), sx(std::hypot(t.a, t.b)) {
        const double cs = std::cos(angle), sn = std::sin(angle);
        k = t.c * cs + t.d * sn;
        sy = t.d * cs - t.c * sn;
    }
};

// Transforms that differ by a turn move through the turn, keeping their size on the way, where
// mixing their entries would shrink the view (to nothing, half way through a half turn). Others,
// and any with a mirror, mix entry by entry.
AffineTransform lerpTransform(const AffineTransform& a, const AffineTransform& b, double p) {
    const TurnedScale from(a), to(b);
    double turn = to.angle - from.angle;
    constexpr double pi = std::numbers::pi;
    // The turn is taken the short way round, so 270 degrees becomes -90.
    if (turn > pi + 1e-9)
        turn -= 2 * pi;
    else if (turn < -pi - 1e-9)
        turn += 2 * pi;
    if (a.determinant() <= 0 || b.determinant() <= 0 || std::abs(turn) < 1e-9)
        return {lerp(a.a, b.a, p), lerp(a.b, b.b, p),   lerp(a.c, b.c, p),
                lerp(a.d, b.d, p), lerp(a.tx, b.tx, p), lerp(a.ty, b.ty, p)};
    // Example: from the identity to a half turn at p = 0.5 gives angle pi/2 with sx = sy = 1, a
    // quarter turn at full size, where mixing the entries would give the zero matrix.
    const double angle = from.angle + turn * p;
    const double sx = lerp(from.sx, to.sx, p), sy = lerp(from.sy, to.sy, p);
    const double k = lerp(from.k, to.k, p);
    const double cs = std::cos(angle), sn = std::sin(angle);
    return {cs * sx,
            sn * sx,
            cs * k - sn * sy,
            sn * k + cs * sy,
            lerp(a.tx, b.tx, p),
            lerp(a.ty, b.ty, p)};
}

Color lerpColor(const std::optional<Color>& from, const std::optional<Color>& to, double p) {
    // An absent colour fades as the other colour at alpha 0; premultiplied mixing keeps the
    // hue of a colour fading in or out from turning grey on the way.
    const Color a = from ? *from : to->withAlpha(0);
    const Color b = to ? *to : from->withAlpha(0);
    const double alpha = lerp(a.alpha, b.alpha, p);
    // When both ends are transparent, the premultiplied channels would divide by zero, so the
    // target's colour is returned at alpha 0.
    if (alpha <= 0)
        return b.withAlpha(0);
    const auto channel = [&](double ca, double cb) {
        // Example: red at alpha 1 fading to absent, half way: alpha is 0.5 and the red channel is
        // (1*1 + 1*0)/2 / 0.5 = 1, so it stays pure red rather than darkening.
        return lerp(ca * a.alpha, cb * b.alpha, p) / alpha;
    };
    return {channel(a.red, b.red), channel(a.green, b.green), channel(a.blue, b.blue), alpha};
}

bool started(const AnimationRecord& r, double now) {
    return r.start <= now;
}
double endTime(const AnimationRecord& r) {
    return r.start + r.duration;
}

// Index of the record that shows at `now`: the last added of those started.
std::optional<std::size_t> showingIndex(const std::vector<AnimationRecord>& list, double now) {
    // The walk starts from the end because later records take over from earlier ones once they
    // start.
    for (std::size_t i = list.size(); i-- > 0;)
        if (started(list[i], now))
            return i;
    return std::nullopt;
}

AnimatableValue valueAt(const AnimationRecord& r, double now) {
    if (r.duration <= 0 || now >= endTime(r))
        return r.to;
    const double progress = std::clamp((now - r.start) / r.duration, 0.0, 1.0);
    return interpolate(r.from, r.to, animationCurveValue(r.curve, progress));
}

} // namespace

double animationCurveValue(AnimationCurve curve, double t) {
    if (t <= 0)
        return 0;
    if (t >= 1)
        return 1;
    switch (curve) {
    case AnimationCurve::linear:
        return t;
    case AnimationCurve::easeIn:
        return bezierTiming(0.42, 0, 1, 1, t);
    case AnimationCurve::easeOut:
        return bezierTiming(0, 0, 0.58, 1, t);
    case AnimationCurve::easeInOut:
        return bezierTiming(0.42, 0, 0.58, 1, t);
    }
    return t;
}

AnimatableValue interpolate(const AnimatableValue& from, const AnimatableValue& to, double p) {
    if (from.index() != to.index())
        return to;
    return std::visit(
        [&](const auto& a) -> AnimatableValue {
            using T = std::decay_t<decltype(a)>;
            const auto& b = std::get<T>(to);
            if constexpr (std::is_same_v<T, double>) {
                return lerp(a, b, p);
            } else if constexpr (std::is_same_v<T, Point>) {
                return Point{lerp(a.x, b.x, p), lerp(a.y, b.y, p)};
            } else if constexpr (std::is_same_v<T, Rect>) {
                return Rect(lerp(a.minX(), b.minX(), p), lerp(a.minY(), b.minY(), p),
                            lerp(a.width(), b.width(), p), lerp(a.height(), b.height(), p));
            } else if constexpr (std::is_same_v<T, AffineTransform>) {
                return lerpTransform(a, b, p);
            } else {
                if (!a && !b)
                    return std::optional<Color>{};
                return std::optional<Color>{lerpColor(a, b, p)};
            }
        },
        from);
}

bool PropertyAnimations::empty() const {
    return std::all_of(records.begin(), records.end(), [](const auto& l) { return l.empty(); });
}

AnimationEngine& AnimationEngine::shared() {
    static auto* engine = new AnimationEngine();
    return *engine;
}

const AnimationEngine::Context* AnimationEngine::currentContext() const {
    // An empty context pushed on top hides any outer ones, so record ignores changes until it is
    // popped.
    if (m_contexts.empty() || !m_contexts.back())
        return nullptr;
    return &*m_contexts.back();
}

void AnimationEngine::pushContext(std::optional<Context> context) {
    m_contexts.push_back(std::move(context));
}

void AnimationEngine::popContext() {
    if (m_contexts.empty())
        fatal("AnimationEngine: unbalanced animation block");
    m_contexts.pop_back();
}

void AnimationEngine::record(View& view, AnimatableProperty property, AnimatableValue from,
                             AnimatableValue to) {
    const Context* context = currentContext();
    if (!context)
        return;
    if (!view.m_animations)
        view.m_animations = std::make_unique<PropertyAnimations>();
    auto& list = view.m_animations->records[static_cast<std::size_t>(property)];
    // A second change of the same property in one block moves the same animation's target.
    for (auto& r : list) {
        // Only a live record of the same group counts, so a change in a later block, or one made
        // after the record ended, adds a new record that takes over.
        if (r.group == context->group && !r.ended) {
            r.to = to;
            return;
        }
    }
    AnimationRecord r;
    r.sequence = ++m_sequence;
    r.start = context->beginTime + context->delay;
    r.duration = std::max(0.0, context->duration);
    r.curve = context->options.curve;
    r.from = from;
    r.to = to;
    r.group = context->group;
    // Each record holds one count on its group until retire releases it; the group's completion is
    // queued when the count reaches zero.
    ++r.group->running;
    list.push_back(std::move(r));
    if (std::find(m_views.begin(), m_views.end(), &view) == m_views.end())
        m_views.push_back(&view);
}

void AnimationEngine::retire(AnimationRecord& record, bool finished) {
    // Retiring twice does nothing, so a group's count drops once per record, whether the record
    // finished, was overtaken or was cancelled.
    if (record.ended)
        return;
    record.ended = true;
    auto& group = *record.group;
    // Any record cut short makes the whole group report that it did not finish.
    if (!finished)
        group.cutShort = true;
    if (--group.running == 0)
        m_due.push_back(record.group);
}

bool AnimationEngine::cancel(View& view, std::optional<AnimatableProperty> property) {
    if (!view.m_animations)
        return false;
    bool any = false;
    for (std::size_t p = 0; p < animatablePropertyCount; ++p) {
        if (property && static_cast<std::size_t>(*property) != p)
            continue;
        auto& list = view.m_animations->records[p];
        for (auto& r : list)
            retire(r, false);
        // The result is true if this call found any records, ended or not.
        any = any || !list.empty();
        list.clear();
    }
    return any;
}

// Queues a completion to run on the next step, even when the group has no records.
void AnimationEngine::completeLater(std::shared_ptr<AnimationGroup> group) {
    m_due.push_back(std::move(group));
}

std::optional<AnimatableValue> AnimationEngine::presentationValue(const View& view,
                                                                  AnimatableProperty property,
                                                                  double now) const {
    if (!view.m_animations)
        return std::nullopt;
    const auto& list = view.m_animations->records[static_cast<std::size_t>(property)];
    if (list.empty())
        return std::nullopt;
    const auto index = showingIndex(list, now);
    // Before the first record starts, a delayed animation shows its starting value.
    if (!index)
        return list.front().from;
    return valueAt(list[*index], now);
}

void AnimationEngine::step(double now) {
    for (View* view : m_views) {
        auto& animations = *view->m_animations;
        for (auto& list : animations.records) {
            const auto index = showingIndex(list, now);
            if (!index)
                continue;
            // An earlier record counts as finished only if it ended by the time the showing one
            // started; one still running when it was overtaken is cut short.
            const double takeover = list[*index].start;
            for (std::size_t i = 0; i < *index; ++i)
                retire(list[i], endTime(list[i]) <= takeover);
            auto& showing = list[*index];
            if (now >= endTime(showing))
                retire(showing, true);
            // Earlier records no longer show; the showing one goes once it has ended and
            // nothing later waits to take over from it.
            list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(*index));
            if (list.size() == 1 && list.front().ended)
                list.clear();
        }
    }
    std::erase_if(m_views, [](View* v) { return v->m_animations->empty(); });

    // Completions may start new animations or cancel others: run them from a copy.
    auto due = std::move(m_due);
    // A moved-from vector is valid but not guaranteed to be empty, so it is cleared before any
    // completion can push onto it.
    m_due.clear();
    // A completion receives true unless some record of its group was cut short or cancelled.
    for (auto& group : due)
        if (group->completion)
            group->completion(!group->cutShort);
}

bool AnimationEngine::isMoving(double now) const {
    for (const View* view : m_views)
        for (const auto& list : view->m_animations->records) {
            const auto index = showingIndex(list, now);
            // Moving means a live showing record before its end; a delayed record that has not yet
            // started does not count.
            if (index && !list[*index].ended && now < endTime(list[*index]))
                return true;
        }
    return false;
}

std::optional<double> AnimationEngine::nextEventTime(double now) const {
    if (!m_due.empty())
        return now;
    std::optional<double> next;
    const auto consider = [&](double t) { next = next ? std::min(*next, t) : t; };
    for (const View* view : m_views)
        for (const auto& list : view->m_animations->records)
            for (const auto& r : list) {
                if (!r.ended)
                    consider(started(r, now) ? std::max(now, endTime(r)) : r.start);
                if (r.ended && r.start > now)
                    consider(r.start);
            }
    // While anything is moving the answer is now, whatever the next end time is.
    if (isMoving(now))
        return now;
    return next;
}

bool AnimationEngine::hasDueWork(double now) const {
    if (!m_due.empty())
        return true;
    for (const View* view : m_views)
        for (const auto& list : view->m_animations->records) {
            const auto index = showingIndex(list, now);
            if (!index)
                continue;
            // Superseded records and a showing record past its end are retired by a step.
            if (*index > 0)
                return true;
            if (!list[*index].ended && now >= endTime(list[*index]))
                return true;
            if (list[*index].ended && list.size() == 1)
                return true;
        }
    return false;
}

void AnimationEngine::forget(View& view) {
    // Cancelling first retires the view's records, which queues the affected groups' completions
    // as cut short, before the view's pointer leaves the list.
    cancel(view, std::nullopt);
    std::erase(m_views, &view);
}

} // namespace kit
