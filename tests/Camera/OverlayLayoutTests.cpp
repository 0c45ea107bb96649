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

constexpr double tolerance = 1e-9;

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
    GridView* gridView = nullptr;
    DesignableView* card = nullptr;
    DesignableButton* button = nullptr;
    int taps = 0;
    std::function<void()> onTap;

    void buttonDidTap(kit::Button&) {
        ++taps;
        if (onTap)
            onTap();
    }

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

bool isBright(const Probe& p) {
    return p.red > 200 && p.green > 200 && p.blue > 200;
}

// Bright pixels in a rectangle given in points.
int brightPixels(const kit::Renderer& renderer, kit::Rect rect) {
    const double s = renderer.scale();
    int count = 0;
    for (int y = static_cast<int>(rect.minY() * s); y < static_cast<int>(rect.maxY() * s); ++y)
        for (int x = static_cast<int>(rect.minX() * s); x < static_cast<int>(rect.maxX() * s); ++x)
            count += isBright(testsupport::probe(renderer, x, y)) ? 1 : 0;
    return count;
}

} // namespace

TEST(OverlayViews, RegistersTheGridAndTheFocusIndicatorByName) {
    registerOverlayViews();
    registerOverlayViews();
    auto& registry = kit::ViewClassRegistry::shared();
    auto grid = std::dynamic_pointer_cast<GridView>(registry.make("GridView"));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->subviews().size(), 5u) << "made through create, so set up";
    auto focus = std::dynamic_pointer_cast<FocusView>(registry.make("FocusView"));
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->frame().size, (kit::Size{75, 75}));
    EXPECT_TRUE(registry.isRegistered("DesignableButton"));
}

TEST(OverlayLayout, ASmallLayoutFileRendersOffScreenWithAGridLineARoundedBorderAndATitle) {
    registerOverlayViews();
    OverlayDemoController::registerConnections();
    MainLayoutFolder folder;
    folder.write("OverlayDemoController", overlayDemoLayout);
    auto controller = std::make_shared<OverlayDemoController>();
    auto window = kit::Window::create({0, 0, 300, 420});
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    window->layoutTree();
    ASSERT_NE(controller->gridView, nullptr);
    ASSERT_NE(controller->card, nullptr);
    ASSERT_NE(controller->button, nullptr);
    expectFrame(controller->button, {70, 350, 160, 50});

    kit::Renderer renderer;
    ASSERT_TRUE(renderer.render(*window, 2));
    // Grid lines: white at the grid's half alpha over black, at a third of each side.
    for (const kit::Point p : {kit::Point{100.25, 200}, kit::Point{199.75, 200},
                               kit::Point{200, 140.25}, kit::Point{250, 279.75}}) {
        const Probe line = testsupport::probeAt(renderer, p.x, p.y);
        EXPECT_NEAR(line.red, 128, 2) << p.x << ", " << p.y;
        EXPECT_EQ(line.red, line.green);
        EXPECT_EQ(line.red, line.blue);
    }
    EXPECT_EQ(testsupport::probeAt(renderer, 150, 200), (Probe{0, 0, 0, 255}));
    // The card: a red 2-point border along its rounded outline, nothing inside or in its corner.
    const Probe red{255, 0, 0, 255}, black{0, 0, 0, 255}, blue{0, 0, 255, 255};
    EXPECT_EQ(testsupport::probeAt(renderer, 70, 20.5), red);
    EXPECT_EQ(testsupport::probeAt(renderer, 20.5, 50), red);
    EXPECT_EQ(testsupport::probeAt(renderer, 119, 50), red);
    EXPECT_EQ(testsupport::probeAt(renderer, 70, 50), black);
    EXPECT_EQ(testsupport::probeAt(renderer, 20.5, 20.5), black);
    // The button: blue, with its white title in the middle and nothing bright at its ends.
    EXPECT_EQ(testsupport::probeAt(renderer, 72, 352), blue);
    EXPECT_EQ(testsupport::probeAt(renderer, 228, 398), blue);
    EXPECT_GT(brightPixels(renderer, {110, 355, 80, 40}), 100);
    EXPECT_EQ(brightPixels(renderer, {70, 350, 15, 50}), 0);
    EXPECT_EQ(brightPixels(renderer, {215, 350, 15, 50}), 0);

    window->tap(*controller->button);
    EXPECT_EQ(controller->taps, 1);
    // The grid on top of nothing but the root takes no tap of its own.
    EXPECT_NE(window->hitTest({100.25, 200}), controller->gridView);
}

namespace {

// Shows the demo screen in the key window once launched.
class DemoDelegate final : public kit::ApplicationDelegate {
  public:
    explicit DemoDelegate(std::shared_ptr<OverlayDemoController> controller)
        : m_controller(std::move(controller)) {}

    bool didFinishLaunching(const std::optional<kit::LaunchOptions>&) override {
        m_window = kit::Window::create(kit::Screen::main().bounds());
        m_window->setRootViewController(m_controller);
        m_window->makeKeyAndVisible();
        return true;
    }

  private:
    std::shared_ptr<OverlayDemoController> m_controller;
    std::shared_ptr<kit::Window> m_window;
};

int channel(std::uint32_t pixel, int shift) {
    return static_cast<int>(pixel >> shift & 0xff);
}

} // namespace

TEST(OverlayLayout, TheLayoutFileShowsInARealWindowUnderXvfbAndTakesAClick) {
    testsupport::XvfbServer xvfb;
    const auto xdotool = testsupport::findProgram("xdotool");
    if (!xdotool || !xvfb.start("1024x1024x24"))
        GTEST_SKIP() << "Xvfb or xdotool not available";
    registerOverlayViews();
    OverlayDemoController::registerConnections();
    MainLayoutFolder folder;
    folder.write("OverlayDemoController", overlayDemoLayout);
    const kit::Rect screenBounds = kit::Screen::main().bounds();
    const double screenScale = kit::Screen::main().scale();

    auto created =
        kit::SdlBackend::create({{300, 420}, std::nullopt, "overlay-layout-test", 2.0, {}});
    ASSERT_TRUE(created.ok()) << created.error().message;
    auto& backend = *created.value();
    backend.setCapturesFrames(true);
    auto controller = std::make_shared<OverlayDemoController>();
    // Quit on the turn after the tap, so that the frame after it is drawn and captured.
    controller->onTap = [&backend] {
        kit::DispatchQueue::main().async([&backend] { backend.quit(); });
    };
    auto watchdog = kit::Timer::scheduled(30, false, [&](kit::Timer&) { backend.quit(); });

    // The button's centre, (150, 375) in points, is (300, 750) in the window's pixels.
    testsupport::ChildProcess click;
    std::thread clicker([&] {
        click.start({*xdotool, "search", "--sync", "--onlyvisible", "--name", "overlay-layout-test",
                     "mousemove", "--sync", "--window", "%1", "300", "750", "click", "1"});
    });
    int status = -1;
    {
        // SDL unloads the X11 libraries it opened when the run ends; what they still held then
        // looks leaked to the leak checker, so the run's own allocations are not tracked.
        testsupport::LeakCheckPause pause;
        status = backend.run(std::make_shared<DemoDelegate>(controller));
    }
    clicker.join();
    EXPECT_EQ(click.wait(10), 0) << "xdotool failed";
    watchdog->invalidate();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(controller->taps, 1);

    const kit::Image frame = backend.capturedFrame();
    ASSERT_EQ(frame.pixelSize(), (kit::PixelSize{600, 840}));
    // A grid line: half-transparent white over black.
    const std::uint32_t line = frame.pixel(200, 400);
    EXPECT_NEAR(channel(line, 16), 128, 2);
    EXPECT_EQ(channel(line, 16), channel(line, 0));
    EXPECT_EQ(frame.pixel(300, 400), testsupport::rgb(0, 0, 0));
    // The card's rounded red border, with its corner left open.
    EXPECT_EQ(frame.pixel(140, 41), testsupport::rgb(255, 0, 0));
    EXPECT_EQ(frame.pixel(41, 41), testsupport::rgb(0, 0, 0));
    // The button's blue ground and its white title in the middle.
    EXPECT_EQ(frame.pixel(144, 704), testsupport::rgb(0, 0, 255));
    int bright = 0;
    for (int y = 710; y < 790; ++y)
        for (int x = 220; x < 380; ++x) {
            const std::uint32_t p = frame.pixel(x, y);
            bright += channel(p, 16) > 200 && channel(p, 8) > 200 && channel(p, 0) > 200 ? 1 : 0;
        }
    EXPECT_GT(bright, 200);

    kit::Application::shared().setKeyWindow(nullptr);
    kit::Screen::main().setBounds(screenBounds);
    kit::Screen::main().setScale(screenScale);
}
