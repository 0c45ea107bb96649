/*
 * Checks the Renderer by drawing small view trees over black roots and reading single pixels of
 * the snapshot. It covers fills, scale, rounded corners, borders, masking, group alpha,
 * transforms, animations, shadows, image placement and orientation, text, template tint and custom
 * drawing. Later tests reuse one Renderer across frames: cached drawing must stay while nothing
 * changes, and every kept frame must equal a fresh drawing. Pixels are packed integers, and r8, g8
 * and b8 pull out their red, green and blue bytes.
 */
#include "kit/ui/Button.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/Renderer.h"
#include "kit/ui/View.h"
#include "tests/support/ManualTime.h"
#include "tests/support/Pixels.h"
#include "tests/support/TempDir.h"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

using namespace kit;
using testsupport::rgb;

namespace {

// Colour components run from 0 to 1 with alpha last; these three are fully opaque.
constexpr Color red{1, 0, 0, 1};
constexpr Color green{0, 1, 0, 1};
constexpr Color blue{0, 0, 1, 1};

// Red sits in bits 16 to 23 of a packed pixel, green in 8 to 15 and blue in 0 to 7, so rgb(255, 0,
// 0) gives r8 255.
int r8(std::uint32_t p) {
    return static_cast<int>(p >> 16 & 0xff);
}
int g8(std::uint32_t p) {
    return static_cast<int>(p >> 8 & 0xff);
}
int b8(std::uint32_t p) {
    return static_cast<int>(p & 0xff);
}

// Renders `root` and returns the frame; the root is black where nothing draws.
Image render(View& root, double scale = 1) {
    // A new Renderer for each call, so nothing cached from earlier frames can affect the result;
    // the caching tests compare against this.
    Renderer renderer;
    EXPECT_TRUE(renderer.render(root, scale));
    return renderer.snapshot();
}

// With a black background, any pixel nothing draws on reads rgb(0, 0, 0), which the tests treat as
// empty.
std::shared_ptr<View> blackRoot(double width, double height) {
    auto root = View::create({0, 0, width, height});
    root->setBackgroundColor(Color::black());
    return root;
}

std::shared_ptr<View> box(Rect frame, Color color) {
    auto v = View::create(frame);
    v->setBackgroundColor(color);
    return v;
}

// Counts pixels in the rectangle (pixels) whose brightest channel is at least `threshold`.
int inkCount(const Image& image, int x0, int y0, int x1, int y1, int threshold = 128) {
    // The rectangle is half-open, [x0, x1) by [y0, y1); the brightest channel is used so ink of
    // any colour counts.
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const auto p = image.pixel(x, y);
            if (std::max({r8(p), g8(p), b8(p)}) >= threshold)
                ++count;
        }
    return count;
}

} // namespace

TEST(Renderer, BackgroundFillsExactlyTheFrame) {
    auto root = blackRoot(4, 3);
    // At scale 1 the 2 by 1 box covers exactly pixels (1, 1) and (2, 1); each neighbour must stay
    // black, so no edge bleeds.
    root->addSubview(box({1, 1, 2, 1}, red));
    const Image image = render(*root);
    ASSERT_EQ(image.pixelSize(), (PixelSize{4, 3}));
    EXPECT_EQ(image.pixel(1, 1), rgb(255, 0, 0));
    EXPECT_EQ(image.pixel(2, 1), rgb(255, 0, 0));
    EXPECT_EQ(image.pixel(0, 1), rgb(0, 0, 0));
    EXPECT_EQ(image.pixel(3, 1), rgb(0, 0, 0));
    EXPECT_EQ(image.pixel(1, 0), rgb(0, 0, 0));
    EXPECT_EQ(image.pixel(1, 2), rgb(0, 0, 0));
}

TEST(Renderer, DrawsAtTheScaleInPixelsPerPoint) {
    auto root = blackRoot(3, 2);
    root->addSubview(box({1, 0, 0.5, 2}, green)); // half a point: one pixel at scale 2
    const Image image = render(*root, 2);
    // 3 by 2 points at 2 pixels per point give 6 by 4 pixels; the box from x 1 to 1.5 points
    // becomes pixel column 2 alone.
    ASSERT_EQ(image.pixelSize(), (PixelSize{6, 4}));
    EXPECT_DOUBLE_EQ(image.scale(), 2);
    EXPECT_EQ(image.pixel(2, 1), rgb(0, 255, 0));
    EXPECT_EQ(image.pixel(1, 1), rgb(0, 0, 0));
    EXPECT_EQ(image.pixel(3, 1), rgb(0, 0, 0));
}

TEST(Renderer, RoundedBorderFollowsTheCornerAndCoversTheEdges) {
    auto root = blackRoot(40, 40);
    auto framed = View::create({0, 0, 40, 40});
    framed->layer().setCornerRadius(12);
    // With radius 12 the arc's 45-degree point lies about 3.5 points in from each edge (12 -
    // 12/√2), so the 2-point border crosses the square 2..6. Points (0, 0) and (1, 1) fall outside
    // the arc, and (20, 2) falls just inside the straight edge's border.
    framed->layer().setBorderWidth(2);
    framed->layer().setBorderColor(Color::white());
    root->addSubview(framed);
    const Image image = render(*root);
    EXPECT_EQ(image.pixel(20, 0), rgb(255, 255, 255)) << "top edge";
    EXPECT_EQ(image.pixel(0, 20), rgb(255, 255, 255)) << "left edge";
    EXPECT_EQ(image.pixel(39, 20), rgb(255, 255, 255)) << "right edge";
    EXPECT_EQ(image.pixel(20, 2), rgb(0, 0, 0)) << "inside the border";
    EXPECT_EQ(image.pixel(0, 0), rgb(0, 0, 0)) << "the corner is cut round";
    EXPECT_EQ(image.pixel(1, 1), rgb(0, 0, 0));
    EXPECT_GT(inkCount(image, 2, 2, 6, 6), 0) << "the border bends through the corner";
}

TEST(Renderer, CornerRadiusRoundsTheBackgroundWithoutClippingSubviews) {
    auto root = blackRoot(20, 20);
    auto rounded = box({0, 0, 20, 20}, red);
    // Radius 8 cuts the red corner at (19, 19), but without masksToBounds the blue subview at (0,
    // 0) still draws in the cut-away corner.
    rounded->layer().setCornerRadius(8);
    rounded->addSubview(box({0, 0, 3, 3}, blue));
    root->addSubview(rounded);
    const Image image = render(*root);
    EXPECT_EQ(image.pixel(10, 10), rgb(255, 0, 0));
    EXPECT_EQ(image.pixel(19, 19), rgb(0, 0, 0)) << "background corner is round";
    EXPECT_EQ(image.pixel(0, 0), rgb(0, 0, 255)) << "a subview is not clipped without masking";
}

TEST(Renderer, MasksToBoundsClipsSubviewsToTheRoundedBounds) {
    struct Case {
        bool masks;
        std::uint32_t outside;
        std::uint32_t corner;
    };
    const Case cases[] = {{false, rgb(0, 0, 255), rgb(0, 0, 255)},
                          {true, rgb(0, 0, 0), rgb(0, 0, 0)}};
    for (const auto& c : cases) {
        auto root = blackRoot(30, 30);
        auto parent = box({5, 5, 20, 20}, red);
        parent->layer().setCornerRadius(8);
        parent->layer().setMasksToBounds(c.masks);
        // The child's frame is in parent coordinates, so it covers root x 0 to 10 and y 0 to 30,
        // reaching left of the parent's edge at x 5. (2, 15) lies outside the parent and (5, 5) in
        // its rounded corner, so masking blacks both; (7, 15) is inside both views and stays blue,
        // and (20, 15) shows the parent's red.
        parent->addSubview(box({-5, -5, 10, 30}, blue));
        root->addSubview(parent);
        const Image image = render(*root);
        EXPECT_EQ(image.pixel(2, 15), c.outside) << "masks " << c.masks;
        EXPECT_EQ(image.pixel(5, 5), c.corner) << "masks " << c.masks;
        EXPECT_EQ(image.pixel(7, 15), rgb(0, 0, 255)) << "masks " << c.masks;
        EXPECT_EQ(image.pixel(20, 15), rgb(255, 0, 0)) << "masks " << c.masks;
    }
}

TEST(Renderer, GroupAlphaBlendsTheWholeSubtreeOnce) {
    auto root = blackRoot(10, 4);
    auto group = View::create({0, 0, 10, 4});
    group->addSubview(box({0, 0, 6, 4}, red));
    group->addSubview(box({4, 0, 6, 4}, green));
    // The two children overlap from x 4 to 6.
    group->setAlpha(0.5);
    root->addSubview(group);
    const Image image = render(*root);
    // Where the two overlap only the top one shows, at half strength: no red shines through.
    const auto overlap = image.pixel(5, 2);
    // Flattening the group first, then blending at 0.5, leaves red 0 and green 128 in the overlap;
    // blending each child alone would leave about 64 red from the red box under the green one.
    EXPECT_EQ(r8(overlap), 0);
    EXPECT_NEAR(g8(overlap), 128, 1);
    // Outside the overlap the red box alone shows at half strength, 128.
    EXPECT_NEAR(r8(image.pixel(1, 2)), 128, 1);
}

TEST(Renderer, HiddenAndFullyTransparentViewsDrawNothing) {
    auto root = blackRoot(4, 1);
    auto hidden = box({0, 0, 2, 1}, red);
    hidden->setHidden(true);
    auto clear = box({2, 0, 2, 1}, red);
    // Alpha 0 must draw nothing, just as hidden does, so all four pixels stay black.
    clear->setAlpha(0);
    root->addSubview(hidden);
    root->addSubview(clear);
    const Image image = render(*root);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(image.pixel(x, 0), rgb(0, 0, 0));
}

TEST(Renderer, TransformAppliesAboutTheCentre) {
    auto root = blackRoot(40, 40);
    auto scaled = box({15, 15, 10, 10}, red);
    // The 10 by 10 box centred at (20, 20) doubles about that centre to span 10 to 30; (8, 20) and
    // (31, 20) fall outside.
    scaled->setTransform(AffineTransform::scale(2, 2));
    root->addSubview(scaled);
    const Image image = render(*root);
    EXPECT_EQ(image.pixel(11, 11), rgb(255, 0, 0)) << "grown from the centre to 10...30";
    EXPECT_EQ(image.pixel(28, 28), rgb(255, 0, 0));
    EXPECT_EQ(image.pixel(8, 20), rgb(0, 0, 0));
    EXPECT_EQ(image.pixel(31, 20), rgb(0, 0, 0));
}

TEST(Renderer, DrawsPresentationValuesOfRunningAnimations) {
    // The clock is held at 0, so the animation's progress moves only with time.set below.
    testsupport::ManualTime time(0);
    auto root = blackRoot(2, 1);
    auto fading = box({0, 0, 2, 1}, Color::white());
    root->addSubview(fading);
    // A linear fade from alpha 1 to 0 over one second: at 0.25 s alpha is 0.75, and white over
    // black gives 255 × 0.75 ≈ 191. setAlpha(0) ran inside the block, so 191 can only come from
    // the in-flight value.
    View::animate(1.0, 0, AnimationOptions{AnimationCurve::linear}, [&] { fading->setAlpha(0); });
    time.set(0.25);
    EXPECT_NEAR(r8(render(*root).pixel(0, 0)), 191, 1);
    // At one second the animation is over and the view draws at its final alpha 0.
    time.set(1);
    EXPECT_EQ(render(*root).pixel(0, 0), rgb(0, 0, 0));
}

TEST(Renderer, ShadowIsBlurredAndOffsetBelowTheView) {
    auto root = blackRoot(60, 60);
    auto raised = box({20, 10, 20, 20}, Color::white());
    raised->layer().setShadowColor(red);
    raised->layer().setShadowOpacity(1.0f);
    raised->layer().setShadowRadius(4);
    // The view spans y 10 to 30, and offset 8 moves the shadow to 18 to 38. (30, 33) is shadow
    // below the view, and (30, 38) sits on its lower edge, where the 4-point blur gives a partial
    // value.
    raised->layer().setShadowOffset({0, 8});
    root->addSubview(raised);
    const Image image = render(*root);
    EXPECT_EQ(image.pixel(30, 20), rgb(255, 255, 255)) << "the view covers its shadow";
    const auto below = image.pixel(30, 33);
    EXPECT_GT(r8(below), 100) << "shadow under the view, shifted by the offset";
    // The shadow is pure red over black, so green must stay 0.
    EXPECT_EQ(g8(below), 0);
    EXPECT_EQ(image.pixel(30, 55), rgb(0, 0, 0)) << "no shadow far away";
    // Blurred: the shadow fades across its edge instead of stopping at it.
    const int edge = r8(image.pixel(30, 38));
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, r8(below));
}

TEST(Renderer, ShadowOfOpacityZeroDrawsNothing) {
    auto root = blackRoot(30, 30);
    auto plain = box({10, 10, 10, 10}, Color::white());
    plain->layer().setShadowColor(red);
    plain->layer().setShadowRadius(2);
    // Only colour and radius are set; opacity keeps its starting value, which the test expects to
    // draw no shadow at (15, 24).
    root->addSubview(plain);
    EXPECT_EQ(render(*root).pixel(15, 24), rgb(0, 0, 0));
}

TEST(Renderer, ImageViewContentModesPlaceTheImage) {
    // A 2 x 1 red image in a 20 x 20 view placed at (10, 10) of a 40 x 40 root.
    const Image wide = testsupport::solidImage(2, 1, rgb(255, 0, 0));
    struct Case {
        ContentMode mode;
        bool topOfView;  // (20, 12): above a letterboxed image
        bool leftOfView; // (5, 20): outside the view, where an overflowing image would reach
    };
    // A 2:1 image in a square view: aspect fit shows it 20 by 10 at y 15 to 25, so (20, 12) is
    // black; aspect fill shows it 40 by 20, overflowing sideways; scale to fill stretches it to 20
    // by 20. In every mode (5, 20) stays black, so the overflow is cut at the view's edge.
    const Case cases[] = {
        {ContentMode::scaleAspectFit, false, false},
        {ContentMode::scaleAspectFill, true, false},
        {ContentMode::scaleToFill, true, false},
    };
    for (const auto& c : cases) {
        auto root = blackRoot(40, 40);
        auto imageView = ImageView::create({10, 10, 20, 20});
        imageView->setImage(wide);
        imageView->setContentMode(c.mode);
        root->addSubview(imageView);
        const Image image = render(*root);
        EXPECT_EQ(image.pixel(20, 20), rgb(255, 0, 0)) << static_cast<int>(c.mode);
        EXPECT_EQ(image.pixel(20, 12) == rgb(255, 0, 0), c.topOfView) << static_cast<int>(c.mode);
        EXPECT_EQ(image.pixel(5, 20), rgb(0, 0, 0)) << static_cast<int>(c.mode);
    }
}

TEST(Renderer, ImageViewCenterModeKeepsTheNaturalSize) {
    auto root = blackRoot(20, 20);
    auto imageView = ImageView::create({0, 0, 20, 20});
    imageView->setImage(testsupport::solidImage(4, 4, rgb(0, 0, 255)));
    // The 4 by 4 image keeps its size and is centred in 20 by 20, covering 8 to 12, so pixel 12 is
    // already outside.
    imageView->setContentMode(ContentMode::center);
    root->addSubview(imageView);
    const Image image = render(*root);
    EXPECT_EQ(image.pixel(9, 9), rgb(0, 0, 255));
    EXPECT_EQ(image.pixel(7, 10), rgb(0, 0, 0));
    EXPECT_EQ(image.pixel(12, 10), rgb(0, 0, 0));
}

TEST(Renderer, ImagesAreDrawnUprightByTheirOrientation) {
    // Stored 2 x 1: red then blue. Shown rotated clockwise (`right`) it is 1 x 2 with red on
    // top; mirrored (`upMirrored`) it is 2 x 1 with blue on the left.
    struct Case {
        Orientation orientation;
        Rect frame;
        Point first;
        Point second;
    };
    // Each frame matches the upright shape, 10 by 20 for the quarter turns, so the halves land on
    // the probes: `right` puts red on top at (5, 2), `left` the reverse, and `down` turns red to
    // the right at (17, 5).
    const Case cases[] = {
        {Orientation::right, {0, 0, 10, 20}, {5, 2}, {5, 17}},
        {Orientation::left, {0, 0, 10, 20}, {5, 17}, {5, 2}},
        {Orientation::upMirrored, {0, 0, 20, 10}, {17, 5}, {2, 5}},
        {Orientation::down, {0, 0, 20, 10}, {17, 5}, {2, 5}},
        {Orientation::leftMirrored, {0, 0, 10, 20}, {5, 2}, {5, 17}},
    };
    for (const auto& c : cases) {
        const Image stored =
            testsupport::makeImage(2, 1, {rgb(255, 0, 0), rgb(0, 0, 255)}, 1, c.orientation);
        auto root = blackRoot(20, 20);
        auto imageView = ImageView::create(c.frame);
        imageView->setImage(stored);
        root->addSubview(imageView);
        const Image image = render(*root);
        const auto at = [&](Point p) {
            return image.pixel(static_cast<int>(p.x), static_cast<int>(p.y));
        };
        EXPECT_EQ(at(c.first), rgb(255, 0, 0)) << static_cast<int>(c.orientation);
        EXPECT_EQ(at(c.second), rgb(0, 0, 255)) << static_cast<int>(c.orientation);
    }
}

TEST(Renderer, ButtonTitleInkLiesInsideTheTitleRect) {
    auto root = blackRoot(120, 40);
    auto button = Button::create({0, 0, 120, 40});
    button->setTitle("Hello");
    button->setTitleColor(Color::white());
    root->addSubview(button);
    // Drawn at scale 2, so the title rect's points are doubled to get pixel bounds.
    const Image image = render(*root, 2);
    const Rect title = button->titleRect();
    ASSERT_FALSE(title.isEmpty());
    const int x0 = static_cast<int>(title.minX() * 2), x1 = static_cast<int>(title.maxX() * 2);
    const int y0 = static_cast<int>(title.minY() * 2), y1 = static_cast<int>(title.maxY() * 2);
    // One extra pixel on each far side catches antialiased edges; more than 40 lit pixels show the
    // title was drawn.
    EXPECT_GT(inkCount(image, x0, y0, x1 + 1, y1 + 1), 40);
    // Two pixels of slack left of the title; the 80 rows cover the full 40-point height at scale
    // 2.
    EXPECT_EQ(inkCount(image, 0, 0, std::max(0, x0 - 2), 80), 0) << "nothing left of the title";
}

TEST(Renderer, AButtonWithoutContentDarkensWhileHeldAndOnlyThen) {
    auto root = blackRoot(60, 60);
    auto disc = Button::create({10, 10, 40, 40});
    disc->setBackgroundColor(Color::white());
    // Radius 20 on a 40-point square makes a disc, so (11, 11) lies outside it.
    disc->layer().setCornerRadius(20);
    root->addSubview(disc);
    const auto centre = [&] { return render(*root).pixel(30, 30); };
    const auto corner = [&] { return render(*root).pixel(11, 11); };
    const std::uint32_t released = centre();
    ASSERT_EQ(r8(released), 255);
    // Held without title or image, the button is expected to darken its background, bringing red
    // under 200; releasing must restore the exact first pixel.
    disc->setHighlighted(true);
    const std::uint32_t held = centre();
    EXPECT_LT(r8(held), 200) << "the press shows";
    EXPECT_EQ(r8(corner()), 0) << "outside the rounded shape nothing is drawn";
    disc->setHighlighted(false);
    EXPECT_EQ(centre(), released);
}

TEST(Renderer, LabelDrawsItsTextInItsColour) {
    auto root = blackRoot(100, 30);
    auto label = Label::create({0, 0, 100, 30});
    label->setText("Prisel");
    label->setTextColor(green);
    label->setFont(Font::system(20, FontWeight::bold));
    root->addSubview(label);
    const Image image = render(*root);
    int greenInk = 0, otherInk = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 100; ++x) {
            const auto p = image.pixel(x, y);
            if (g8(p) > 128)
                ++greenInk;
            // Green text antialiased over black mixes only green with black, so any red or blue is
            // a wrong colour.
            if (r8(p) > 0 || b8(p) > 0)
                ++otherInk;
        }
    EXPECT_GT(greenInk, 50);
    EXPECT_EQ(otherInk, 0);
}

TEST(Renderer, TemplateImagesAreDrawnInTheTintColour) {
    auto root = blackRoot(20, 20);
    auto button = Button::create({0, 0, 20, 20});
    // A white shape with a transparent border pixel all round.
    std::vector<std::uint32_t> pixels(16, 0);
    for (int y = 1; y < 3; ++y)
        for (int x = 1; x < 3; ++x)
            pixels[static_cast<std::size_t>(y * 4 + x)] = rgb(255, 255, 255);
    // At 0.25 pixels per point the 4 by 4 image is 16 points wide, each pixel spanning 4 points,
    // so the transparent ring is 4 points thick. (10, 10) falls on white, drawn green by the tint.
    button->setImage(testsupport::makeImage(4, 4, pixels, 0.25), ControlState::normal,
                     ImageRenderingMode::alwaysTemplate);
    button->setTintColor(green);
    root->addSubview(button);
    const Image image = render(*root);
    EXPECT_EQ(image.pixel(10, 10), rgb(0, 255, 0));
    EXPECT_EQ(image.pixel(3, 10), rgb(0, 0, 0)) << "transparent parts stay transparent";
}

TEST(Renderer, CustomDrawingRunsInTheViewsOwnCoordinates) {
    class Cross final : public View {
      public:
        using View::View;
        // midX is taken in the view's own space: x 5 of the 10-wide view, which lands at root x
        // 15; the 2-point line covers 14 to 16, down the view's height only.
        void draw(GraphicsContext& context, Rect rect) override {
            context.setStrokeColor(Color::white());
            context.setLineWidth(2);
            context.moveTo({rect.midX(), 0});
            context.lineTo({rect.midX(), rect.height()});
            context.strokePath();
        }
    };
    auto root = blackRoot(30, 30);
    root->addSubview(std::make_shared<Cross>(Rect{10, 10, 10, 10}));
    const Image image = render(*root);
    EXPECT_EQ(image.pixel(15, 15), rgb(255, 255, 255));
    // (15, 5) lies above the view and (12, 15) beside the line.
    EXPECT_EQ(image.pixel(15, 5), rgb(0, 0, 0));
    EXPECT_EQ(image.pixel(12, 15), rgb(0, 0, 0));
}

TEST(Renderer, ScreenshotIsAPngOfTheFrame) {
    testsupport::TempDir dir;
    auto root = blackRoot(3, 2);
    Renderer renderer;
    // Nothing has been rendered, so there is no frame to write and writePng reports failure.
    EXPECT_FALSE(renderer.writePng(dir / "none.png").ok()) << "nothing rendered yet";
    ASSERT_TRUE(renderer.render(*root, 1));
    ASSERT_TRUE(renderer.writePng(dir / "shot.png").ok());
    std::ifstream in(dir / "shot.png", std::ios::binary);
    char signature[8] = {};
    in.read(signature, 8);
    // A PNG file starts with a fixed eight-byte signature whose bytes 1 to 3 spell "PNG".
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // Only the final file may remain in the folder, so no temporary name outlives a successful
    // write.
    EXPECT_EQ(names, std::vector<std::string>{"shot.png"}) << "no temporary file is left";
    EXPECT_FALSE(renderer.writePng(dir / "missing-folder" / "x.png").ok());
}

TEST(Renderer, RefusesAnEmptyOrHugeSurface) {
    Renderer renderer;
    auto empty = View::create();
    // A view created without a frame gives no surface to draw, so render reports failure.
    EXPECT_FALSE(renderer.render(*empty, 1));
    auto huge = View::create({0, 0, 100000, 100000});
    // 100000 points at scale 2 is 200000 pixels a side, which render refuses; after the failures
    // the snapshot is empty.
    EXPECT_FALSE(renderer.render(*huge, 2));
    EXPECT_TRUE(renderer.snapshot().isEmpty());
}

TEST(Renderer, KeepsCustomDrawingUntilSetNeedsDisplayOrAResize) {
    class Counting final : public View {
      public:
        using View::View;
        int draws = 0;
        Color color = Color{1, 0, 0, 1};
        void draw(GraphicsContext& context, Rect rect) override {
            ++draws;
            context.setFillColor(color);
            context.fillRect(rect);
        }
    };
    auto root = blackRoot(10, 10);
    auto counting = std::make_shared<Counting>(Rect{0, 0, 5, 5});
    root->addSubview(counting);
    Renderer renderer;
    renderer.render(*root, 1);
    // A second render of the unchanged tree reuses the stored drawing, so draw has run once.
    renderer.render(*root, 1);
    EXPECT_EQ(counting->draws, 1);
    EXPECT_EQ(renderer.snapshot().pixel(2, 2), rgb(255, 0, 0));

    // Changing a field that draw reads tells the view nothing, so the stored red drawing stays.
    counting->color = Color{0, 0, 1, 1};
    renderer.render(*root, 1);
    EXPECT_EQ(renderer.snapshot().pixel(2, 2), rgb(255, 0, 0)) << "kept until told";
    counting->setNeedsDisplay();
    renderer.render(*root, 1);
    EXPECT_EQ(counting->draws, 2);
    EXPECT_EQ(renderer.snapshot().pixel(2, 2), rgb(0, 0, 255));

    // A new size forces a redraw: draws reaches 3 and the 8-point square covers (7, 7).
    counting->setFrame({0, 0, 8, 8});
    renderer.render(*root, 1);
    EXPECT_EQ(counting->draws, 3);
    EXPECT_EQ(renderer.snapshot().pixel(7, 7), rgb(0, 0, 255));
    counting->setCenter({6, 6}); // moving alone needs no new drawing
    renderer.render(*root, 1);
    EXPECT_EQ(counting->draws, 3);
    // Centre (6, 6) puts the 8-point view at 2 to 10, so (9, 9) shows the stored blue drawing
    // moved along.
    EXPECT_EQ(renderer.snapshot().pixel(9, 9), rgb(0, 0, 255));
}

TEST(Renderer, SparseTranslucentGroupBlendsCrossingLinesOnce) {
    // Two crossing lines in a half-transparent container, as a framing grid is built; the
    // container may be a plain view or a subclass that draws nothing itself.
    class Container final : public View {
      public:
        using View::View;
    };
    const std::shared_ptr<View> containers[] = {View::create({0, 0, 20, 20}),
                                                std::make_shared<Container>(Rect{0, 0, 20, 20})};
    for (const auto& grid : containers) {
        auto root = blackRoot(20, 20);
        // At scale 2 the lines cover pixel rows and columns 20 and 21, and (21, 21) is where they
        // cross.
        grid->addSubview(box({10, 0, 1, 20}, Color::white()));
        grid->addSubview(box({0, 10, 20, 1}, Color::white()));
        grid->setAlpha(0.5);
        root->addSubview(grid);
        Renderer renderer;
        for (int frame = 0; frame < 2; ++frame) { // the second frame knows the container is empty
            ASSERT_TRUE(renderer.render(*root, 2));
            const Image image = renderer.snapshot();
            // Flattening the group first leaves the crossing at 128 like the rest of the lines;
            // blending each line alone would stack two halves to about 191.
            EXPECT_NEAR(r8(image.pixel(21, 21)), 128, 1) << "the crossing is not brighter";
            EXPECT_NEAR(r8(image.pixel(21, 5)), 128, 1);
            EXPECT_NEAR(r8(image.pixel(5, 21)), 128, 1);
            EXPECT_EQ(image.pixel(5, 5), rgb(0, 0, 0));
        }
    }
}

TEST(Renderer, GroundIsLaidWhereOpaqueSubviewsLeaveGaps) {
    struct Case {
        Rect left;
        Rect right;
        std::uint32_t between;
    };
    // Covering exactly, the ground can be skipped; a seam of half a pixel must still show a
    // defined blend, never stale memory.
    const Case cases[] = {
        {{0, 0, 2, 2}, {2, 0, 2, 2}, rgb(0, 0, 255)},
        {{0, 0, 1.5, 2}, {2.5, 0, 1.5, 2}, rgb(0, 0, 0)},
    };
    for (const auto& c : cases) {
        // This root has no background, so wherever the children leave gaps the renderer must lay
        // its own ground.
        auto root = View::create({0, 0, 4, 2});
        root->addSubview(box(c.left, red));
        root->addSubview(box(c.right, blue));
        Renderer renderer;
        // A first frame of another picture leaves old pixels in the reused surface.
        auto other = blackRoot(4, 2);
        other->addSubview(box({0, 0, 4, 2}, green));
        // Rendering an all-green picture first leaves green in the surface the second render
        // reuses.
        renderer.render(*other, 1);
        renderer.render(*root, 1);
        const Image image = renderer.snapshot();
        EXPECT_EQ(image.pixel(0, 0), rgb(255, 0, 0));
        EXPECT_EQ(image.pixel(3, 1), rgb(0, 0, 255));
        EXPECT_EQ(g8(image.pixel(2, 0)), 0) << "no stale green";
        if (c.between == rgb(0, 0, 0)) {
            // In the seam case pixel 1 is half covered by red (0 to 1.5), giving red 128 over
            // black ground, and pixel 2 is half covered by blue (2.5 to 4), giving blue 128.
            EXPECT_NEAR(r8(image.pixel(1, 0)), 128, 1);
            EXPECT_NEAR(b8(image.pixel(2, 0)), 128, 1);
        } else {
            // When the boxes meet exactly at x 2, pixel 2 is wholly blue.
            EXPECT_EQ(image.pixel(2, 0), c.between);
        }
    }
}

namespace {

// A camera-sized picture of four coloured quarters, `swap` exchanging left and right.
Image quarters(bool swap) {
    // 1280 by 960, a 4:3 picture like a camera frame.
    constexpr int width = 1280, height = 960;
    const std::uint32_t colours[] = {rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255),
                                     rgb(255, 255, 255)};
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Comparing with swap flips the column for swapped pictures; row times 2 plus column
            // picks red top-left, green top-right, blue bottom-left and white bottom-right when
            // unswapped.
            const int column = (x >= width / 2) != swap ? 1 : 0;
            pixels[static_cast<std::size_t>(y) * width + x] =
                colours[(y >= height / 2) * 2 + column];
        }
    return testsupport::makeImage(width, height, std::move(pixels));
}

} // namespace

// A large picture scaled into a view (a live camera frame) is kept scaled between frames: the
// same picture shows the same pixels on every frame, only the part inside the clip is drawn,
// and a new picture replaces it at once.
TEST(Renderer, LargeScaledPicturesShowTheSameOnEveryFrameAndFollowTheirChanges) {
    struct Case {
        Rect viewFrame;
        Point inside; // a point of the view that shows, in root points
    };
    // Wholly inside the root, and hanging over its left and top edges.
    const Case cases[] = {{{10, 30, 780, 1040}, {10, 30}}, {{-200, -300, 780, 1040}, {0, 0}}};
    for (const auto& c : cases) {
        auto root = blackRoot(800, 1100);
        auto imageView = ImageView::create(c.viewFrame);
        imageView->setContentMode(ContentMode::scaleAspectFill);
        imageView->setImage(quarters(false));
        root->addSubview(imageView);
        // Aspect fill shows the quarters meeting at the view's centre.
        const auto at = [&](const Image& frame, double dx, double dy) {
            // The view's centre lies 390, 520 from its origin, where the four quarters meet;
            // offsets of ±40 land in each quarter.
            return frame.pixel(static_cast<int>(c.viewFrame.minX() + 390 + dx),
                               static_cast<int>(c.viewFrame.minY() + 520 + dy));
        };
        Renderer renderer;
        // Three frames from one Renderer must all match, so a kept scaled copy cannot drift from
        // frame to frame.
        for (int frame = 0; frame < 3; ++frame) {
            ASSERT_TRUE(renderer.render(*root, 1));
            const Image shown = renderer.snapshot();
            EXPECT_EQ(at(shown, -40, -40), rgb(255, 0, 0)) << frame;
            EXPECT_EQ(at(shown, 40, -40), rgb(0, 255, 0)) << frame;
            EXPECT_EQ(at(shown, -40, 40), rgb(0, 0, 255)) << frame;
            EXPECT_EQ(at(shown, 40, 40), rgb(255, 255, 255)) << frame;
            // Five points in from the view's visible top-left corner falls in the red quarter in
            // both cases.
            EXPECT_EQ(
                shown.pixel(static_cast<int>(c.inside.x + 5), static_cast<int>(c.inside.y) + 5),
                rgb(255, 0, 0));
            // Beyond the view's right edge the spilling picture is clipped away.
            EXPECT_EQ(shown.pixel(795, 600), rgb(0, 0, 0));
        }
        // Replacing the image must show on the very next frame, though the view's frame is
        // unchanged.
        imageView->setImage(quarters(true));
        ASSERT_TRUE(renderer.render(*root, 1));
        const Image swapped = renderer.snapshot();
        EXPECT_EQ(at(swapped, -40, -40), rgb(0, 255, 0));
        EXPECT_EQ(at(swapped, 40, -40), rgb(255, 0, 0));
        EXPECT_EQ(at(swapped, 40, 40), rgb(0, 0, 255));
    }
}

namespace {

// Every pixel of both frames, so a stale kept panel cannot hide in a corner.
std::vector<std::uint32_t> framePixels(const Image& frame) {
    const PixelSize size = frame.pixelSize();
    // Copies width times height packed pixels from pixels(), so two frames compare value by value.
    return {frame.pixels(), frame.pixels() + static_cast<std::ptrdiff_t>(size.width) * size.height};
}

// An asymmetric picture: a gradient one way, a step the other.
Image gradientImage(int width, int height, int shift) {
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(rgb((x * 255 / width + shift) & 0xff, y < height / 3 ? 200 : 40,
                                 (y * 255 / height) & 0xff));
    return testsupport::makeImage(width, height, pixels);
}

// An opaque panel of the kind a frame keeps while nothing in it changes, holding each kind of
// drawing: a picture, a translucent tint over it, text, a tinted template icon, a translucent
// group and a rounded clipped picture.
struct KeptPanelScene {
    // Members are built in declaration order by these initialisers before the constructor body
    // joins them into a tree.
    std::shared_ptr<View> root = blackRoot(80, 60);
    std::shared_ptr<View> panel = box({0, 10, 80, 44}, Color::rgb8(20, 30, 40));
    std::shared_ptr<ImageView> picture = ImageView::create({0, 0, 80, 44});
    std::shared_ptr<View> tint = box({0, 0, 80, 44}, Color{0, 1, 1, 0.25});
    std::shared_ptr<Label> label = Label::create({4, 26, 50, 16});
    std::shared_ptr<Button> icon = Button::create({56, 22, 20, 20});
    std::shared_ptr<View> group = box({30, 4, 20, 14}, Color{1, 0, 1, 1});
    std::shared_ptr<ImageView> slot = ImageView::create({4, 4, 20, 20});

    KeptPanelScene() {
        root->addSubview(panel);
        picture->setContentMode(ContentMode::scaleAspectFill);
        picture->setImage(gradientImage(64, 40, 0));
        panel->addSubview(picture);
        panel->addSubview(tint);
        label->setText("Cyan");
        label->setTextColor(Color::white());
        panel->addSubview(label);
        // An 8 by 8 mask: indices 0 to 7 are the top row, 56 to 63 the bottom row and multiples of
        // 8 the left column, all set white. At 0.5 pixels per point it spans 16 points in the
        // 20-point button.
        std::vector<std::uint32_t> ring(64, 0);
        for (int i = 0; i < 8; ++i)
            ring[static_cast<std::size_t>(i)] = ring[static_cast<std::size_t>(56 + i)] =
                ring[static_cast<std::size_t>(i * 8)] = rgb(255, 255, 255);
        icon->setImage(testsupport::makeImage(8, 8, ring, 0.5), ControlState::normal,
                       ImageRenderingMode::alwaysTemplate);
        icon->setTintColor(Color::white());
        panel->addSubview(icon);
        group->setAlpha(0.5);
        group->addSubview(box({2, 2, 10, 10}, Color{1, 1, 0, 1}));
        panel->addSubview(group);
        slot->setImage(gradientImage(30, 30, 90));
        slot->setContentMode(ContentMode::scaleAspectFill);
        slot->layer().setCornerRadius(5);
        slot->layer().setMasksToBounds(true);
        panel->addSubview(slot);
        // A sibling drawn after the panel and over it.
        root->addSubview(box({70, 0, 10, 60}, Color{1, 1, 1, 0.5}));
    }
};

struct PanelChange {
    const char* name;
    // A plain function pointer, which the captureless lambdas below convert to.
    void (*apply)(KeptPanelScene&);
};

// A parameterised fixture with no state of its own; each PanelChange becomes one test.
class KeptPanel : public ::testing::TestWithParam<PanelChange> {};

} // namespace

// Frames after the first copy the unchanged panel; each must match a frame drawn from scratch,
// and a change anywhere in the panel must show in the very next frame.
TEST_P(KeptPanel, ShowsTheChangeInTheNextFrameAndMatchesAFreshDrawing) {
    // Runs at 1 and 2 pixels per point, each time with a new scene and a new kept Renderer.
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        KeptPanelScene scene;
        // Layout runs before drawing, so the reference and the kept frames start from the same
        // frames.
        scene.root->layoutIfNeeded();
        Renderer kept;
        // The reference comes from render(), which uses a fresh Renderer with nothing kept.
        const auto first = framePixels(render(*scene.root, scale));
        // Three kept frames in a row let the renderer store the unchanged panel and then copy it,
        // and each copy must equal the reference exactly.
        for (int frame = 0; frame < 3; ++frame) {
            ASSERT_TRUE(kept.render(*scene.root, scale));
            ASSERT_EQ(framePixels(kept.snapshot()), first) << "frame " << frame;
        }
        // The change lands between kept frames, which is the case the kept panel must notice.
        GetParam().apply(scene);
        scene.root->layoutIfNeeded();
        const auto changed = framePixels(render(*scene.root, scale));
        // A change that altered no pixel would make the next check prove nothing, so this guards
        // the test itself.
        ASSERT_NE(changed, first) << "the change must be visible";
        for (int frame = 0; frame < 3; ++frame) {
            ASSERT_TRUE(kept.render(*scene.root, scale));
            // The very next kept frame and the two after it must each match a fresh drawing of the
            // changed scene.
            EXPECT_EQ(framePixels(kept.snapshot()), changed) << "frame " << frame;
        }
    }
}

// One instance per change, each reaching the panel a different way: text, colour, own and
// inherited tint, picture, alpha, nested position, visibility, border, a new subview, order, and
// the panel's own position.
INSTANTIATE_TEST_SUITE_P(
    Renderer, KeptPanel,
    ::testing::Values(
        PanelChange{"LabelText", [](KeptPanelScene& s) { s.label->setText("Magenta"); }},
        PanelChange{"LabelColour",
                    [](KeptPanelScene& s) {
                        s.label->setTextColor(Color{1, 0.8, 0, 1});
                    }},
        PanelChange{"IconTint", [](KeptPanelScene& s) { s.icon->setTintColor(red); }},
        PanelChange{"InheritedTint",
                    [](KeptPanelScene& s) {
                        s.icon->setTintColor(std::nullopt);
                        // With its own tint cleared, the icon is expected to show the panel's
                        // green, so a change on an ancestor must reach the template icon.
                        s.panel->setTintColor(green);
                    }},
        PanelChange{"NewPicture",
                    [](KeptPanelScene& s) { s.picture->setImage(gradientImage(64, 40, 60)); }},
        PanelChange{"TintAlpha",
                    [](KeptPanelScene& s) {
                        s.tint->setBackgroundColor(Color{0, 1, 1, 0.5});
                    }},
        PanelChange{"GroupAlpha", [](KeptPanelScene& s) { s.group->setAlpha(0.8); }},
        PanelChange{"NestedMove",
                    [](KeptPanelScene& s) {
                        // The group's 10 by 10 yellow child moves from centre (7, 7) to (9, 8)
                        // inside the translucent group.
                        s.group->subviews()[0]->setCenter({9, 8});
                    }},
        PanelChange{"Hidden", [](KeptPanelScene& s) { s.label->setHidden(true); }},
        PanelChange{"Border",
                    [](KeptPanelScene& s) {
                        s.slot->layer().setBorderWidth(2);
                        s.slot->layer().setBorderColor(red);
                    }},
        PanelChange{"Added",
                    [](KeptPanelScene& s) {
                        s.panel->addSubview(box({60, 2, 6, 6}, blue));
                    }},
        PanelChange{"Reordered", [](KeptPanelScene& s) { s.panel->addSubview(s.picture); }},
        PanelChange{"PanelMoved",
                    [](KeptPanelScene& s) {
                        // The 80 by 44 panel's centre was (40, 32), so (40, 30) lifts it 2 points
                        // to y 8.
                        s.panel->setCenter({40, 30});
                    }},
        PanelChange{"PictureHidden", [](KeptPanelScene& s) { s.picture->setHidden(true); }}),
    [](const ::testing::TestParamInfo<PanelChange>& change) {
        // Test names come from each change's name, which uses letters only, as gtest requires.
        return std::string(change.param.name);
    });
