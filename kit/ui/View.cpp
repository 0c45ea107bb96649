/*
 * Implements the view tree. Geometry is stored as center, bounds and transform, and frame is
 * derived from them. Subviews are owned by their parent and hold a raw back pointer to it. Points
 * convert by going through window space. The file also holds the top-down layout pass, hit testing
 * and gesture recognizer attachment. Animatable setters go through changeAnimatable, which asks
 * the shared AnimationEngine whether an animation block is open: without one it cancels running
 * animations, with one it records the transition. Each visible change ends in invalidate, which
 * asks the containing window for a new render.
 */
#include "kit/ui/View.h"

#include "kit/core/Fatal.h"
#include "kit/dispatch/Clock.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/ui/AnimationEngine.h"
#include "kit/ui/GestureRecognizer.h"
#include "kit/ui/LayoutEngine.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"

#include <algorithm>
#include <cmath>

namespace kit {

namespace {

// The default tint: the toolkit's system blue.
constexpr Color defaultTint = Color::rgb8(0, 122, 255);

// Returns the axis-aligned box around the four transformed corners. For example, scale(2, -1)
// applied to {0, 0, 10, 4} puts x at 0..20 and y at -4..0, giving {0, -4, 20, 4}.
Rect transformedBox(const Rect& r, const AffineTransform& t) {
    const Point corners[4] = {t.apply({r.minX(), r.minY()}), t.apply({r.maxX(), r.minY()}),
                              t.apply({r.minX(), r.maxY()}), t.apply({r.maxX(), r.maxY()})};
    double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
    for (const auto& c : corners) {
        x0 = std::min(x0, c.x);
        x1 = std::max(x1, c.x);
        y0 = std::min(y0, c.y);
        y1 = std::max(y1, c.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// The rectangle of the bounds' size is centred on the origin and passed through the transform
// combined with a translation to `center`, so the transform acts about the centre. Its bounding
// box becomes the frame.
Rect frameFrom(Point center, Size size, const AffineTransform& transform) {
    if (transform.isIdentity())
        return {center.x - size.width / 2, center.y - size.height / 2, size.width, size.height};
    const Rect local(-size.width / 2, -size.height / 2, size.width, size.height);
    return transformedBox(
        local, transform.concatenating(AffineTransform::translation(center.x, center.y)));
}

// std::get throws std::bad_variant_access if the engine's value holds a type other than T.
template <class T> T valueOr(const std::optional<AnimatableValue>& v, const T& fallback) {
    return v ? std::get<T>(*v) : fallback;
}

} // namespace

Rect ViewPresentation::frame() const {
    return frameFrom(center, bounds.size, transform);
}

namespace {
// The first view gets 1, and each later call adds one.
std::uint64_t nextIdentity() {
    static std::uint64_t counter = 0; // views are made on the main thread only
    return ++counter;
}
} // namespace

View::View(Rect frame) : m_identity(nextIdentity()) {
    if (!isMainThread())
        fatal("View: views are made and used on the main thread only");
    // Only the frame's size and centre are kept, and the bounds origin starts at zero. For
    // example, frame {10, 20, 100, 50} gives bounds {0, 0, 100, 50} and center {60, 45}.
    m_bounds = Rect({0, 0}, frame.size);
    m_center = frame.center();
    // Values set earlier on the shared appearance proxy are applied after the geometry is set.
    appearance().apply(*this);
}

View::~View() {
    // Clears the back pointers of subviews and recognizers, which other owners may keep alive
    // after this view is gone.
    AnimationEngine::shared().forget(*this);
    for (auto& child : m_subviews)
        child->m_superview = nullptr;
    for (auto& recognizer : m_gestureRecognizers)
        recognizer->m_view = nullptr;
}

std::shared_ptr<View> View::create(Rect frame) {
    return std::make_shared<View>(frame);
}

ViewAppearance& View::appearance() {
    static ViewAppearance proxy;
    return proxy;
}

void ViewAppearance::apply(View& view) const {
    if (m_exclusiveTouch)
        view.setExclusiveTouch(*m_exclusiveTouch);
    if (m_backgroundColor)
        view.setBackgroundColor(*m_backgroundColor);
    if (m_tintColor)
        view.setTintColor(*m_tintColor);
}

// ---- geometry

Rect View::frame() const {
    return frameFrom(m_center, m_bounds.size, m_transform);
}

void View::setFrame(Rect frame) {
    // Sets center first, then the bounds size, keeping the current bounds origin. Inside an
    // animation block each one records its own transition.
    setCenter(frame.center());
    setBounds(Rect(m_bounds.origin, frame.size));
}

void View::setBounds(Rect bounds) {
    const Rect old = m_bounds;
    if (!changeAnimatable(AnimatableProperty::bounds, m_bounds, bounds))
        return;
    // Only a size change marks the view for layout. A change of the bounds origin alone does not.
    if (old.size != bounds.size)
        setNeedsLayout();
}

void View::setCenter(Point center) {
    changeAnimatable(AnimatableProperty::center, m_center, center);
}

void View::setTransform(const AffineTransform& transform) {
    changeAnimatable(AnimatableProperty::transform, m_transform, transform);
}

void View::setAlpha(double alpha) {
    // Out-of-range values are clamped, so 1.5 is stored as 1 and -0.2 as 0.
    changeAnimatable(AnimatableProperty::alpha, m_alpha, std::clamp(alpha, 0.0, 1.0));
}

void View::setHidden(bool hidden) {
    // Hidden is not animated, so it is compared and set directly.
    if (hidden == m_hidden)
        return;
    m_hidden = hidden;
    invalidate();
}

void View::setBackgroundColor(std::optional<Color> color) {
    changeAnimatable(AnimatableProperty::backgroundColor, m_backgroundColor, color);
}

// Outside an animation block a new value ends the property's animations, so the change shows
// at once (even when the value is unchanged). Inside one, the engine records the move from the
// old value to the new one. Returns whether the value changed.
template <class T>
bool View::changeAnimatable(AnimatableProperty property, T& storage, const T& value) {
    auto& engine = AnimationEngine::shared();
    if (!engine.currentContext()) {
        // cancel reports whether anything was running. Invalidating then makes the presentation
        // jump to the model value, even when the value itself does not change.
        if (engine.cancel(*this, property))
            invalidate();
    } else if (!(storage == value)) {
        engine.record(*this, property, storage, value);
    }
    // An unchanged value returns before invalidate, so it costs no render.
    if (storage == value)
        return false;
    storage = value;
    invalidate();
    return true;
}

Color View::tintColor() const {
    // Walks up the ancestors to the first one with its own tint.
    for (const View* v = this; v; v = v->m_superview)
        if (v->m_tintColor)
            return *v->m_tintColor;
    return defaultTint;
}

void View::setTintColor(std::optional<Color> color) {
    if (color == m_tintColor)
        return;
    m_tintColor = color;
    notifyTintChanged();
}

// The recursion skips subviews with their own tint: neither they nor their subtrees see the
// change.
void View::notifyTintChanged() {
    tintColorDidChange();
    invalidate();
    for (auto& child : m_subviews)
        if (!child->m_tintColor)
            child->notifyTintChanged();
}

void View::setUserInteractionEnabled(bool enabled) {
    m_userInteractionEnabled = enabled;
}
void View::setExclusiveTouch(bool exclusive) {
    m_exclusiveTouch = exclusive;
}

// ---- hierarchy

void View::addSubview(std::shared_ptr<View> view) {
    insertSubview(std::move(view), m_subviews.size());
}

void View::insertSubview(std::shared_ptr<View> view, std::size_t index) {
    if (!view)
        fatal("View::insertSubview: no view");
    // isDescendant(*view) asks whether this view lies inside `view`, which would create a cycle.
    if (view.get() == this || isDescendant(*view))
        fatal("View::insertSubview: a view cannot contain itself");
    // Reordering within the same parent moves the entry without firing didMoveToSuperview or
    // marking layout. Because erasing shifts later entries, an index past the old position drops
    // by one. For example, moving A to index 3 in [A, B, C] gives index 2, and the list becomes
    // [B, C, A].
    if (view->m_superview == this) {
        auto& list = m_subviews;
        const auto it = std::find(list.begin(), list.end(), view);
        const auto from = static_cast<std::size_t>(it - list.begin());
        list.erase(it);
        if (index > from)
            --index;
        index = std::min(index, list.size());
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), std::move(view));
        invalidate();
        return;
    }
    // A view moved from another parent goes through removeFromSuperview, so it hears
    // didMoveToSuperview twice.
    if (view->m_superview)
        view->removeFromSuperview();
    // Any index past the end appends.
    index = std::min(index, m_subviews.size());
    View* raw = view.get();
    m_subviews.insert(m_subviews.begin() + static_cast<std::ptrdiff_t>(index), std::move(view));
    // The back pointer is set before the hooks run, so window() and tintColor() already see the
    // new parent.
    raw->m_superview = this;
    raw->setNeedsLayout();
    setNeedsLayout();
    raw->didMoveToSuperview();
    // Only a view that inherits its tint can see a different colour after the move.
    if (!raw->m_tintColor)
        raw->notifyTintChanged();
    invalidate();
}

void View::removeFromSuperview() {
    View* parent = m_superview;
    if (!parent)
        return;
    parent->invalidate();
    // Keep this view alive until the bookkeeping is done: the parent may hold the last owner.
    auto self = shared_from_this();
    auto& list = parent->m_subviews;
    list.erase(
        std::remove_if(list.begin(), list.end(), [this](const auto& v) { return v.get() == this; }),
        list.end());
    // didMoveToSuperview then runs with no superview.
    m_superview = nullptr;
    parent->setNeedsLayout();
    didMoveToSuperview();
}

void View::bringSubviewToFront(View& view) {
    if (view.m_superview != this)
        return;
    // Reuses the reordering path of insertSubview. A view that is not a subview is ignored.
    insertSubview(view.shared_from_this(), m_subviews.size());
}

// Searches depth first in pre-order, testing this view before its subviews. A search for 0 matches
// the first view without a tag.
View* View::viewWithTag(int tag) {
    if (m_tag == tag)
        return this;
    for (const auto& child : m_subviews)
        if (View* found = child->viewWithTag(tag))
            return found;
    return nullptr;
}

// A view counts as its own descendant.
bool View::isDescendant(const View& ancestor) const {
    for (const View* v = this; v; v = v->m_superview)
        if (v == &ancestor)
            return true;
    return false;
}

// Only a tree whose root is a Window has one. A detached tree returns null.
Window* View::window() const {
    const View* root = this;
    while (root->m_superview)
        root = root->m_superview;
    return dynamic_cast<Window*>(const_cast<View*>(root));
}

// ---- coordinates

namespace {
// Maps a point in `view`'s bounds space to its superview's space.
Point toSuperview(const View& view, Point p) {
    // Converts relative to the bounds' midpoint, so the bounds origin shifts the content. For
    // example, bounds {0, 0, 100, 50} with center {200, 100} and no transform map {10, 10} to
    // {160, 85}.
    const Rect b = view.bounds();
    const Point local{p.x - b.midX(), p.y - b.midY()};
    const Point moved = view.transform().apply(local);
    return {moved.x + view.center().x, moved.y + view.center().y};
}
Point fromSuperview(const View& view, Point p) {
    const Rect b = view.bounds();
    const Point local{p.x - view.center().x, p.y - view.center().y};
    const Point moved = view.transform().inverted().apply(local);
    return {moved.x + b.midX(), moved.y + b.midY()};
}
// The root's own space is taken as window space, so the root's transform is never applied.
Point toWindow(const View* view, Point p) {
    for (; view && view->superview(); view = view->superview())
        p = toSuperview(*view, p);
    return p;
}
Point fromWindow(const View* view, Point p) {
    if (!view)
        return p;
    // The chain is collected from the view up to just below the root, then applied from the root
    // down.
    std::vector<const View*> chain;
    for (const View* v = view; v && v->superview(); v = v->superview())
        chain.push_back(v);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        p = fromSuperview(**it, p);
    return p;
}
} // namespace

// A null view stands for window space: fromWindow and toWindow both return the point unchanged for
// null.
Point View::convertPointTo(Point point, const View* view) const {
    return fromWindow(view, toWindow(this, point));
}

Point View::convertPointFrom(Point point, const View* view) const {
    return fromWindow(this, toWindow(view, point));
}

Point Touch::location(const View* target) const {
    return fromWindow(target, locationInWindow);
}

// ---- layout

void View::setNeedsLayout() {
    m_needsLayout = true;
}

void View::layoutIfNeeded() {
    // Layout of this view may depend on its ancestors' pending layout; the pass runs here
    // downwards only, as the phone toolkit does.
    applyLayoutPass();
}

void View::applyLayoutPass() {
    bool laidOut = false;
    if (m_needsLayout) {
        m_needsLayout = false;
        laidOut = true;
        // The controller hears of the layout before layoutSubviews runs.
        if (m_viewController)
            m_viewController->viewWillLayoutSubviews();
        layoutSubviews();
    }
    const auto layOutChildren = [this] {
        // Copy: layout code may add or remove subviews.
        const auto children = m_subviews;
        for (const auto& child : children)
            child->applyLayoutPass();
    };
    // Children are visited even when this view was clean, so a marked descendant under clean
    // ancestors still lays out.
    layOutChildren();
    // A controller hears of its layout once the whole tree below its view is placed, so the
    // bounds it reads there are final; what it moves then is laid out in the same pass.
    if (laidOut && m_viewController) {
        m_viewController->viewDidLayoutSubviews();
        // The second walk lays out what viewDidLayoutSubviews marked. Views that are still clean
        // only recurse.
        layOutChildren();
    }
}

void View::layoutSubviews() {
    updateConstraintsLayout();
}

void View::updateConstraintsLayout() {
    // Without an engine the default layout does nothing.
    if (m_layoutEngine)
        m_layoutEngine->layout(*this);
}

void View::setLayoutEngine(std::shared_ptr<LayoutEngine> engine) {
    m_layoutEngine = std::move(engine);
    setNeedsLayout();
}

LayoutDirection View::effectiveLayoutDirection() const {
    for (const View* v = this; v; v = v->m_superview)
        if (v->m_layoutDirection)
            return *v->m_layoutDirection;
    return LayoutDirection::leftToRight;
}

void View::setLayoutDirection(std::optional<LayoutDirection> direction) {
    m_layoutDirection = direction;
    setNeedsLayout();
}

// ---- drawing

void View::setNeedsDisplay() {
    // The generation changes, so renderers that keep drawn content know to draw again.
    ++m_displayGeneration;
    invalidate();
}

void View::draw(GraphicsContext&, Rect) {}

void View::invalidate() {
    // A view outside a window asks for nothing. Renders are requested per window.
    if (Window* w = window())
        w->setNeedsRender();
}

void Layer::setNeedsDisplay() {
    m_owner.setNeedsDisplay();
}

// ---- hit testing

bool View::pointInside(Point point) const {
    return m_bounds.contains(point);
}

View* View::hitTest(Point point) {
    // These checks come before the subviews, so a hidden or faded view hides its whole subtree
    // from touches.
    if (m_hidden || !m_userInteractionEnabled || m_alpha < 0.01)
        return nullptr;
    // Bounds are tested before subviews, so a subview that sticks out of its parent cannot be hit
    // there.
    if (!pointInside(point))
        return nullptr;
    // Walks from the end of the list, because the last subview is the front-most.
    for (auto it = m_subviews.rbegin(); it != m_subviews.rend(); ++it) {
        View* child = it->get();
        // The point is converted into the child's bounds space before recursing.
        if (View* hit = child->hitTest(fromSuperview(*child, point)))
            return hit;
    }
    return this;
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer) {
    if (!recognizer)
        return;
    // A recognizer taken from another view is detached there first.
    if (recognizer->m_view && recognizer->m_view != this)
        recognizer->m_view->removeGestureRecognizer(*recognizer);
    recognizer->m_view = this;
    // Adding the same recognizer twice keeps one entry.
    if (std::find(m_gestureRecognizers.begin(), m_gestureRecognizers.end(), recognizer) ==
        m_gestureRecognizers.end())
        m_gestureRecognizers.push_back(std::move(recognizer));
}

void View::removeGestureRecognizer(const GestureRecognizer& recognizer) {
    std::erase_if(m_gestureRecognizers, [&](const auto& r) {
        if (r.get() != &recognizer)
            return false;
        r->m_view = nullptr;
        return true;
    });
}

void View::touchesBegan(const Touch&) {}
void View::touchesMoved(const Touch&) {}
void View::touchesEnded(const Touch&) {}
void View::touchesCancelled(const Touch&) {}

// ---- animation

void View::animate(double duration, double delay, const std::function<void()>& animations,
                   AnimationCompletion completion) {
    animate(duration, delay, AnimationOptions{}, animations, std::move(completion));
}

void View::animate(double duration, const std::function<void()>& animations,
                   AnimationCompletion completion) {
    animate(duration, 0, AnimationOptions{}, animations, std::move(completion));
}

void View::animate(double duration, double delay, AnimationOptions options,
                   const std::function<void()>& animations, AnimationCompletion completion) {
    auto& engine = AnimationEngine::shared();
    auto group = std::make_shared<AnimationGroup>();
    group->completion = std::move(completion);
    // Negative duration or delay is clamped to 0. The block's start time is taken from the current
    // Clock now.
    engine.pushContext(AnimationEngine::Context{std::max(0.0, duration), std::max(0.0, delay),
                                                options, group, Clock::current().now()});
    if (animations)
        animations();
    engine.popContext();
    // If nothing in the block started an animation, the engine is asked to complete the group
    // later rather than calling the completion inline.
    if (group->running == 0)
        engine.completeLater(group);
}

void View::performWithoutAnimation(const std::function<void()>& changes) {
    auto& engine = AnimationEngine::shared();
    // An empty context makes currentContext false, so setters inside take the cancel path even
    // within an outer block.
    engine.pushContext(std::nullopt);
    if (changes)
        changes();
    engine.popContext();
}

ViewPresentation View::presentation() const {
    const auto& engine = AnimationEngine::shared();
    // One time sample serves all five properties, so they stay consistent with each other.
    const double now = Clock::current().now();
    ViewPresentation p;
    p.center = valueOr(engine.presentationValue(*this, AnimatableProperty::center, now), m_center);
    p.bounds = valueOr(engine.presentationValue(*this, AnimatableProperty::bounds, now), m_bounds);
    p.transform =
        valueOr(engine.presentationValue(*this, AnimatableProperty::transform, now), m_transform);
    p.alpha = valueOr(engine.presentationValue(*this, AnimatableProperty::alpha, now), m_alpha);
    p.backgroundColor =
        valueOr(engine.presentationValue(*this, AnimatableProperty::backgroundColor, now),
                m_backgroundColor);
    return p;
}

bool View::hasAnimations() const {
    // A null pointer counts as no animations.
    return m_animations && !m_animations->empty();
}

void View::removeAllAnimations() {
    // Passing std::nullopt as the property covers every property. Invalidating then shows the
    // model values at once.
    AnimationEngine::shared().cancel(*this, std::nullopt);
    invalidate();
}

} // namespace kit
