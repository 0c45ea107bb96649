/*
 * Tests drive the crop controller as a user would, through a simulated window of points: taps,
 * ten-step drags, pinches, keys and scroll wheels, then check the crop box in picture pixels, the
 * lock ratio, the turn angle and the pixels that Done's plan renders. Screen roots a controller in
 * a window, lays it out and turns view positions into window points.
 * configuredAsTheCaptureScreenDoes applies one fixed sequence of settings that most tests start
 * from. Each case builds its own controller and window, so no state carries from one case to the
 * next.
 */
#include "kit/components/CropBoxView.h"
#include "kit/components/ImageCropViewController.h"
#include "kit/ui/Button.h"
#include "kit/ui/KeyEvent.h"
#include "kit/ui/Renderer.h"
#include "kit/ui/Window.h"
#include "tests/support/Pixels.h"
#include "tests/support/RenderProbe.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace kit;
using testsupport::makeImage;
using testsupport::rgb;
using testsupport::solidImage;

namespace {

// Six distinct stored pixels of a 3 x 2 picture:  A B C / D E F.
constexpr std::uint32_t A = rgb(10, 0, 0), B = rgb(20, 0, 0), C = rgb(30, 0, 0), D = rgb(40, 0, 0),
                        E = rgb(50, 0, 0), F = rgb(60, 0, 0);

// Reads pixels row by row, left to right, so the 3 x 2 picture above comes back as A B C D E F and
// can be compared with the expected lists directly.
std::vector<std::uint32_t> pixelsOf(const Image& image) {
    std::vector<std::uint32_t> out;
    const PixelSize size = image.pixelSize();
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            out.push_back(image.pixel(x, y));
    return out;
}

// The controller as the root of a phone-sized window, laid out and ready for touches.
struct Screen {
    // Each Screen gets its own 390 x 844 point window; the Panorama fixture later shrinks it.
    std::shared_ptr<Window> window = Window::create({0, 0, 390, 844});
    std::shared_ptr<ImageCropViewController> controller;

    // The window needs a root and a layout pass before any test asks for bounds, box frames or
    // handle frames, and before taps can find the right view.
    explicit Screen(std::shared_ptr<ImageCropViewController> c) : controller(std::move(c)) {
        window->setRootViewController(controller);
        window->layoutTree();
    }
    Point centreOf(const View& view) const {
        const Rect b = view.bounds();
        // Converting with nullptr as the target yields window coordinates, which is what tap,
        // sendTouch and locationInWindow take throughout these tests.
        return view.convertPointTo({b.midX(), b.midY()}, nullptr);
    }
    // The tap goes through the window's hit testing, so a hidden or covered view would not receive
    // it.
    void tap(const View& view) { window->tap(centreOf(view)); }
    // Presses Done as the user does and returns the plan it handed over, if any.
    std::optional<ImageCropViewController::CropPlan> pressDone() {
        std::optional<ImageCropViewController::CropPlan> plan;
        // Installing the callback replaces any earlier one, so a test that sets its own
        // onDidChooseCrop must not use pressDone. If Done does not hand over a plan, plan stays
        // empty and the caller's ASSERT_TRUE fails.
        controller->onDidChooseCrop = [&plan](ImageCropViewController::CropPlan p) {
            plan = std::move(p);
        };
        tap(*controller->doneButton());
        return plan;
    }
    // A drag with the mouse from one point of the crop view to another, in small steps.
    void drag(Point from, Point to) {
        // Points are given in the crop view's coordinates and converted to the window for every
        // event, so a drag keeps working after zooming or resizing the window.
        const CropBoxView& v = *controller->cropBoxView();
        window->sendTouch(1, TouchPhase::began, v.convertPointTo(from, nullptr));
        // Touch 1 moves through ten equal fractions of the way and reaches the end exactly at i =
        // 10; from (0, 0) to (100, 50) it passes (10, 5), (20, 10) and so on to (100, 50), and
        // then ends there.
        for (int i = 1; i <= 10; ++i) {
            const Point p{from.x + (to.x - from.x) * i / 10, from.y + (to.y - from.y) * i / 10};
            window->sendTouch(1, TouchPhase::moved, v.convertPointTo(p, nullptr));
        }
        window->sendTouch(1, TouchPhase::ended, v.convertPointTo(to, nullptr));
    }
};

// The settings the capture screen applies, in its order.
std::shared_ptr<ImageCropViewController> configuredAsTheCaptureScreenDoes(Image image,
                                                                          Size previewSize) {
    // The custom preset is chosen before the custom size is given, and the lock is enabled before
    // either, in the order the capture screen uses.
    auto c = ImageCropViewController::create(CroppingStyle::defaultStyle, std::move(image));
    c->setResetAspectRatioEnabled(true);
    c->setAspectRatioLockEnabled(true);
    c->setAspectRatioPickerButtonHidden(true);
    // With the swap off, a quarter turn keeps the locked ratio as it is instead of transposing it,
    // which the turn tests rely on.
    c->setAspectRatioLockDimensionSwapEnabled(false);
    c->setCancelButtonTitle("Abbrechen");
    c->setDoneButtonTitle("Fertig");
    c->setAspectRatioPreset(AspectRatioPreset::custom);
    // The ratio is the size's width over its height: 375 x 500 locks the box to 0.75.
    c->setCustomAspectRatio(previewSize);
    c->setResetButtonHidden(true);
    c->setRotateButtonsHidden(false);
    c->setRotateClockwiseButtonHidden(false);
    return c;
}

} // namespace

// The box is the largest one of the locked ratio centred in the 100 x 80 picture. For 375 x 500
// the height 80 limits it, width 60 and x = (100 - 60) / 2 = 20; for 16 x 9 the width 100 limits
// it, height 56.25 and y = (80 - 56.25) / 2 = 11.875. A zero, negative, NaN or infinite side gives
// no lock and the whole picture.
TEST(ImageCropViewController, LocksTheBoxToTheCustomRatioOrFreesItWhenTheRatioHasNoSize) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Size custom;
        std::optional<double> ratio;
        Rect box; // in pixels of a 100 x 80 picture
    };
    const Case cases[] = {
        {{375, 500}, 0.75, {20, 0, 60, 80}},          {{500, 500}, 1.0, {10, 0, 80, 80}},
        {{16, 9}, 16.0 / 9, {0, 11.875, 100, 56.25}}, {{0, 500}, std::nullopt, {0, 0, 100, 80}},
        {{375, 0}, std::nullopt, {0, 0, 100, 80}},    {{0, 0}, std::nullopt, {0, 0, 100, 80}},
        {{-375, 500}, std::nullopt, {0, 0, 100, 80}}, {{nan, 500}, std::nullopt, {0, 0, 100, 80}},
        {{375, inf}, std::nullopt, {0, 0, 100, 80}},
    };
    for (const auto& c : cases) {
        // The name goes into every failure message, so a failing case can be told apart by its
        // custom size.
        const std::string name =
            std::to_string(c.custom.width) + "x" + std::to_string(c.custom.height);
        Screen screen(
            configuredAsTheCaptureScreenDoes(solidImage(100, 80, rgb(1, 2, 3)), c.custom));
        auto& controller = screen.controller;
        // The presence of a lock is asserted first, so the value is only dereferenced when both
        // sides agree there is one.
        ASSERT_EQ(controller->lockedAspectRatio().has_value(), c.ratio.has_value()) << name;
        if (c.ratio) {
            EXPECT_DOUBLE_EQ(*controller->lockedAspectRatio(), *c.ratio) << name;
        }
        EXPECT_EQ(controller->cropRect(), c.box) << name;

        // Done still hands over a picture of the box's size.
        const auto plan = screen.pressDone();
        ASSERT_TRUE(plan) << name;
        const auto cropped = plan->render();
        ASSERT_TRUE(cropped) << name;
        // The expected size rounds each edge before subtracting. For the 16 x 9 box, maxY 68.125
        // rounds to 68 and minY 11.875 to 12, so the picture is 100 x 56 pixels and not a rounded
        // 56.25.
        EXPECT_EQ(cropped->pixelSize(),
                  (PixelSize{int(std::lround(c.box.maxX()) - std::lround(c.box.minX())),
                             int(std::lround(c.box.maxY()) - std::lround(c.box.minY()))}))
            << name;
    }
}

// On a 400 x 300 picture locked to 0.75, every kind of drag must change the box, keep its ratio
// and leave it inside the picture, however far the pointer goes past the edges.
TEST(ImageCropViewController, DraggingKeepsTheLockedRatioAndTheBoxInsideThePicture) {
    struct Case {
        const char* name;
        // Where the drag starts, relative to the box's frame (0...1 of its width and height),
        // and how far it goes, in points.
        double fx, fy, dx, dy;
    };
    const Case cases[] = {
        {"bottom-right corner far out", 1, 1, 400, 600},
        {"top-left corner far out", 0, 0, -400, -600},
        {"top-right corner far in", 1, 0, -300, 300},
        {"bottom-left corner sideways", 0, 1, -120, 0},
        {"inside, far to the right", 0.5, 0.5, 800, 10},
        {"inside, far up", 0.5, 0.5, 0, -900},
    };
    for (const auto& c : cases) {
        Screen screen(
            configuredAsTheCaptureScreenDoes(solidImage(400, 300, rgb(9, 9, 9)), {375, 500}));
        auto& controller = *screen.controller;
        // Start from a smaller box in the middle, so that every drag has room to go.
        controller.setCropRect({150, 100, 90, 120});
        const Rect before = controller.cropRect();
        const Rect frame = controller.cropBoxView()->boxFrame();
        // The start is a fraction of the box's frame on screen: fx = 1, fy = 1 is the bottom-right
        // corner and 0.5, 0.5 its middle.
        const Point from{frame.minX() + c.fx * frame.width(), frame.minY() + c.fy * frame.height()};
        screen.drag(from, {from.x + c.dx, from.y + c.dy});

        const Rect r = controller.cropRect();
        EXPECT_NE(r, before) << c.name;
        EXPECT_NEAR(r.width() / r.height(), 0.75, 1e-9) << c.name;
        EXPECT_GE(r.minX(), 0) << c.name;
        EXPECT_GE(r.minY(), 0) << c.name;
        // The small tolerance allows for floating-point error in a box pushed against the right or
        // bottom edge.
        EXPECT_LE(r.maxX(), 400 + 1e-9) << c.name;
        EXPECT_LE(r.maxY(), 300 + 1e-9) << c.name;
    }
}

// Built without the capture settings, so no ratio lock applies and only the move is measured.
TEST(ImageCropViewController, ADragInsideMovesTheBoxByTheFingersDistanceInPixels) {
    Screen screen(ImageCropViewController::create(CroppingStyle::defaultStyle,
                                                  solidImage(400, 300, rgb(9, 9, 9))));
    auto& controller = *screen.controller;
    controller.setCropRect({100, 100, 100, 100});
    const Rect picture = controller.cropBoxView()->pictureFrame();
    // The scale from screen points to picture pixels: if the picture is drawn 200 points wide,
    // each point is 2 pixels, and the 20 and -10 point drag moves the box to x = 140, y = 80.
    const double pixelsPerPoint = 400 / picture.width();
    const Rect frame = controller.cropBoxView()->boxFrame();
    screen.drag({frame.midX(), frame.midY()}, {frame.midX() + 20, frame.midY() - 10});
    const Rect r = controller.cropRect();
    EXPECT_NEAR(r.minX(), 100 + 20 * pixelsPerPoint, 1e-6);
    EXPECT_NEAR(r.minY(), 100 - 10 * pixelsPerPoint, 1e-6);
    // A move from the inside must leave the size exactly as it was.
    EXPECT_EQ(r.size, (Size{100, 100}));
}

// After one clockwise turn the displayed picture is 300 x 400. With the swap off the lock stays
// 0.75; with it on it becomes the transpose, 500 / 375 = 4 / 3. Either way the box must fit the
// turned picture.
TEST(ImageCropViewController, TurnsThePictureByQuartersAndKeepsOrTurnsTheLockedRatio) {
    struct Case {
        bool swapEnabled;
        double ratioAfterOneTurn;
    };
    for (const auto& c : {Case{false, 0.75}, Case{true, 4.0 / 3}}) {
        auto controller =
            configuredAsTheCaptureScreenDoes(solidImage(400, 300, 0xff000000u), {375, 500});
        // The swap setting overrides what configuredAsTheCaptureScreenDoes set, before the first
        // turn.
        controller->setAspectRatioLockDimensionSwapEnabled(c.swapEnabled);
        controller->rotateClockwise();
        EXPECT_EQ(controller->angle(), 90);
        EXPECT_EQ(controller->displayedPictureSize(), (Size{300, 400}));
        ASSERT_TRUE(controller->lockedAspectRatio());
        EXPECT_NEAR(*controller->lockedAspectRatio(), c.ratioAfterOneTurn, 1e-12);
        const Rect r = controller->cropRect();
        EXPECT_NEAR(r.width() / r.height(), c.ratioAfterOneTurn, 1e-9);
        EXPECT_LE(r.maxX(), 300 + 1e-9);
        EXPECT_LE(r.maxY(), 400 + 1e-9);

        // The angle wraps within a full turn: 90 back to 0, then 0 to 270 rather than -90, then
        // 180, where the picture is 400 x 300 again.
        controller->rotateCounterclockwise();
        controller->rotateCounterclockwise();
        EXPECT_EQ(controller->angle(), 270);
        controller->rotateCounterclockwise();
        EXPECT_EQ(controller->angle(), 180);
        EXPECT_EQ(controller->displayedPictureSize(), (Size{400, 300}));
    }
}

// Each case gives the box in the picture as shown after its stored orientation and the user's
// turns, and expects the plan's rect in the picture as shown before the turns, its angle as the
// turns in degrees, and rendered pixels that are upright at the source's scale.
TEST(ImageCropViewController, DoneHandsOverTheSourcePixelsWithOrientationAndTurnsApplied) {
    struct Case {
        const char* name;
        Orientation orientation;
        int clockwiseTurns;
        Rect box; // in the turned picture
        PixelSize size;
        std::vector<std::uint32_t> pixels;
        Rect uprightRect;
        int angle;
    };
    const Case cases[] = {
        {"as stored",
         Orientation::up,
         0,
         {0, 0, 3, 2},
         {3, 2},
         {A, B, C, D, E, F},
         {0, 0, 3, 2},
         0},
        {"one column", Orientation::up, 0, {1, 0, 1, 2}, {1, 2}, {B, E}, {1, 0, 1, 2}, 0},
        {"turned right", Orientation::up, 1, {0, 1, 2, 2}, {2, 2}, {E, B, F, C}, {1, 0, 2, 2}, 90},
        {"stored turned", Orientation::right, 0, {0, 0, 2, 1}, {2, 1}, {D, A}, {0, 0, 2, 1}, 0},
        {"stored turned, turned right",
         Orientation::right,
         1,
         {1, 0, 2, 2},
         {2, 2},
         {E, D, B, A},
         {0, 0, 2, 2},
         90},
        {"mirrored, turned twice",
         Orientation::upMirrored,
         2,
         {0, 0, 3, 2},
         {3, 2},
         {D, E, F, A, B, C},
         {0, 0, 3, 2},
         180},
        {"stored turned left, turned left",
         Orientation::left,
         3,
         {0, 0, 3, 2},
         {3, 2},
         {F, E, D, C, B, A},
         {0, 0, 2, 3},
         270},
        // Part of the picture under each orientation that turns or mirrors it.
        {"stored turned, part",
         Orientation::right,
         0,
         {1, 0, 1, 2},
         {1, 2},
         {A, B},
         {1, 0, 1, 2},
         0},
        {"stored turned left, part",
         Orientation::left,
         0,
         {0, 0, 1, 2},
         {1, 2},
         {C, B},
         {0, 0, 1, 2},
         0},
        {"transposed, part",
         Orientation::leftMirrored,
         0,
         {0, 1, 2, 1},
         {2, 1},
         {B, E},
         {0, 1, 2, 1},
         0},
        {"transversed, part",
         Orientation::rightMirrored,
         0,
         {0, 0, 1, 2},
         {1, 2},
         {F, E},
         {0, 0, 1, 2},
         0},
        {"upside down, part", Orientation::down, 0, {0, 0, 1, 2}, {1, 2}, {F, C}, {0, 0, 1, 2}, 0},
        {"mirrored top to bottom, part",
         Orientation::downMirrored,
         0,
         {0, 0, 2, 1},
         {2, 1},
         {D, E},
         {0, 0, 2, 1},
         0},
    };
    for (const auto& c : cases) {
        // The source has scale 2.0 and a stored orientation, and the render is expected to keep
        // the scale but bake the orientation into the pixels.
        const Image source = makeImage(3, 2, {A, B, C, D, E, F}, 2.0, c.orientation);
        Screen screen(ImageCropViewController::create(CroppingStyle::defaultStyle, source));
        // The turns come before setCropRect, because the box is given in the turned picture's
        // coordinates.
        for (int i = 0; i < c.clockwiseTurns; ++i)
            screen.controller->rotateClockwise();
        screen.controller->setCropRect(c.box);
        // Done copies nothing: the plan it hands over makes the picture.
        const auto plan = screen.pressDone();
        ASSERT_TRUE(plan) << c.name;
        EXPECT_EQ(plan->rect, c.uprightRect) << c.name;
        EXPECT_EQ(plan->angle, c.angle) << c.name;
        const auto rendered = plan->render();
        ASSERT_TRUE(rendered) << c.name;
        EXPECT_EQ(rendered->pixelSize(), c.size) << c.name;
        EXPECT_EQ(rendered->orientation(), Orientation::up) << c.name;
        EXPECT_EQ(rendered->scale(), 2.0) << c.name;
        EXPECT_EQ(pixelsOf(*rendered), c.pixels) << c.name;
        // The small copy of a picture this small is the picture.
        const auto preview = plan->preview({100, 100});
        ASSERT_TRUE(preview) << c.name;
        EXPECT_EQ(pixelsOf(*preview), c.pixels) << c.name;
    }
}

// The small copy of a large crop: the smallest whole reduction that covers the bound, turned
// as the crop is, each pixel the average of the block of the full crop it stands for.
TEST(ImageCropViewController, APlansSmallCopyIsTheFullCropReduced) {
    // Four quadrants of one colour each: red is 200 on the left half, green is 100 on the top
    // half, blue is 50 everywhere, so every quarter of the picture has its own colour.
    auto buffer = *PixelBuffer::allocate({3000, 2000});
    for (int y = 0; y < 2000; ++y)
        for (int x = 0; x < 3000; ++x)
            buffer.row(y)[x] = rgb(x < 1500 ? 200 : 0, y < 1000 ? 100 : 0, 50);
    // The stored orientation turns the picture, and the turn button turns it again, so the preview
    // must follow both.
    const Image source(std::move(buffer), 1.0, Orientation::right);
    Screen screen(configuredAsTheCaptureScreenDoes(source, {3, 4}));
    screen.tap(*screen.controller->rotateClockwiseButton());
    const auto plan = screen.pressDone();
    ASSERT_TRUE(plan);
    const auto full = plan->render();
    ASSERT_TRUE(full);
    const auto small = plan->preview({100, 120});
    ASSERT_TRUE(small);
    const PixelSize fullSize = full->pixelSize(), smallSize = small->pixelSize();
    // The largest whole factor that still leaves both sides at least the bound. For a 1500 x 2000
    // crop, factor = min(15, 16) = 15 and the copy is ceil(1500 / 15) x ceil(2000 / 15) = 100 x
    // 134.
    const int factor = std::min(fullSize.width / 100, fullSize.height / 120);
    EXPECT_EQ(smallSize, (PixelSize{(fullSize.width + factor - 1) / factor,
                                    (fullSize.height + factor - 1) / factor}));
    // Corners and the middle of each quarter hold one colour, which the copy keeps.
    for (const auto& [fx, fy] : {std::pair{0.1, 0.1}, {0.9, 0.1}, {0.1, 0.9}, {0.9, 0.9}}) {
        // Sampling at 10 and 90 percent of each side stays well inside a quadrant, so the block
        // that the small pixel averages is one colour and must equal the full pixel at that
        // block's centre.
        const int sx = static_cast<int>(smallSize.width * fx);
        const int sy = static_cast<int>(smallSize.height * fy);
        EXPECT_EQ(small->pixel(sx, sy),
                  full->pixel(sx * factor + factor / 2, sy * factor + factor / 2))
            << fx << "," << fy;
    }
}

// A 1:1 lock on a 3000 x 2000 picture gives a 2000 x 2000 box centred at x = (3000 - 2000) / 2 =
// 500, so every cropped pixel must equal the source pixel 500 columns to its right.
TEST(ImageCropViewController, DoneKeepsTheFullResolutionOfALargePicture) {
    // Larger than the on-screen copy, so the crop must come from the source itself.
    auto buffer = *PixelBuffer::allocate({3000, 2000});
    for (int y = 0; y < 2000; ++y)
        for (int x = 0; x < 3000; ++x)
            buffer.row(y)[x] = rgb(x % 256, y % 256, (x / 256) * 16 + y / 256);
    const Image source(std::move(buffer));
    Screen screen(configuredAsTheCaptureScreenDoes(source, {1, 1}));
    const auto plan = screen.pressDone();
    ASSERT_TRUE(plan);
    const auto got = plan->render();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->pixelSize(), (PixelSize{2000, 2000}));
    for (const auto& [x, y] : {std::pair{0, 0}, {1999, 1999}, {777, 1234}})
        EXPECT_EQ(got->pixel(x, y), source.pixel(x + 500, y)) << x << "," << y;
}

// 750 x 1000 already has the 0.75 ratio, so the locked box is the whole picture.
TEST(ImageCropViewController, HonoursTheCaptureScreensSettings) {
    Screen screen(
        configuredAsTheCaptureScreenDoes(solidImage(750, 1000, rgb(1, 1, 1)), {375, 500}));
    auto& c = *screen.controller;
    EXPECT_TRUE(c.resetAspectRatioEnabled());
    EXPECT_TRUE(c.aspectRatioLockEnabled());
    EXPECT_FALSE(c.aspectRatioLockDimensionSwapEnabled());
    EXPECT_EQ(c.aspectRatioPreset(), AspectRatioPreset::custom);
    EXPECT_EQ(c.customAspectRatio(), (Size{375, 500}));
    EXPECT_EQ(c.cancelButton()->currentTitle(), "Abbrechen");
    EXPECT_EQ(c.doneButton()->currentTitle(), "Fertig");
    EXPECT_TRUE(c.aspectRatioPickerButton()->isHidden());
    EXPECT_TRUE(c.resetButton()->isHidden());
    EXPECT_FALSE(c.rotateCounterclockwiseButton()->isHidden());
    EXPECT_FALSE(c.rotateClockwiseButton()->isHidden());
    EXPECT_EQ(c.cropRect(), Rect(0, 0, 750, 1000));

    // The turn buttons work by touch; the ratio is not swapped to its transpose.
    screen.tap(*c.rotateClockwiseButton());
    EXPECT_EQ(c.angle(), 90);
    EXPECT_NEAR(c.cropRect().width() / c.cropRect().height(), 0.75, 1e-9);
    screen.tap(*c.rotateCounterclockwiseButton());
    screen.tap(*c.rotateCounterclockwiseButton());
    EXPECT_EQ(c.angle(), 270);
}

// rotateHidden hides both turn buttons; clockwiseHidden hides only the clockwise one, so the
// counterclockwise one shows exactly when rotateHidden is false.
TEST(ImageCropViewController, ShowsTheTurnButtonsAsTheirTwoSettingsSay) {
    struct Case {
        bool rotateHidden, clockwiseHidden, leftShown, rightShown;
    };
    const Case cases[] = {
        {false, false, true, true},
        {false, true, true, false},
        {true, false, false, false},
        {true, true, false, false},
    };
    for (const auto& c : cases) {
        auto controller = ImageCropViewController::create(CroppingStyle::defaultStyle,
                                                          solidImage(4, 4, rgb(1, 1, 1)));
        controller->setRotateButtonsHidden(c.rotateHidden);
        controller->setRotateClockwiseButtonHidden(c.clockwiseHidden);
        // No window is involved here, so the view is loaded explicitly before the buttons are
        // read.
        controller->loadViewIfNeeded();
        EXPECT_EQ(!controller->rotateCounterclockwiseButton()->isHidden(), c.leftShown);
        EXPECT_EQ(!controller->rotateClockwiseButton()->isHidden(), c.rightShown);
        // Settings changed after loading show at once.
        controller->setRotateButtonsHidden(!c.rotateHidden);
        EXPECT_EQ(controller->rotateCounterclockwiseButton()->isHidden(), !c.rotateHidden);
    }
}

// The square preset in a 400 x 300 picture is 300 x 300, centred at x = (400 - 300) / 2 = 50.
// Reset must undo the turn; it brings back the custom 0.75 only when resetAspectRatioEnabled is
// set, and otherwise keeps the square's 1.0.
TEST(ImageCropViewController, ThePickerChoosesARatioAndResetPutsTheGivenOneBackWhenAsked) {
    for (const bool resetRatio : {true, false}) {
        auto controller =
            configuredAsTheCaptureScreenDoes(solidImage(400, 300, rgb(1, 1, 1)), {375, 500});
        // These settings are changed before the Screen is built, so the first layout already
        // includes the picker and reset buttons.
        controller->setAspectRatioPickerButtonHidden(false);
        controller->setResetButtonHidden(false);
        controller->setResetAspectRatioEnabled(resetRatio);
        Screen screen(controller);
        auto& c = *controller;
        ASSERT_TRUE(c.aspectRatioPicker()->isHidden());
        screen.tap(*c.aspectRatioPickerButton());
        ASSERT_FALSE(c.aspectRatioPicker()->isHidden());
        // The picker has just been shown, so it is laid out again before its item's centre is
        // computed for the tap.
        screen.window->layoutTree();
        View* square =
            c.aspectRatioPicker()->viewWithTag(static_cast<int>(AspectRatioPreset::square));
        ASSERT_NE(square, nullptr);
        screen.tap(*square);
        EXPECT_TRUE(c.aspectRatioPicker()->isHidden());
        EXPECT_EQ(c.currentAspectRatioPreset(), AspectRatioPreset::square);
        EXPECT_EQ(c.cropRect(), Rect(50, 0, 300, 300));

        c.rotateClockwise();
        screen.tap(*c.resetButton());
        EXPECT_EQ(c.angle(), 0);
        EXPECT_EQ(*c.lockedAspectRatio(), resetRatio ? 0.75 : 1.0) << resetRatio;
    }
}

// An 8 x 6 picture locked to 1:1 gives a 6 x 6 crop, checked inside the callback. Cancel reports
// true to onDidFinishCancelled; in the cases where Done wins, the cancel callback never runs and
// cancelledFlag stays false.
TEST(ImageCropViewController, ButtonsAndKeysReportDoneAndCancel) {
    struct Case {
        const char* name;
        void (*act)(Screen&);
        int crops, cancels;
    };
    const Case cases[] = {
        {"Done button", [](Screen& s) { s.tap(*s.controller->doneButton()); }, 1, 0},
        {"Cancel button", [](Screen& s) { s.tap(*s.controller->cancelButton()); }, 0, 1},
        {"Return", [](Screen& s) { s.window->sendKey(KeyEvent{Key::enter}); }, 1, 0},
        {"Escape", [](Screen& s) { s.window->sendKey(KeyEvent{Key::escape}); }, 0, 1},
        // Whichever comes first ends the screen, once: a held key's repeats, a second press or
        // the other button do nothing more.
        {"Return held",
         [](Screen& s) {
             s.window->sendKey(KeyEvent{Key::enter});
             for (int i = 0; i < 5; ++i)
                 s.window->sendKey(KeyEvent{.key = Key::enter, .repeat = true});
         },
         1, 0},
        {"Return, Return, Escape",
         [](Screen& s) {
             for (const Key key : {Key::enter, Key::enter, Key::escape})
                 s.window->sendKey(KeyEvent{key});
         },
         1, 0},
        {"Done then Cancel",
         [](Screen& s) {
             s.tap(*s.controller->doneButton());
             s.tap(*s.controller->doneButton());
             s.tap(*s.controller->cancelButton());
         },
         1, 0},
        {"Escape then Return",
         [](Screen& s) {
             s.window->sendKey(KeyEvent{Key::escape});
             s.window->sendKey(KeyEvent{Key::enter});
         },
         0, 1},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh controller, since the first Done or Cancel ends the screen for
        // good.
        Screen screen(configuredAsTheCaptureScreenDoes(solidImage(8, 6, rgb(1, 2, 3)), {1, 1}));
        int crops = 0, cancels = 0;
        bool cancelledFlag = false;
        screen.controller->onDidChooseCrop = [&](ImageCropViewController::CropPlan plan) {
            ++crops;
            const auto image = plan.render();
            ASSERT_TRUE(image);
            EXPECT_EQ(image->pixelSize(), (PixelSize{6, 6}));
        };
        screen.controller->onDidFinishCancelled = [&](bool cancelled) {
            ++cancels;
            cancelledFlag = cancelled;
        };
        c.act(screen);
        EXPECT_EQ(crops, c.crops) << c.name;
        EXPECT_EQ(cancels, c.cancels) << c.name;
        EXPECT_EQ(cancelledFlag, c.cancels == 1) << c.name;
    }
}

namespace {

// A panorama as the capture screen opens it in a small window: the portrait box over the
// full height of a very wide picture is a sliver a few points wide.
struct Panorama {
    // A 4000 x 300 picture locked to 0.75 gives a 225 x 300 pixel box; if the picture is drawn
    // about 240 points wide, 225 pixels are only about 13.5 points.
    Screen screen;
    Panorama()
        : screen(
              configuredAsTheCaptureScreenDoes(solidImage(4000, 300, rgb(9, 9, 9)), {375, 500})) {
        // The window is shrunk and laid out again so the views take on the smaller size before the
        // test measures anything.
        screen.window->setFrame({0, 0, 240, 400});
        screen.window->layoutTree();
    }
    ImageCropViewController& controller() { return *screen.controller; }
    CropBoxView& view() { return *screen.controller->cropBoxView(); }
};

} // namespace

TEST(ImageCropViewController, ATinyBoxOverAPanoramaMovesByItsInsideAndZooms) {
    Panorama p;
    const Rect start = p.controller().cropRect();
    const Rect frame = p.view().boxFrame();
    // The test only means something when the box is this small on screen, so it stops early if the
    // layout differs.
    ASSERT_LT(frame.width(), 20) << "the case this is about: a sliver of a box";
    // A drag from the middle of the box moves it, whole.
    p.screen.drag(frame.center(), {frame.midX() + 60, frame.midY()});
    Rect moved = p.controller().cropRect();
    EXPECT_EQ(moved.size, start.size);
    // The move in pixels is the 60 points times the pixels per point, 4000 over the picture's
    // on-screen width.
    EXPECT_NEAR(moved.minX() - start.minX(), 60 * 4000 / p.view().pictureFrame().width(), 1e-6);

    // + zooms the picture in about the box, which grows on screen and stays in sight; - and
    // Control with the wheel towards the user zoom out again, never below fitting the view.
    const double fitted = p.view().boxFrame().width();
    for (int i = 0; i < 4; ++i)
        p.screen.window->sendKey({.key = Key::character, .character = U'+'});
    // Four presses of + must take the zoom past 4, and the box must stay visible within the view's
    // bounds.
    EXPECT_GT(p.view().zoom(), 4);
    EXPECT_GT(p.view().boxFrame().width(), 4 * fitted);
    const Rect shown = p.view().bounds();
    EXPECT_TRUE(shown.contains(p.view().boxFrame().center()));
    EXPECT_EQ(p.controller().cropRect(), moved) << "zooming leaves the crop alone";
    p.screen.window->sendKey({.key = Key::character, .character = U'-'});
    EXPECT_LT(p.view().boxFrame().width(), 4 * fitted);
    const Point over = p.view().convertPointTo(p.view().boxFrame().center(), nullptr);
    // Thirty notches towards the user are far more than needed, so this checks that the zoom stops
    // at exactly 1 rather than going lower.
    for (int i = 0; i < 30; ++i)
        p.screen.window->sendScroll({.locationInWindow = over, .delta = {0, 40}, .control = true});
    EXPECT_EQ(p.view().zoom(), 1);
    EXPECT_NEAR(p.view().boxFrame().width(), fitted, 1e-9);
    // A delta of -80 is two notches of 40 each, and each multiplies the zoom by 1.25, giving
    // 1.5625.
    p.screen.window->sendScroll({.locationInWindow = over, .delta = {0, -80}, .control = true});
    EXPECT_NEAR(p.view().zoom(), 1.25 * 1.25, 1e-9) << "two notches away from the user";
    // Zooming with the pointer over the box's centre must leave that centre under the pointer.
    EXPECT_NEAR(p.view().convertPointTo(p.view().boxFrame().center(), nullptr).x, over.x, 1e-6)
        << "the picture stays put under the pointer";

    // Zoomed in, the box still moves by its inside, now by the smaller distance in pixels.
    const double pixelsPerPoint = 4000 / p.view().pictureFrame().width();
    const Rect zoomedFrame = p.view().boxFrame();
    moved = p.controller().cropRect();
    p.screen.drag(zoomedFrame.center(), {zoomedFrame.midX() - 10, zoomedFrame.midY()});
    EXPECT_NEAR(p.controller().cropRect().minX() - moved.minX(), -10 * pixelsPerPoint, 1e-6);
}

// The fingers start 40 points apart, each moves outward 4 points per step for ten steps, and they
// end 120 points apart, so the zoom is 120 / 40 = 3.
TEST(ImageCropViewController, TwoFingersPinchThePicture) {
    Panorama p;
    const Rect box = p.view().boxFrame();
    const auto at = [&](Point q) { return p.view().convertPointTo(q, nullptr); };
    p.screen.window->sendTouch(1, TouchPhase::began, at({box.midX() - 20, box.midY()}));
    p.screen.window->sendTouch(2, TouchPhase::began, at({box.midX() + 20, box.midY()}));
    for (int i = 1; i <= 10; ++i) {
        p.screen.window->sendTouch(1, TouchPhase::moved, at({box.midX() - 20 - 4 * i, box.midY()}));
        p.screen.window->sendTouch(2, TouchPhase::moved, at({box.midX() + 20 + 4 * i, box.midY()}));
    }
    p.screen.window->sendTouch(1, TouchPhase::ended, at({box.midX() - 60, box.midY()}));
    p.screen.window->sendTouch(2, TouchPhase::ended, at({box.midX() + 60, box.midY()}));
    EXPECT_NEAR(p.view().zoom(), 3, 1e-9) << "the fingers spread from 40 to 120 points";
    EXPECT_NEAR(p.view().boxFrame().width(), 3 * box.width(), 1e-6);
}

// For boxes from 6 x 8 to 200 x 150 points, each corner handle must be at least 44 points square
// and must leave the box's centre free. A press anywhere on the handle, dragged outward, must grow
// the box while the opposite corner stays put.
TEST(ImageCropViewController, EveryHandleTakesPressesOverAFingersWidthAndLeavesTheInsideFree) {
    using Corner = CropBox::Corner;
    // Boxes from a sliver to most of the picture, in points on screen.
    const Size sizes[] = {{6, 8}, {11, 15}, {40, 30}, {70, 90}, {200, 150}};
    for (const Size size : sizes) {
        for (const Corner corner :
             {Corner::topLeft, Corner::topRight, Corner::bottomLeft, Corner::bottomRight}) {
            Screen screen(ImageCropViewController::create(CroppingStyle::defaultStyle,
                                                          solidImage(2000, 1500, rgb(9, 9, 9))));
            auto& c = *screen.controller;
            CropBoxView& view = *c.cropBoxView();
            const double ppp = 2000 / view.pictureFrame().width();
            // The size in points is converted to pixels with ppp, and the box is centred on the
            // picture's middle at (1000, 750).
            c.setCropRect({1000 - size.width * ppp / 2, 750 - size.height * ppp / 2,
                           size.width * ppp, size.height * ppp});
            const Rect box = view.boxFrame();
            const Rect handle = view.handleFrame(corner);
            const std::string name = std::to_string(size.width) + "x" +
                                     std::to_string(size.height) + " corner " +
                                     std::to_string(static_cast<int>(corner));
            EXPECT_GE(handle.width(), 44) << name;
            EXPECT_GE(handle.height(), 44) << name;
            // Even when a 44-point handle is larger than a 6 x 8 box, it must not cover the
            // centre, or the box could not be moved.
            EXPECT_FALSE(handle.contains(box.center())) << name;
            // A press anywhere on the handle takes its corner: dragged outwards, the box
            // grows there and the opposite corner stays put.
            const bool left = corner == Corner::topLeft || corner == Corner::bottomLeft;
            const bool top = corner == Corner::topLeft || corner == Corner::topRight;
            // Presses are taken one point inside the handle's edges, so they test the handle
            // itself and not its border.
            const Rect inner = handle.insetBy(1, 1);
            for (const Point from : {inner.origin, Point{inner.maxX(), inner.minY()},
                                     Point{inner.minX(), inner.maxY()},
                                     Point{inner.maxX(), inner.maxY()}, handle.center()}) {
                // The box is reset before every press, so each drag starts from the same
                // rectangle.
                c.setCropRect({1000 - size.width * ppp / 2, 750 - size.height * ppp / 2,
                               size.width * ppp, size.height * ppp});
                const Rect before = c.cropRect();
                // Left corners are dragged 10 points left and top corners 10 points up, so every
                // drag points away from the box.
                screen.drag(from, {from.x + (left ? -10 : 10), from.y + (top ? -10 : 10)});
                const Rect after = c.cropRect();
                EXPECT_GT(after.width(), before.width()) << name;
                EXPECT_GT(after.height(), before.height()) << name;
                // The edge opposite the dragged corner must not move: a left corner keeps maxX and
                // a top corner keeps maxY.
                EXPECT_NEAR(left ? after.maxX() : after.minX(),
                            left ? before.maxX() : before.minX(), 1e-6)
                    << name;
                EXPECT_NEAR(top ? after.maxY() : after.minY(), top ? before.maxY() : before.minY(),
                            1e-6)
                    << name;
            }
            // The middle of the box moves it.
            c.setCropRect({1000 - size.width * ppp / 2, 750 - size.height * ppp / 2,
                           size.width * ppp, size.height * ppp});
            const Rect before = c.cropRect();
            // The box was reset to the same rectangle, and nothing has zoomed, so the frame
            // measured earlier is still where it is on screen.
            screen.drag(box.center(), {box.midX() + 10, box.midY() + 10});
            EXPECT_EQ(c.cropRect().size, before.size) << name;
            EXPECT_NEAR(c.cropRect().minX(), before.minX() + 10 * ppp, 1e-6) << name;
        }
    }
}

// An arrow moves the box 4 points and Shift with an arrow 40 points, turned into pixels through
// ppp; sendKey must report the key as handled.
TEST(ImageCropViewController, ArrowKeysMoveTheBoxAndShiftMovesItFurther) {
    struct Case {
        Key key;
        bool shift;
        double dx, dy; // in points on screen
    };
    const Case cases[] = {
        {Key::left, false, -4, 0}, {Key::right, false, 4, 0}, {Key::up, false, 0, -4},
        {Key::down, false, 0, 4},  {Key::right, true, 40, 0}, {Key::up, true, 0, -40},
    };
    for (const auto& c : cases) {
        Screen screen(ImageCropViewController::create(CroppingStyle::defaultStyle,
                                                      solidImage(400, 300, rgb(9, 9, 9))));
        auto& controller = *screen.controller;
        controller.setCropRect({150, 100, 100, 100});
        const double ppp = 400 / controller.cropBoxView()->pictureFrame().width();
        EXPECT_TRUE(screen.window->sendKey({.key = c.key, .shift = c.shift}));
        const Rect r = controller.cropRect();
        EXPECT_NEAR(r.minX(), 150 + c.dx * ppp, 1e-6) << static_cast<int>(c.key) << c.shift;
        EXPECT_NEAR(r.minY(), 100 + c.dy * ppp, 1e-6) << static_cast<int>(c.key) << c.shift;
        EXPECT_EQ(r.size, (Size{100, 100}));
        EXPECT_TRUE(controller.wantsKeyRepeat({.key = c.key, .shift = c.shift}))
            << "a held arrow keeps moving the box";
    }
    // The box stops at the picture's edge.
    Screen screen(ImageCropViewController::create(CroppingStyle::defaultStyle,
                                                  solidImage(400, 300, rgb(9, 9, 9))));
    screen.controller->setCropRect({150, 100, 100, 100});
    // Twenty Shift-left presses are 800 points of movement, far more than the 150 pixels to the
    // left edge, so the box must stop at x = 0 with its y and size unchanged.
    for (int i = 0; i < 20; ++i)
        screen.window->sendKey({.key = Key::left, .shift = true});
    EXPECT_EQ(screen.controller->cropRect(), Rect(0, 100, 100, 100));
}

TEST(ImageCropViewController, TheTurnButtonsDrawTheirArrowsInFullContrastAndAtTheSizeOfTheWords) {
    // The window is rendered at scale 2, so each point covers 2 x 2 device pixels.
    Screen screen(configuredAsTheCaptureScreenDoes(solidImage(400, 300, rgb(9, 9, 9)), {375, 500}));
    Renderer renderer;
    constexpr double scale = 2;
    ASSERT_TRUE(renderer.render(*screen.window, scale));
    const auto luminance = [](testsupport::Probe p) {
        // The usual relative luminance: each channel is taken off the sRGB curve to linear light
        // and weighted, green the most.
        const auto linear = [](int c) {
            const double v = c / 255.0;
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(p.red) + 0.7152 * linear(p.green) + 0.0722 * linear(p.blue);
    };
    // The contrast of the brightest drawn pixel against the button's own corner, and the
    // height of the rows that carry ink of at least normal text contrast (4.5:1).
    struct Ink {
        double contrast = 1;
        double height = 0;
    };
    const auto inkOf = [&](const Button& button) {
        // The button's rectangle is taken in window points; the background is sampled one point
        // inside its top-left corner.
        const Point origin = button.convertPointTo(button.bounds().origin, nullptr);
        const Rect r{origin, button.bounds().size};
        const double background =
            luminance(testsupport::probeAt(renderer, r.minX() + 1, r.minY() + 1));
        Ink ink;
        int top = -1, bottom = -1;
        // The loops run over device pixels, the point rectangle times the scale.
        for (int y = int(r.minY() * scale); y < int(r.maxY() * scale); ++y) {
            for (int x = int(r.minX() * scale); x < int(r.maxX() * scale); ++x) {
                const double l = luminance(testsupport::probe(renderer, x, y));
                // The contrast ratio puts the lighter of the two luminances on top, so it is at
                // least 1 whichever is brighter.
                const double contrast =
                    (std::max(l, background) + 0.05) / (std::min(l, background) + 0.05);
                ink.contrast = std::max(ink.contrast, contrast);
                if (contrast >= 4.5) {
                    top = top < 0 ? y : top;
                    bottom = y;
                }
            }
        }
        // The height counts inclusive rows and converts them to points: ink on rows 40 to 71 is 32
        // rows, or 16 points at scale 2. No qualifying row gives a height of 0.
        ink.height = top < 0 ? 0 : (bottom - top + 1) / scale;
        return ink;
    };
    // Done's word is the yardstick for how tall the arrows must be.
    const Ink done = inkOf(*screen.controller->doneButton());
    for (const Button* turn : {screen.controller->rotateCounterclockwiseButton(),
                               screen.controller->rotateClockwiseButton()}) {
        const Ink arrow = inkOf(*turn);
        // Each arrow needs a contrast of at least 7 against its button and ink at least as tall as
        // Done's.
        EXPECT_GE(arrow.contrast, 7) << turn->currentTitle().value_or("");
        EXPECT_GE(arrow.height, done.height) << "an arrow no smaller than the word Done";
    }
}
