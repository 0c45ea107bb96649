#pragma once

#include "kit/core/Color.h"
#include "kit/core/Geometry.h"
#include "kit/ui/AnimationOptions.h"
#include "kit/ui/Layer.h"
#include "kit/ui/ViewAppearance.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kit {

class GestureRecognizer;
class GraphicsContext;
class LayoutEngine;
class ViewController;
class Window;
struct PropertyAnimations;
enum class AnimatableProperty : std::uint8_t;
struct Touch;
struct ScrollEvent;

// Which way leading and trailing point.
enum class LayoutDirection { leftToRight, rightToLeft };

// The values the renderer shows at one instant: the model values with any running animation
// applied. Read through View::presentation().
struct ViewPresentation {
    Point center;
    Rect bounds;
    AffineTransform transform;
    double alpha = 1;
    std::optional<Color> backgroundColor;

    // The frame in the superview: the bounds' size about the centre, transformed.
    [[nodiscard]] Rect frame() const;
};

// A rectangle on screen with its own drawing, subviews in z-order and touch handling.
//
// Views are made with make_shared (or `create`) and owned by their superview; the superview
// pointer is a non-owning observer. Geometry follows the phone toolkit: `center` is in the
// superview's coordinates, `bounds` is the view's own coordinate space, `transform` applies
// about the centre, and `frame` is derived from the three.
//
// Everything here runs on the main thread.
class View : public std::enable_shared_from_this<View> {
  public:
    explicit View(Rect frame = {});
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    [[nodiscard]] static std::shared_ptr<View> create(Rect frame = {});
    // The appearance proxy: values set on it apply to views made afterwards.
    [[nodiscard]] static ViewAppearance& appearance();

    // Geometry (model values). Setting frame sets center and the size of bounds.
    [[nodiscard]] Rect frame() const;
    void setFrame(Rect frame);
    [[nodiscard]] Rect bounds() const { return m_bounds; }
    void setBounds(Rect bounds);
    [[nodiscard]] Point center() const { return m_center; }
    void setCenter(Point center);
    [[nodiscard]] AffineTransform transform() const { return m_transform; }
    void setTransform(const AffineTransform& transform);

    // Look (model values).
    [[nodiscard]] double alpha() const { return m_alpha; }
    void setAlpha(double alpha);
    [[nodiscard]] bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    // Empty means no background is drawn.
    [[nodiscard]] std::optional<Color> backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(std::optional<Color> color);
    // The view's own tint, else its superview's, else the default blue.
    [[nodiscard]] Color tintColor() const;
    void setTintColor(std::optional<Color> color);

    [[nodiscard]] Layer& layer() { return m_layer; }
    [[nodiscard]] const Layer& layer() const { return m_layer; }

    // Touches. A view without user interaction, hidden, or with alpha below 0.01 is passed
    // over by hit testing, and so are its subviews.
    [[nodiscard]] bool isUserInteractionEnabled() const { return m_userInteractionEnabled; }
    void setUserInteractionEnabled(bool enabled);
    // While a touch is down in an exclusive-touch view, no other touch starts anywhere in its
    // window, and it starts in no other view while another touch is down.
    [[nodiscard]] bool isExclusiveTouch() const { return m_exclusiveTouch; }
    void setExclusiveTouch(bool exclusive);

    // A number by which code can find the view; 0 unless set.
    [[nodiscard]] int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    // This view or the first of its descendants (depth first, back to front) with the tag.
    [[nodiscard]] View* viewWithTag(int tag);

    // Hierarchy. Adding a view that has a superview moves it; adding a view to itself or to
    // one of its own descendants is a defect.
    [[nodiscard]] const std::vector<std::shared_ptr<View>>& subviews() const { return m_subviews; }
    [[nodiscard]] View* superview() const { return m_superview; }
    void addSubview(std::shared_ptr<View> view);
    void insertSubview(std::shared_ptr<View> view, std::size_t index);
    void removeFromSuperview();
    void bringSubviewToFront(View& view);
    [[nodiscard]] bool isDescendant(const View& ancestor) const;
    // The window this view is in, if any.
    [[nodiscard]] Window* window() const;

    // Converting points between coordinate spaces; a null view means the window's space.
    [[nodiscard]] Point convertPointTo(Point point, const View* view) const;
    [[nodiscard]] Point convertPointFrom(Point point, const View* view) const;
    // The centre of the bounds in the window's space: where a user aims to tap the view.
    [[nodiscard]] Point centerInWindow() const {
        return convertPointTo(bounds().center(), nullptr);
    }

    // Layout. `setNeedsLayout` marks the view; the next layout pass (or `layoutIfNeeded`) runs
    // `layoutSubviews` on it and then on its subviews that need it, top down. A change of the
    // bounds' size marks the view.
    void setNeedsLayout();
    [[nodiscard]] bool needsLayout() const { return m_needsLayout; }
    void layoutIfNeeded();
    // Positions the subviews. The default runs `updateConstraintsLayout()`; overrides should
    // call the base first.
    virtual void layoutSubviews();
    // Runs the view's layout engine, when it has one, over its subviews.
    virtual void updateConstraintsLayout();
    [[nodiscard]] LayoutEngine* layoutEngine() const { return m_layoutEngine.get(); }
    void setLayoutEngine(std::shared_ptr<LayoutEngine> engine);
    // The natural size of the content, when the view has one (a label's text).
    [[nodiscard]] virtual std::optional<Size> intrinsicContentSize() const { return std::nullopt; }
    // Leading and trailing: the view's own direction if set, else its superview's, else
    // left to right.
    [[nodiscard]] LayoutDirection effectiveLayoutDirection() const;
    void setLayoutDirection(std::optional<LayoutDirection> direction);

    // Drawing. `draw` paints the view's own content in its bounds' coordinates, above the
    // background and below the border and subviews; the default draws nothing. What it draws
    // is kept (at the screen's scale, clipped to the bounds) and shown again in later frames
    // until `setNeedsDisplay` is called or the bounds' size changes, so a subclass calls
    // `setNeedsDisplay` whenever its drawing would change.
    void setNeedsDisplay();
    virtual void draw(GraphicsContext& context, Rect rect);
    // False for views whose drawing changes every frame or is a plain image blit; they are
    // drawn afresh each frame instead of being kept.
    [[nodiscard]] virtual bool cachesDrawing() const { return true; }
    // Counts setNeedsDisplay calls, for renderers keeping drawn content.
    [[nodiscard]] std::uint64_t displayGeneration() const { return m_displayGeneration; }
    // Unique for the life of the program (an address may be reused; this is not).
    [[nodiscard]] std::uint64_t identity() const { return m_identity; }

    // Hit testing, in this view's coordinates: the deepest visible, interactive descendant
    // (front-most first) whose bounds contain the point, or this view, or null.
    [[nodiscard]] virtual View* hitTest(Point point);
    [[nodiscard]] virtual bool pointInside(Point point) const;

    void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
    void removeGestureRecognizer(const GestureRecognizer& recognizer);
    [[nodiscard]] const std::vector<std::shared_ptr<GestureRecognizer>>&
    gestureRecognizers() const {
        return m_gestureRecognizers;
    }

    // Raw touches, delivered to the view hit at the press. Locations are in window space.
    virtual void touchesBegan(const Touch& touch);
    virtual void touchesMoved(const Touch& touch);
    virtual void touchesEnded(const Touch& touch);
    virtual void touchesCancelled(const Touch& touch);
    // A wheel turn over the view. Returning true uses it up; otherwise the window offers it
    // to the superview, and so on up to the root. The default uses nothing.
    virtual bool scrollWheel(const ScrollEvent& /*event*/) { return false; }
    // True for a view over a whole window (a progress overlay) that keeps keys from everything
    // beneath it while it is one of the window's views.
    [[nodiscard]] virtual bool blocksInputBeneath() const { return false; }

    // Animation. Inside `animations`, alpha, transform, frame, bounds, center and background
    // colour take their new model value at once; the presentation value moves from the old
    // value to the new one over `duration` seconds, starting `delay` seconds from now on the
    // current Clock. A later animation of a property takes over from its own start time;
    // setting a property outside an animation block ends its animations at once.
    // `completion` runs once on the main thread, from the run loop's animation step, with true
    // when every animation of the block ran to its end and false when one was ended early;
    // a block that animates nothing completes on the next step with true.
    using AnimationCompletion = std::function<void(bool finished)>;
    static void animate(double duration, double delay, const std::function<void()>& animations,
                        AnimationCompletion completion = {});
    static void animate(double duration, double delay, AnimationOptions options,
                        const std::function<void()>& animations,
                        AnimationCompletion completion = {});
    static void animate(double duration, const std::function<void()>& animations,
                        AnimationCompletion completion = {});
    // Runs `changes` with animation off, even inside an animation block.
    static void performWithoutAnimation(const std::function<void()>& changes);

    // The presentation values at the current Clock time.
    [[nodiscard]] ViewPresentation presentation() const;
    [[nodiscard]] bool hasAnimations() const;
    // Ends every animation of this view now; their completions get false.
    void removeAllAnimations();

    // The controller whose root view this is, if any.
    [[nodiscard]] ViewController* viewController() const { return m_viewController; }

  protected:
    // Called after the view moved to another superview (or none).
    virtual void didMoveToSuperview() {}
    // Called when the tint colour seen by this view may have changed.
    virtual void tintColorDidChange() {}

  private:
    friend class ViewController;
    friend class AnimationEngine;

    void invalidate();
    template <class T>
    bool changeAnimatable(AnimatableProperty property, T& storage, const T& value);
    void notifyTintChanged();
    void applyLayoutPass();

    Rect m_bounds;
    Point m_center;
    AffineTransform m_transform;
    double m_alpha = 1;
    bool m_hidden = false;
    std::optional<Color> m_backgroundColor;
    std::optional<Color> m_tintColor;
    Layer m_layer{*this};
    bool m_userInteractionEnabled = true;
    bool m_exclusiveTouch = false;
    int m_tag = 0;
    bool m_needsLayout = true;
    std::optional<LayoutDirection> m_layoutDirection;

    std::vector<std::shared_ptr<View>> m_subviews;
    View* m_superview = nullptr;
    ViewController* m_viewController = nullptr;
    std::shared_ptr<LayoutEngine> m_layoutEngine;
    std::vector<std::shared_ptr<GestureRecognizer>> m_gestureRecognizers;
    std::unique_ptr<PropertyAnimations> m_animations;
    std::uint64_t m_displayGeneration = 0;
    std::uint64_t m_identity;
};

} // namespace kit
