/*
 * Tests that JSON layout files are turned into view trees: outlets are wired, actions are bound,
 * registered view classes are made by name, and constraints are solved into exact frames. Each
 * layout test writes its layout into a MainLayoutFolder under the controller's name. It registers
 * the overlay view classes and the controller's connections, then makes the controller a window's
 * root and lays the tree out. One test renders the small demo screen off screen and probes its
 * pixels. Another runs it in a real SDL window under Xvfb and clicks it with xdotool. The last
 * checks every frame and action of a full capture-screen layout under phone-sized safe-area
 * insets.
 */
#include "Camera/FocusView.h"
#include "Camera/GridView.h"
#include "Camera/OverlayViews.h"
#include "app/AssetCatalog.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/platform/SdlBackend.h"
#include "kit/ui/Application.h"
#include "kit/ui/ApplicationDelegate.h"
#include "kit/ui/Button.h"
#include "kit/ui/ControllerClassRegistry.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Renderer.h"
#include "kit/ui/Screen.h"
#include "kit/ui/Timer.h"
#include "kit/ui/ViewClassRegistry.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "tests/support/LeakCheckPause.h"
#include "tests/support/MainLayoutFolder.h"
#include "tests/support/Pixels.h"
#include "tests/support/RenderProbe.h"
#include "tests/support/XvfbServer.h"
#include "views/DesignableButton.h"
#include "views/DesignableView.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace prisel;
using testsupport::MainLayoutFolder;
using testsupport::Probe;

namespace {

// Frames come from solved constraints and from values like 24.5 or a 4:3 multiplier, so they are
// compared with a tiny margin rather than exactly.
constexpr double tolerance = 1e-9;

// Compares a view's frame with an expected rectangle field by field, so a failure names the
// coordinate that is off. ASSERT_NE only leaves this helper on a null view, and the calling test
// keeps running.
void expectFrame(const kit::View* view, kit::Rect expected) {
    ASSERT_NE(view, nullptr);
    const kit::Rect f = view->frame();
    EXPECT_NEAR(f.minX(), expected.minX(), tolerance);
    EXPECT_NEAR(f.minY(), expected.minY(), tolerance);
    EXPECT_NEAR(f.width(), expected.width(), tolerance);
    EXPECT_NEAR(f.height(), expected.height(), tolerance);
}

// A screen with a grid, a rounded bordered card and a titled button.
class OverlayDemoController : public kit::ViewController {
  public:
    // Outlets that the layout loader fills with views from the tree. They stay null if the layout
    // names no matching outlet, which the tests check before using them.
    GridView* gridView = nullptr;
    DesignableView* card = nullptr;
    DesignableButton* button = nullptr;
    // Counts calls to buttonDidTap, so a test can see that exactly one tap reached the bound
    // action.
    int taps = 0;
    // Optional hook that runs after the count goes up. The Xvfb test uses it to end the event
    // loop.
    std::function<void()> onTap;

    // Action bound to the button's touchUpInside event by the name "buttonDidTap" in the layout.
    void buttonDidTap(kit::Button&) {
        ++taps;
        if (onTap)
            onTap();
    }

    // Registers the outlets and the action by the names the layout file uses. The static local
    // runs its lambda only once per process, so every test can call this without adding duplicate
    // entries to the shared registry.
    static void registerConnections() {
        static const bool registered = [] {
            auto& r = kit::ControllerClassRegistry::shared();
            r.addOutlet("gridView", &OverlayDemoController::gridView);
            r.addOutlet("card", &OverlayDemoController::card);
            r.addOutlet("button", &OverlayDemoController::button);
            r.addAction("buttonDidTap", &OverlayDemoController::buttonDidTap);
            return true;
        }();
        (void)registered;
    }
};

// Demo layout with three views. The first is a grid pinned to all four edges of the root. The
// second is a 100 by 60 card at (20, 20) with a 12-point corner radius and a 2-point red border.
// The third is a 160 by 50 titled button, centred horizontally with its bottom 20 points above the
// safe area's bottom. In a 300 by 420 window with no insets the button sits at x = 150 - 80 = 70
// and y = 420 - 20 - 50 = 350.
constexpr std::string_view overlayDemoLayout = R"({
  "properties": {"backgroundColor": "black"},
  "views": [
    {"class": "GridView", "outlet": "gridView",
     "constraints": [{"anchor": "top", "to": "superview"}, {"anchor": "bottom", "to": "superview"},
                     {"anchor": "leading", "to": "superview"}, {"anchor": "trailing", "to": "superview"}]},
    {"class": "DesignableView", "outlet": "card",
     "properties": {"cornerRadius": 12, "borderWidth": 2, "borderColor": "#FF0000"},
     "constraints": [{"anchor": "leading", "to": "superview", "constant": 20},
                     {"anchor": "top", "to": "superview", "constant": 20},
                     {"anchor": "width", "constant": 100}, {"anchor": "height", "constant": 60}]},
    {"class": "DesignableButton", "outlet": "button",
     "properties": {"title": "PRISEL", "titleColor": "white", "fontSize": 24,
                    "backgroundColor": "#0000FF"},
     "constraints": [{"anchor": "centerX", "to": "superview"},
                     {"anchor": "bottom", "to": "safeArea", "constant": -20},
                     {"anchor": "width", "constant": 160}, {"anchor": "height", "constant": 50}],
     "actions": {"touchUpInside": "buttonDidTap"}}
  ]
})";

// Requires all three channels above 200. White title text counts, but pure red, pure blue and the
// roughly 128 grey of a grid line do not.
bool isBright(const Probe& p) {
    return p.red > 200 && p.green > 200 && p.blue > 200;
}

// Bright pixels in a rectangle given in points.
int brightPixels(const kit::Renderer& renderer, kit::Rect rect) {
    // Converts the point rectangle to pixel bounds by multiplying by the renderer's scale and
    // truncating to int. At a scale of 2, the rect {110, 355, 80, 40} covers pixels x 220 to 379
    // and y 710 to 789.
    const double s = renderer.scale();
    int count = 0;
    for (int y = static_cast<int>(rect.minY() * s); y < static_cast<int>(rect.maxY() * s); ++y)
        for (int x = static_cast<int>(rect.minX() * s); x < static_cast<int>(rect.maxX() * s); ++x)
            count += isBright(testsupport::probe(renderer, x, y)) ? 1 : 0;
    // The count is always zero or more and is zero for an empty or inverted rectangle.
    return count;
}

} // namespace

// Checks the overlay view classes can be made by name from the shared registry.
TEST(OverlayViews, RegistersTheGridAndTheFocusIndicatorByName) {
    // The second call checks that registering again is harmless: both classes can still be made
    // afterwards.
    registerOverlayViews();
    registerOverlayViews();
    auto& registry = kit::ViewClassRegistry::shared();
    auto grid = std::dynamic_pointer_cast<GridView>(registry.make("GridView"));
    ASSERT_NE(grid, nullptr);
    // The registry makes a GridView that already has 5 subviews, so making a view by name runs its
    // setup.
    EXPECT_EQ(grid->subviews().size(), 5u) << "made through create, so set up";
    auto focus = std::dynamic_pointer_cast<FocusView>(registry.make("FocusView"));
    ASSERT_NE(focus, nullptr);
    // A FocusView made by name starts with a 75 by 75 frame.
    EXPECT_EQ(focus->frame().size, (kit::Size{75, 75}));
    // DesignableButton must also be registered, because the layouts below name it as a class.
    EXPECT_TRUE(registry.isRegistered("DesignableButton"));
}

// Loads the demo layout into a 300 by 420 window, renders it off screen and checks the grid, card
// and button by their pixels. It then taps the button to check the bound action.
TEST(OverlayLayout, ASmallLayoutFileRendersOffScreenWithAGridLineARoundedBorderAndATitle) {
    registerOverlayViews();
    OverlayDemoController::registerConnections();
    MainLayoutFolder folder;
    // The layout is written before the controller is attached to a window, and the folder stays
    // alive for the whole test while the tree is built from it.
    folder.write("OverlayDemoController", overlayDemoLayout);
    auto controller = std::make_shared<OverlayDemoController>();
    auto window = kit::Window::create({0, 0, 300, 420});
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    // Constraints are solved here. Reading frames before this call would give unsolved values.
    window->layoutTree();
    ASSERT_NE(controller->gridView, nullptr);
    ASSERT_NE(controller->card, nullptr);
    ASSERT_NE(controller->button, nullptr);
    // 70 = (300 - 160) / 2, and 350 = 420 - 20 - 50 from the button's bottom constraint against
    // the safe area.
    expectFrame(controller->button, {70, 350, 160, 50});

    kit::Renderer renderer;
    // The render must succeed before any pixel is probed, so ASSERT rather than EXPECT is used.
    ASSERT_TRUE(renderer.render(*window, 2));
    // Grid lines: white at the grid's half alpha over black, at a third of each side.
    for (const kit::Point p : {kit::Point{100.25, 200}, kit::Point{199.75, 200},
                               kit::Point{200, 140.25}, kit::Point{250, 279.75}}) {
        // A third of 300 is 100 and 200, and a third of 420 is 140 and 280. Each probe sits a
        // quarter point inside a line so it lands on the line's pixels.
        const Probe line = testsupport::probeAt(renderer, p.x, p.y);
        // Half of 255 is about 128, so a margin of 2 allows for rounding in blending. Equal
        // channels show the line is grey and untinted.
        EXPECT_NEAR(line.red, 128, 2) << p.x << ", " << p.y;
        EXPECT_EQ(line.red, line.green);
        EXPECT_EQ(line.red, line.blue);
    }
    // The point (150, 200) lies between the grid lines and outside every other view, so only the
    // black root shows there.
    EXPECT_EQ(testsupport::probeAt(renderer, 150, 200), (Probe{0, 0, 0, 255}));
    // The card: a red 2-point border along its rounded outline, nothing inside or in its corner.
    const Probe red{255, 0, 0, 255}, black{0, 0, 0, 255}, blue{0, 0, 255, 255};
    // The card spans x 20 to 120 and y 20 to 80. These three probes fall inside the 2-point border
    // on its top, left and right edges.
    EXPECT_EQ(testsupport::probeAt(renderer, 70, 20.5), red);
    EXPECT_EQ(testsupport::probeAt(renderer, 20.5, 50), red);
    EXPECT_EQ(testsupport::probeAt(renderer, 119, 50), red);
    // The card's middle is black because the card sets no background colour of its own in the
    // layout.
    EXPECT_EQ(testsupport::probeAt(renderer, 70, 50), black);
    // The 12-point corner radius curves the border away from the corner, so the rectangle's own
    // corner stays black.
    EXPECT_EQ(testsupport::probeAt(renderer, 20.5, 20.5), black);
    // The button: blue, with its white title in the middle and nothing bright at its ends.
    EXPECT_EQ(testsupport::probeAt(renderer, 72, 352), blue);
    EXPECT_EQ(testsupport::probeAt(renderer, 228, 398), blue);
    // This rectangle is the button's middle, where the centred white title is drawn, so it should
    // hold more than 100 bright pixels.
    EXPECT_GT(brightPixels(renderer, {110, 355, 80, 40}), 100);
    // Each 15-point strip at the button's ends holds only blue, which proves the title is centred
    // and does not spill over.
    EXPECT_EQ(brightPixels(renderer, {70, 350, 15, 50}), 0);
    EXPECT_EQ(brightPixels(renderer, {215, 350, 15, 50}), 0);

    window->tap(*controller->button);
    // The tap must fire touchUpInside once, which reaches buttonDidTap through the action name in
    // the layout.
    EXPECT_EQ(controller->taps, 1);
    // The grid on top of nothing but the root takes no tap of its own.
    EXPECT_NE(window->hitTest({100.25, 200}), controller->gridView);
}

namespace {

// Shows the demo screen in the key window once launched.
class DemoDelegate final : public kit::ApplicationDelegate {
  public:
    // Takes shared ownership of the controller, so it is still alive when launch makes it the
    // window's root.
    explicit DemoDelegate(std::shared_ptr<OverlayDemoController> controller)
        : m_controller(std::move(controller)) {}

    // Called by the backend's run loop after launch. It makes a window the size of the main screen
    // and shows the controller in it.
    bool didFinishLaunching(const std::optional<kit::LaunchOptions>&) override {
        m_window = kit::Window::create(kit::Screen::main().bounds());
        m_window->setRootViewController(m_controller);
        m_window->makeKeyAndVisible();
        return true;
    }

  private:
    std::shared_ptr<OverlayDemoController> m_controller;
    // Kept here so the delegate holds a reference to the window it made for as long as the
    // delegate lives.
    std::shared_ptr<kit::Window> m_window;
};

// Returns the 8 bits of a packed pixel that start at the given shift. Shifts 16, 8 and 0 give the
// three colour channels the test compares.
int channel(std::uint32_t pixel, int shift) {
    return static_cast<int>(pixel >> shift & 0xff);
}

} // namespace

// Runs the demo layout in a real SDL window on a virtual X server, clicks the button with xdotool,
// and checks the frame captured after the click. It skips when either tool is missing.
TEST(OverlayLayout, TheLayoutFileShowsInARealWindowUnderXvfbAndTakesAClick) {
    testsupport::XvfbServer xvfb;
    const auto xdotool = testsupport::findProgram("xdotool");
    // The xdotool lookup comes first, so a missing program skips the test without starting the
    // server.
    if (!xdotool || !xvfb.start("1024x1024x24"))
        GTEST_SKIP() << "Xvfb or xdotool not available";
    registerOverlayViews();
    OverlayDemoController::registerConnections();
    MainLayoutFolder folder;
    folder.write("OverlayDemoController", overlayDemoLayout);
    // The main screen's bounds and scale are saved before the backend changes them, and are
    // restored at the end so later tests see the old screen.
    const kit::Rect screenBounds = kit::Screen::main().bounds();
    const double screenScale = kit::Screen::main().scale();

    // The 300 by 420 point window at scale 2.0 is titled "overlay-layout-test", the name xdotool
    // searches for below.
    auto created =
        kit::SdlBackend::create({{300, 420}, std::nullopt, "overlay-layout-test", 2.0, {}});
    ASSERT_TRUE(created.ok()) << created.error().message;
    auto& backend = *created.value();
    // Frame capture must be on before the run, so that capturedFrame holds the last drawn frame
    // afterwards.
    backend.setCapturesFrames(true);
    auto controller = std::make_shared<OverlayDemoController>();
    // Quit on the turn after the tap, so that the frame after it is drawn and captured.
    controller->onTap = [&backend] {
        // Capturing backend by reference is sound because the lambda only runs inside backend.run,
        // while backend is still in scope.
        kit::DispatchQueue::main().async([&backend] { backend.quit(); });
    };
    // A one-shot timer quits the run if the click never arrives, so a lost click fails the test on
    // the tap count instead of hanging it. It is invalidated after the run.
    auto watchdog = kit::Timer::scheduled(30, false, [&](kit::Timer&) { backend.quit(); });

    // The button's centre, (150, 375) in points, is (300, 750) in the window's pixels.
    testsupport::ChildProcess click;
    // The click runs on its own thread because backend.run blocks this one. The first --sync waits
    // until the window is visible, and the second waits for the pointer to arrive before clicking.
    std::thread clicker([&] {
        click.start({*xdotool, "search", "--sync", "--onlyvisible", "--name", "overlay-layout-test",
                     "mousemove", "--sync", "--window", "%1", "300", "750", "click", "1"});
    });
    // Starts at -1 so a run that never sets it cannot pass the zero check.
    int status = -1;
    {
        // SDL unloads the X11 libraries it opened when the run ends; what they still held then
        // looks leaked to the leak checker, so the run's own allocations are not tracked.
        testsupport::LeakCheckPause pause;
        // Blocks until backend.quit is called from the tap hook or the watchdog, and returns the
        // run's exit status.
        status = backend.run(std::make_shared<DemoDelegate>(controller));
    }
    // The thread is joined first, so click.start has finished before the program's exit is
    // awaited.
    clicker.join();
    // Waits up to 10 for xdotool to exit and requires a zero status, so a failed search or click
    // shows up here.
    EXPECT_EQ(click.wait(10), 0) << "xdotool failed";
    watchdog->invalidate();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(controller->taps, 1);

    const kit::Image frame = backend.capturedFrame();
    // The frame is 300 by 420 points times 2.0, giving 600 by 840 pixels.
    ASSERT_EQ(frame.pixelSize(), (kit::PixelSize{600, 840}));
    // A grid line: half-transparent white over black.
    const std::uint32_t line = frame.pixel(200, 400);
    EXPECT_NEAR(channel(line, 16), 128, 2);
    EXPECT_EQ(channel(line, 16), channel(line, 0));
    // Pixel (300, 400) is point (150, 200), between the lines, where only the black root shows.
    EXPECT_EQ(frame.pixel(300, 400), testsupport::rgb(0, 0, 0));
    // The card's rounded red border, with its corner left open.
    EXPECT_EQ(frame.pixel(140, 41), testsupport::rgb(255, 0, 0));
    EXPECT_EQ(frame.pixel(41, 41), testsupport::rgb(0, 0, 0));
    // The button's blue ground and its white title in the middle.
    EXPECT_EQ(frame.pixel(144, 704), testsupport::rgb(0, 0, 255));
    int bright = 0;
    // Pixels x 220 to 379 and y 710 to 789 are the point rect {110, 355, 80, 40} at scale 2, the
    // same title area the off-screen test checks. At twice the scale it has four times the pixels,
    // so the bar is 200 instead of 100.
    for (int y = 710; y < 790; ++y)
        for (int x = 220; x < 380; ++x) {
            const std::uint32_t p = frame.pixel(x, y);
            bright += channel(p, 16) > 200 && channel(p, 8) > 200 && channel(p, 0) > 200 ? 1 : 0;
        }
    EXPECT_GT(bright, 200);

    // Clears the key window and restores the main screen, which are shared process state, so tests
    // that run later start from the state before this one.
    kit::Application::shared().setKeyWindow(nullptr);
    kit::Screen::main().setBounds(screenBounds);
    kit::Screen::main().setScale(screenScale);
}

namespace {

// Stands in for the capture screen: every outlet and action its layout file must provide, with
// the view classes the screen expects.
class CaptureScreenController : public kit::ViewController {
  public:
    // Outlets for the capture screen's views. Each must be filled by the layout, or the frame and
    // tap checks below hit a null view.
    kit::View* topSafeArea = nullptr;
    kit::View* headerView = nullptr;
    kit::Button* undoButton = nullptr;
    kit::Button* flashButton = nullptr;
    kit::Button* gridButton = nullptr;
    kit::Button* settingsButton = nullptr;
    kit::View* contentView = nullptr;
    kit::View* cameraBaseView = nullptr;
    kit::View* previewBaseView = nullptr;
    kit::View* filterView = nullptr;
    kit::ImageView* cyanImageView = nullptr;
    kit::ImageView* magentaImageView = nullptr;
    kit::ImageView* yellowImageView = nullptr;
    GridView* gridView = nullptr;
    // These two members are filled through the layout outlet names "ultraWideCameraButton" and
    // "wideCameraButton". The member names do not have to match the names the layout uses.
    DesignableButton* m_ultraWideCameraButton = nullptr;
    DesignableButton* m_wideCameraButton = nullptr;
    DesignableButton* telephotoButton = nullptr;
    DesignableView* zoomBaseView = nullptr;
    kit::View* footerView = nullptr;
    kit::View* cyanIndicatorView = nullptr;
    kit::View* magentaIndicatorView = nullptr;
    kit::View* yellowIndicatorView = nullptr;
    kit::Button* shutterButton = nullptr;
    kit::ImageView* photoImageView = nullptr;
    kit::Button* flipButton = nullptr;
    kit::View* bottomSafeArea = nullptr;

    // Records each action's name in the order the taps fire, so one comparison checks both the
    // binding and the order.
    std::vector<std::string> actions;

    void shutterButtonDidTap(kit::Button&) { actions.emplace_back("shutter"); }
    void undoButtonDidTap(kit::Button&) { actions.emplace_back("undo"); }
    void flashButtonDidTap(kit::Button&) { actions.emplace_back("flash"); }
    void gridButtonDidTap(kit::Button&) { actions.emplace_back("grid"); }
    void settingsButtonDidTap(kit::Button&) { actions.emplace_back("settings"); }
    void flipButtonDidTap(kit::Button&) { actions.emplace_back("flip"); }
    // The last three actions are named after the buttons themselves. The telephoto action is
    // "telephotoCameraButton" even though its outlet is "telephotoButton".
    void ultraWideCameraButton(kit::Button&) { actions.emplace_back("ultraWide"); }
    void wideCameraButton(kit::Button&) { actions.emplace_back("wide"); }
    void telephotoCameraButton(kit::Button&) { actions.emplace_back("telephoto"); }

    // The static local runs the registration only once per process, as in the demo controller. The
    // first argument of each call is the string the layout file must use.
    static void registerConnections() {
        static const bool registered = [] {
            using C = CaptureScreenController;
            auto& r = kit::ControllerClassRegistry::shared();
            r.addOutlet("topSafeArea", &C::topSafeArea);
            r.addOutlet("headerView", &C::headerView);
            r.addOutlet("undoButton", &C::undoButton);
            r.addOutlet("flashButton", &C::flashButton);
            r.addOutlet("gridButton", &C::gridButton);
            r.addOutlet("settingsButton", &C::settingsButton);
            r.addOutlet("contentView", &C::contentView);
            r.addOutlet("cameraBaseView", &C::cameraBaseView);
            r.addOutlet("previewBaseView", &C::previewBaseView);
            r.addOutlet("filterView", &C::filterView);
            r.addOutlet("cyanImageView", &C::cyanImageView);
            r.addOutlet("magentaImageView", &C::magentaImageView);
            r.addOutlet("yellowImageView", &C::yellowImageView);
            r.addOutlet("gridView", &C::gridView);
            r.addOutlet("ultraWideCameraButton", &C::m_ultraWideCameraButton);
            r.addOutlet("wideCameraButton", &C::m_wideCameraButton);
            r.addOutlet("telephotoButton", &C::telephotoButton);
            r.addOutlet("zoomBaseView", &C::zoomBaseView);
            r.addOutlet("footerView", &C::footerView);
            r.addOutlet("cyanIndicatorView", &C::cyanIndicatorView);
            r.addOutlet("magentaIndicatorView", &C::magentaIndicatorView);
            r.addOutlet("yellowIndicatorView", &C::yellowIndicatorView);
            r.addOutlet("shutterButton", &C::shutterButton);
            r.addOutlet("photoImageView", &C::photoImageView);
            r.addOutlet("flipButton", &C::flipButton);
            r.addOutlet("bottomSafeArea", &C::bottomSafeArea);
            r.addAction("shutterButtonDidTap", &C::shutterButtonDidTap);
            r.addAction("undoButtonDidTap", &C::undoButtonDidTap);
            r.addAction("flashButtonDidTap", &C::flashButtonDidTap);
            r.addAction("gridButtonDidTap", &C::gridButtonDidTap);
            r.addAction("settingsButtonDidTap", &C::settingsButtonDidTap);
            r.addAction("flipButtonDidTap", &C::flipButtonDidTap);
            r.addAction("ultraWideCameraButton", &C::ultraWideCameraButton);
            r.addAction("wideCameraButton", &C::wideCameraButton);
            r.addAction("telephotoCameraButton", &C::telephotoCameraButton);
            return true;
        }();
        (void)registered;
    }
};

// Full capture-screen layout. Views reference siblings by their "id" (undo, header, footer,
// magentaIndicator, shutter, cyanSlot, magentaSlot), so a renamed id must be renamed in the
// constraints that use it too. The header hangs from the safe area's top and the footer from its
// bottom. The content view fills the gap between them. The camera base inside it is as wide as its
// superview, with a height of width × 4/3, centred vertically.
constexpr std::string_view captureScreenLayout = R"({
  "properties": {"backgroundColor": "black"},
  "views": [
    {"id": "topSafeArea", "outlet": "topSafeArea",
     "constraints": [{"anchor": "top", "to": "superview"}, {"anchor": "bottom", "to": "safeArea", "toAnchor": "top"},
                     {"anchor": "leading", "to": "superview"}, {"anchor": "trailing", "to": "superview"}]},
    {"id": "header", "outlet": "headerView",
     "constraints": [{"anchor": "top", "to": "safeArea"}, {"anchor": "height", "constant": 44},
                     {"anchor": "leading", "to": "superview"}, {"anchor": "trailing", "to": "superview"}],
     "subviews": [
       {"class": "Button", "id": "undo", "outlet": "undoButton", "actions": {"touchUpInside": "undoButtonDidTap"},
        "constraints": [{"anchor": "leading", "to": "superview", "constant": 8}, {"anchor": "centerY", "to": "superview"},
                        {"anchor": "width", "constant": 44}, {"anchor": "height", "constant": 44}]},
       {"class": "Button", "outlet": "flashButton", "actions": {"touchUpInside": "flashButtonDidTap"},
        "constraints": [{"anchor": "leading", "to": "undo", "toAnchor": "trailing", "constant": 8},
                        {"anchor": "centerY", "to": "superview"},
                        {"anchor": "width", "constant": 44}, {"anchor": "height", "constant": 44}]},
       {"class": "Button", "outlet": "gridButton", "properties": {"image": "Grid"}, "actions": {"touchUpInside": "gridButtonDidTap"},
        "constraints": [{"anchor": "centerX", "to": "superview"}, {"anchor": "centerY", "to": "superview"},
                        {"anchor": "width", "constant": 44}, {"anchor": "height", "constant": 44}]},
       {"class": "Button", "outlet": "settingsButton", "actions": {"touchUpInside": "settingsButtonDidTap"},
        "constraints": [{"anchor": "trailing", "to": "superview", "constant": -8}, {"anchor": "centerY", "to": "superview"},
                        {"anchor": "width", "constant": 44}, {"anchor": "height", "constant": 44}]}
     ]},
    {"id": "footer", "outlet": "footerView",
     "constraints": [{"anchor": "bottom", "to": "safeArea"}, {"anchor": "height", "constant": 150},
                     {"anchor": "leading", "to": "superview"}, {"anchor": "trailing", "to": "superview"}],
     "subviews": [
       {"id": "magentaIndicator", "outlet": "magentaIndicatorView", "properties": {"cornerRadius": 4},
        "constraints": [{"anchor": "centerX", "to": "superview"}, {"anchor": "top", "to": "superview", "constant": 12},
                        {"anchor": "width", "constant": 8}, {"anchor": "height", "constant": 8}]},
       {"outlet": "cyanIndicatorView", "properties": {"cornerRadius": 4},
        "constraints": [{"anchor": "trailing", "to": "magentaIndicator", "toAnchor": "leading", "constant": -8},
                        {"anchor": "top", "to": "magentaIndicator"},
                        {"anchor": "width", "constant": 8}, {"anchor": "height", "constant": 8}]},
       {"outlet": "yellowIndicatorView", "properties": {"cornerRadius": 4},
        "constraints": [{"anchor": "leading", "to": "magentaIndicator", "toAnchor": "trailing", "constant": 8},
                        {"anchor": "top", "to": "magentaIndicator"},
                        {"anchor": "width", "constant": 8}, {"anchor": "height", "constant": 8}]},
       {"class": "Button", "id": "shutter", "outlet": "shutterButton",
        "properties": {"cornerRadius": 35}, "actions": {"touchUpInside": "shutterButtonDidTap"},
        "constraints": [{"anchor": "centerX", "to": "superview"}, {"anchor": "centerY", "to": "superview", "constant": 10},
                        {"anchor": "width", "constant": 70}, {"anchor": "height", "to": "self", "toAnchor": "width"}]},
       {"class": "ImageView", "outlet": "photoImageView",
        "properties": {"userInteractionEnabled": true, "contentMode": "scaleAspectFill", "clipsToBounds": true},
        "constraints": [{"anchor": "leading", "to": "superview", "constant": 24}, {"anchor": "centerY", "to": "shutter"},
                        {"anchor": "width", "constant": 50}, {"anchor": "height", "constant": 50}]},
       {"class": "Button", "outlet": "flipButton", "actions": {"touchUpInside": "flipButtonDidTap"},
        "constraints": [{"anchor": "trailing", "to": "superview", "constant": -24}, {"anchor": "centerY", "to": "shutter"},
                        {"anchor": "width", "constant": 50}, {"anchor": "height", "constant": 50}]}
     ]},
    {"outlet": "bottomSafeArea",
     "constraints": [{"anchor": "top", "to": "safeArea", "toAnchor": "bottom"}, {"anchor": "bottom", "to": "superview"},
                     {"anchor": "leading", "to": "superview"}, {"anchor": "trailing", "to": "superview"}]},
    {"outlet": "contentView", "properties": {"backgroundColor": "PriselBackground"},
     "constraints": [{"anchor": "top", "to": "header", "toAnchor": "bottom"}, {"anchor": "bottom", "to": "footer", "toAnchor": "top"},
                     {"anchor": "leading", "to": "superview"}, {"anchor": "trailing", "to": "superview"}],
     "subviews": [
       {"id": "cameraBase", "outlet": "cameraBaseView",
        "constraints": [{"anchor": "centerX", "to": "superview"}, {"anchor": "centerY", "to": "superview"},
                        {"anchor": "width", "to": "superview"},
                        {"anchor": "height", "to": "self", "toAnchor": "width", "multiplier": 1.3333333333333333}],
        "subviews": [
          {"outlet": "previewBaseView",
           "constraints": [{"anchor": "top", "to": "superview"}, {"anchor": "bottom", "to": "superview"},
                           {"anchor": "leading", "to": "superview"}, {"anchor": "trailing", "to": "superview"}]},
          {"outlet": "filterView", "properties": {"userInteractionEnabled": false, "alpha": 0.3},
           "constraints": [{"anchor": "top", "to": "superview"}, {"anchor": "bottom", "to": "superview"},
                           {"anchor": "leading", "to": "superview"}, {"anchor": "trailing", "to": "superview"}]},
          {"class": "GridView", "outlet": "gridView",
           "constraints": [{"anchor": "top", "to": "superview"}, {"anchor": "bottom", "to": "superview"},
                           {"anchor": "leading", "to": "superview"}, {"anchor": "trailing", "to": "superview"}]},
          {"class": "DesignableView", "outlet": "zoomBaseView",
           "properties": {"cornerRadius": 20, "backgroundColor": "#00000080"},
           "constraints": [{"anchor": "centerX", "to": "superview"}, {"anchor": "bottom", "to": "superview", "constant": -12},
                           {"anchor": "width", "constant": 140}, {"anchor": "height", "constant": 40}],
           "subviews": [
             {"class": "DesignableButton", "outlet": "ultraWideCameraButton",
              "actions": {"touchUpInside": "ultraWideCameraButton"},
              "constraints": [{"anchor": "leading", "to": "superview"}, {"anchor": "centerY", "to": "superview"},
                              {"anchor": "width", "constant": 40}, {"anchor": "height", "constant": 40}]},
             {"class": "DesignableButton", "outlet": "wideCameraButton",
              "actions": {"touchUpInside": "wideCameraButton"},
              "constraints": [{"anchor": "centerX", "to": "superview"}, {"anchor": "centerY", "to": "superview"},
                              {"anchor": "width", "constant": 40}, {"anchor": "height", "constant": 40}]},
             {"class": "DesignableButton", "outlet": "telephotoButton",
              "actions": {"touchUpInside": "telephotoCameraButton"},
              "constraints": [{"anchor": "trailing", "to": "superview"}, {"anchor": "centerY", "to": "superview"},
                              {"anchor": "width", "constant": 40}, {"anchor": "height", "constant": 40}]}
           ]}
        ]},
       {"class": "ImageView", "id": "cyanSlot", "outlet": "cyanImageView",
        "constraints": [{"anchor": "leading", "to": "superview", "constant": 8}, {"anchor": "top", "to": "superview", "constant": 8},
                        {"anchor": "width", "constant": 30}, {"anchor": "height", "constant": 40}]},
       {"class": "ImageView", "id": "magentaSlot", "outlet": "magentaImageView",
        "constraints": [{"anchor": "leading", "to": "cyanSlot", "toAnchor": "trailing", "constant": 4}, {"anchor": "top", "to": "cyanSlot"},
                        {"anchor": "width", "constant": 30}, {"anchor": "height", "constant": 40}]},
       {"class": "ImageView", "outlet": "yellowImageView",
        "constraints": [{"anchor": "leading", "to": "magentaSlot", "toAnchor": "trailing", "constant": 4}, {"anchor": "top", "to": "cyanSlot"},
                        {"anchor": "width", "constant": 30}, {"anchor": "height", "constant": 40}]}
     ]}
  ]
})";

} // namespace

// Lays the capture screen out in a 390 by 844 window with 47-point top and 34-point bottom
// safe-area insets. It checks the derived frames, the asset-catalogue names, the outlets, and that
// every action fires.
TEST(OverlayLayout, ALayoutFileExpressesTheCaptureScreensOutletsActionsAndClasses) {
    registerOverlayViews();
    CaptureScreenController::registerConnections();
    MainLayoutFolder folder;
    folder.write("CaptureScreenController", captureScreenLayout);
    auto controller = std::make_shared<CaptureScreenController>();
    auto window = kit::Window::create({0, 0, 390, 844});
    // The insets must be set before layout, because four top-level views are pinned to the
    // safe-area edges.
    window->setSafeAreaInsets({.top = 47, .left = 0, .bottom = 34, .right = 0});
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    window->layoutTree();

    auto& c = *controller;
    expectFrame(c.topSafeArea, {0, 0, 390, 47});
    expectFrame(c.headerView, {0, 47, 390, 44});
    // The footer's bottom is the safe area's bottom, 844 - 34 = 810, so with a height of 150 it
    // starts at 660. The bottom safe-area view fills the 34 points below that.
    expectFrame(c.footerView, {0, 660, 390, 150});
    expectFrame(c.bottomSafeArea, {0, 810, 390, 34});
    // The content view spans from the header's bottom at 47 + 44 = 91 to the footer's top at 660,
    // a height of 569.
    expectFrame(c.contentView, {0, 91, 390, 569});
    // Width 390 times 4/3 gives a height of 520. Centring it in 569 leaves (569 - 520) / 2 = 24.5
    // above.
    expectFrame(c.cameraBaseView, {0, 24.5, 390, 520});
    for (const kit::View* full :
         std::initializer_list<const kit::View*>{c.previewBaseView, c.filterView, c.gridView})
        expectFrame(full, {0, 0, 390, 520});
    // x = (390 - 140) / 2 = 125, and y = 520 - 12 - 40 = 468. The telephoto button is
    // trailing-pinned in the 140-wide zoom base, so it starts at 140 - 40 = 100.
    expectFrame(c.zoomBaseView, {125, 468, 140, 40});
    expectFrame(c.telephotoButton, {100, 0, 40, 40});
    // The height is tied to the width, so the shutter is 70 square. x = 195 - 35 = 160, and its
    // centre is 75 + 10 = 85 in the 150-tall footer, giving y = 50.
    expectFrame(c.shutterButton, {160, 50, 70, 70});
    // The magenta indicator is centred at 195, so it starts at 191. Cyan's trailing edge is 8 to
    // its left at 183, so cyan starts at 175.
    expectFrame(c.cyanIndicatorView, {175, 12, 8, 8});
    // The slots are chained by id: cyan at 8 to 38, magenta at 42 to 72, and yellow at 72 + 4 =
    // 76.
    expectFrame(c.yellowImageView, {76, 8, 30, 40});
    // The layout sets userInteractionEnabled to true for the photo image view, and this checks
    // that the property is applied.
    EXPECT_TRUE(c.photoImageView->isUserInteractionEnabled());
    // Names from the asset catalogue.
    EXPECT_EQ(c.contentView->backgroundColor(), AssetCatalog::Color::priselBackground.color());
    EXPECT_EQ(c.gridButton->image(kit::ControlState::normal), AssetCatalog::Images::grid.image());
    // These outlets have no frame checked above, so this at least proves the layout filled each
    // one.
    for (const kit::View* v : std::initializer_list<const kit::View*>{
             c.undoButton, c.flashButton, c.gridButton, c.settingsButton, c.cyanImageView,
             c.magentaImageView, c.m_ultraWideCameraButton, c.m_wideCameraButton,
             c.magentaIndicatorView, c.yellowIndicatorView, c.photoImageView, c.flipButton})
        EXPECT_NE(v, nullptr);

    // Every button action, reached by a tap at the button's centre through hit testing.
    const std::pair<kit::Button*, const char*> buttons[] = {
        {c.shutterButton, "shutter"},
        {c.undoButton, "undo"},
        {c.flashButton, "flash"},
        {c.gridButton, "grid"},
        {c.settingsButton, "settings"},
        {c.flipButton, "flip"},
        {c.m_ultraWideCameraButton, "ultraWide"},
        {c.m_wideCameraButton, "wide"},
        {c.telephotoButton, "telephoto"}};
    std::vector<std::string> expected;
    // The expected list is built in the same order as the taps, so any missing, extra or misrouted
    // action makes the vectors differ.
    for (const auto& [button, name] : buttons) {
        // The zoom buttons sit inside views stacked over the grid and filter view. This tap only
        // reaches them if hit testing picks them over the views beneath.
        window->tap(*button);
        expected.emplace_back(name);
    }
    EXPECT_EQ(c.actions, expected);
}
