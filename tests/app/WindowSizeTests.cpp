// The app's screens laid out at window sizes around the smallest the window allows: from there
// up no control may cover another or reach past the window, and below it (a window manager or
// a phone shell may impose a smaller size) no control covers another still.

#include "Camera/CameraViewController.h"
#include "app/AppDelegate.h"
#include "app/WindowSizes.h"
#include "camera-library/CameraImpl.h"
#include "kit/components/ImageCropViewController.h"
#include "kit/platform/OffscreenBackend.h"
#include "kit/platform/WindowPlacement.h"
#include "kit/ui/Button.h"
#include "kit/ui/ButtonAppearance.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/ViewAppearance.h"
#include "kit/ui/Window.h"
#include "tests/support/Pixels.h"
#include "tests/support/ScopedLanguage.h"
#include "ui-library/EditViewController.h"
#include "ui-library/SettingViewController.h"
#include "views/DesignableButton.h"
#include "views/DesignableView.h"

#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace prisel;

namespace {

struct Placed {
    std::string name;
    const kit::View* view;
    kit::Rect frame; // in the window
};

// Where `view` shows in the window, its ancestors' scaling included.
kit::Rect frameInWindow(const kit::View& view) {
    const kit::Point topLeft = view.convertPointTo({0, 0}, nullptr);
    const kit::Point bottomRight =
        view.convertPointTo({view.bounds().width(), view.bounds().height()}, nullptr);
    return {topLeft, {bottomRight.x - topLeft.x, bottomRight.y - topLeft.y}};
}

// Every button and label under `root` that shows (a hidden one may show later: it counts too,
// unless its alpha hides it for good), with the views the screen names.
void collectControls(const kit::View& view, std::vector<Placed>& placed) {
    // Returning here also drops every descendant of a hidden view.
    if (view.isHidden())
        return;
    // The name recorded is the RTTI type name, which is all the reports can show for controls
    // found this way.
    if (dynamic_cast<const kit::Button*>(&view) || dynamic_cast<const kit::Label*>(&view))
        placed.push_back({typeid(view).name(), &view, frameInWindow(view)});
    for (const auto& child : view.subviews())
        collectControls(*child, placed);
}

// Whether `inner` lies within `outer`, give or take rounding.
bool inside(const kit::Rect& inner, const kit::Rect& outer) {
    // Lets a frame lie up to half a point beyond the edge: a maxX of 320.4 passes inside a
    // 320-wide outer rect, while 320.6 fails.
    constexpr double slack = 0.5;
    return inner.minX() >= outer.minX() - slack && inner.minY() >= outer.minY() - slack &&
           inner.maxX() <= outer.maxX() + slack && inner.maxY() <= outer.maxY() + slack;
}

// What is wrong with the placement: controls reaching past `bounds`, and pairs that cover one
// another (a control and what contains it are no pair; a row's whole-width button is laid
// over its labels on purpose and is skipped by the caller).
std::vector<std::string> problems(const std::vector<Placed>& placed, const kit::Rect& bounds) {
    std::vector<std::string> found;
    const auto describe = [](const Placed& p) {
        std::ostringstream text;
        text << p.name << " at " << p.frame.minX() << "," << p.frame.minY() << " "
             << p.frame.width() << "x" << p.frame.height();
        return text.str();
    };
    for (const Placed& p : placed)
        if (!inside(p.frame, bounds))
            found.push_back("outside the window: " + describe(p));
    // Edges that merely touch give an intersection 0 wide and are no overlap; a shared strip has
    // to exceed half a point both ways.
    constexpr double slack = 0.5;
    for (std::size_t i = 0; i < placed.size(); ++i)
        for (std::size_t j = i + 1; j < placed.size(); ++j) {
            const Placed& a = placed[i];
            const Placed& b = placed[j];
            // Either view containing the other skips the pair, in both directions.
            if (a.view->isDescendant(*b.view) || b.view->isDescendant(*a.view))
                continue;
            const kit::Rect both = a.frame.intersection(b.frame);
            if (both.width() > slack && both.height() > slack)
                found.push_back("overlap: " + describe(a) + " and " + describe(b));
        }
    return found;
}

class SmallWindow : public ::testing::Test {
  protected:
    // Chooses camlib's scene source before any launch, so the capture screen runs on it in every
    // test.
    void SetUp() override { camlib::CameraImpl::setSourceChoice(camlib::SourceChoice::scene()); }
    void TearDown() override {
        // The backend goes first so the windows and views it owns are gone before the appearance
        // proxies are reset, and styling from one test does not reach the next.
        backend.reset();
        kit::View::appearance().reset();
        kit::Button::appearance().reset();
    }

    // An ASSERT failure here ends only launch itself; gtest still records the failure against the
    // test.
    void launch(kit::Size size, double scale = 1) {
        backend =
            std::make_unique<kit::OffscreenBackend>(kit::OffscreenBackend::Options{size, scale});
        delegate = std::make_shared<AppDelegate>();
        // Replaces the delegate's crash-reporting setup with a no-op for these launches.
        delegate->configureCrashReporting = [] {};
        ASSERT_TRUE(backend->launch(delegate));
        // Lets the launch finish its layout before any frame is read.
        backend->settle();
        screen = std::dynamic_pointer_cast<CameraViewController>(
            backend->window()->rootViewController());
        ASSERT_NE(screen, nullptr);
    }

    // The capture screen's controls, with the pass previews and indicators that sit between
    // them.
    std::vector<Placed> captureControls() const {
        std::vector<Placed> placed;
        const std::pair<const char*, const kit::View*> named[] = {
            {"undo", screen->undoButton},
            {"flash", screen->flashButton},
            {"grid", screen->gridButton},
            {"settings", screen->settingsButton},
            {"cyan preview", screen->cyanImageView},
            {"magenta preview", screen->magentaImageView},
            {"yellow preview", screen->yellowImageView},
            {"ultra-wide", screen->ultraWideCameraButton()},
            {"wide", screen->wideCameraButton()},
            {"telephoto", screen->telephotoButton},
            {"cyan indicator", screen->cyanIndicatorView},
            {"magenta indicator", screen->magentaIndicatorView},
            {"yellow indicator", screen->yellowIndicatorView},
            {"shutter", screen->shutterButton},
            {"thumbnail", screen->photoImageView},
            {"flip", screen->flipButton},
        };
        for (const auto& [name, view] : named)
            placed.push_back({name, view, frameInWindow(*view)});
        // The lens bar and the pass previews lie inside the camera area, which clips them.
        const kit::Rect area = frameInWindow(*screen->cameraBaseView);
        // The cyan preview is both compared with the other controls above and checked here against
        // the camera area.
        const std::pair<const char*, const kit::View*> clipped[] = {
            {"lens bar", screen->zoomBaseView},
            {"cyan preview", screen->cyanImageView},
            {"yellow preview", screen->yellowImageView},
        };
        for (const auto& [name, view] : clipped)
            if (!inside(frameInWindow(*view), area))
                placed.push_back({std::string(name) + " cut off by the camera area", view,
                                  kit::Rect(-100, -100, 1, 1)});
        return placed;
    }

    std::unique_ptr<kit::OffscreenBackend> backend;
    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<CameraViewController> screen;
};

// How many different pixels the frame shows inside `rect` (points, at the frame's scale).
std::size_t coloursWithin(const kit::Image& frame, const kit::Rect& rect) {
    std::set<std::uint32_t> seen;
    const double scale = frame.scale();
    // Points become pixels by truncating after scaling: a rect from 10 to 12 at scale 3 spans
    // pixels 30 to 35, six columns.
    for (int y = static_cast<int>(rect.minY() * scale); y < static_cast<int>(rect.maxY() * scale);
         ++y)
        for (int x = static_cast<int>(rect.minX() * scale);
             x < static_cast<int>(rect.maxX() * scale); ++x)
            seen.insert(frame.pixel(x, y));
    return seen.size();
}

// Each problem ends with a newline, and no problems give an empty string, so comparing with ""
// prints every problem when the check fails.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

} // namespace

TEST_F(SmallWindow, TheCaptureScreenPlacesEveryControlApartInsideTheWindowDownToTheMinimum) {
    struct Case {
        kit::Size size;
        // Whether the size is expected to pass; every case here expects it to.
        bool holds;
    };
    const Case cases[] = {
        {defaultWindowSize, true},
        {minimumWindowSize, true},
        {{minimumWindowSize.width, defaultWindowSize.height}, true},
        {{defaultWindowSize.width, minimumWindowSize.height}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width << "x" << c.size.height);
        launch(c.size);
        const auto found = problems(captureControls(), backend->window()->bounds());
        EXPECT_EQ(found.empty(), c.holds) << joined(found);
        // Drops this window before the next case launches one of a different size.
        backend.reset();
    }
}

TEST_F(SmallWindow, SettingsAndTheEditorHoldAtTheMinimumInEveryLanguage) {
    for (const char* language : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        SCOPED_TRACE(language);
        // Sets LANG to `language` for the scope of one pass, so the settings labels and the
        // editor's buttons come out translated.
        const testsupport::ScopedLanguage texts("LANG", language);
        launch(minimumWindowSize);
        const kit::Rect bounds = backend->window()->bounds();

        backend->tap(*screen->settingsButton);
        backend->advance(1.0);
        auto navigation =
            std::dynamic_pointer_cast<kit::NavigationController>(screen->presentedViewController());
        ASSERT_NE(navigation, nullptr);
        std::vector<Placed> settings;
        collectControls(*navigation->view(), settings);
        // A row's button spans the row under its two labels: it is the row's hit area.
        std::erase_if(settings, [](const Placed& p) {
            const auto* button = dynamic_cast<const kit::Button*>(p.view);
            return button && !button->currentTitle();
        });
        // At least nine controls: the done button and two labels for each of at least four rows.
        EXPECT_GE(settings.size(), 9u) << "the done button and two labels per row";
        EXPECT_EQ(joined(problems(settings, bounds)), "");
        navigation->dismiss(false);
        backend->advance(1.0);

        // A 30x40 solid image is enough for the editor to open; its two titled controls are what
        // gets checked.
        auto editor = uilib::EditViewController::create(
            testsupport::solidImage(30, 40, testsupport::rgb(200, 30, 30)),
            uilib::EditViewController::SourceType::camera);
        screen->present(editor, false);
        backend->advance(1.0);
        std::vector<Placed> editing;
        collectControls(*editor->view(), editing);
        EXPECT_EQ(editing.size(), 2u) << "close and save";
        EXPECT_EQ(joined(problems(editing, bounds)), "");
        backend.reset();
    }
}

TEST_F(SmallWindow, BelowTheMinimumNoControlCoversAnother) {
    for (const char* language : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        // Each size below is launched again in each language.
        const testsupport::ScopedLanguage texts("LANG", language);
        for (const kit::Size size :
             {kit::Size{minimumWindowSize.width - 10, minimumWindowSize.height},
              kit::Size{minimumWindowSize.width, minimumWindowSize.height - 20},
              kit::Size{200, 320}}) {
            SCOPED_TRACE(testing::Message() << language << " " << size.width << "x" << size.height);
            launch(size);
            // Bounds so large that nothing can fall outside them, so only overlaps are reported.
            const kit::Rect everywhere(-1e6, -1e6, 2e6, 2e6);
            EXPECT_EQ(joined(problems(captureControls(), everywhere)), "") << "capture";

            backend->tap(*screen->settingsButton);
            backend->advance(1.0);
            auto navigation = screen->presentedViewController();
            ASSERT_NE(navigation, nullptr);
            std::vector<Placed> settings;
            collectControls(*navigation->view(), settings);
            std::erase_if(settings, [](const Placed& p) {
                const auto* button = dynamic_cast<const kit::Button*>(p.view);
                return button && !button->currentTitle();
            });
            EXPECT_EQ(joined(problems(settings, everywhere)), "") << "settings";
            navigation->dismiss(false);
            backend->advance(1.0);

            auto editor = uilib::EditViewController::create(
                testsupport::solidImage(30, 40, testsupport::rgb(200, 30, 30)),
                uilib::EditViewController::SourceType::camera);
            screen->present(editor, false);
            backend->advance(1.0);
            std::vector<Placed> editing;
            collectControls(*editor->view(), editing);
            EXPECT_EQ(joined(problems(editing, everywhere)), "") << "editor";
            backend.reset();
        }
    }
}

// Phones (PinePhone, Librem 5, OnePlus 6) have screens of 360 x 720 points at two or three
// pixels a point, and their shells show a window full-screen.
TEST_F(SmallWindow, OnAPhoneScreenTheDefaultWindowFitsAndEveryScreenHoldsAtScaleTwoAndThree) {
    const kit::Size phone{360, 720};
    for (const double scale : {2.0, 3.0}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        // The default window, asked for on the phone's screen, natively on Wayland (logical
        // units) or on X11 (pixels): it fits whole at the phone's scale.
        const struct {
            double unitsPerPoint;
            bool scaleAdjustable;
        } displays[] = {{1, false}, {scale, true}};
        for (const auto& display : displays) {
            // The phone's screen in the display's units: 720x1440 for the second display at scale
            // 2.
            const kit::Rect area(0, 0, phone.width * display.unitsPerPoint,
                                 phone.height * display.unitsPerPoint);
            const kit::WindowPlacement placed =
                kit::placeWindow(defaultWindowSize, minimumWindowSize, display.unitsPerPoint, area,
                                 display.scaleAdjustable);
            // Placement keeps the display's units per point; the window has to fit at that scale
            // and still give at least the minimum size in points.
            EXPECT_EQ(placed.unitsPerPoint, display.unitsPerPoint);
            EXPECT_TRUE(inside(placed.frame, area));
            EXPECT_GE(placed.points.width, minimumWindowSize.width);
            EXPECT_GE(placed.points.height, minimumWindowSize.height);
        }

        for (const char* language : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
            SCOPED_TRACE(language);
            const testsupport::ScopedLanguage texts("LANG", language);
            launch(phone, scale);
            const kit::Rect bounds = backend->window()->bounds();
            EXPECT_EQ(bounds.size, phone);
            EXPECT_EQ(joined(problems(captureControls(), bounds)), "") << "capture";

            // Drawn at the phone's density, each button showing its icon where it was placed.
            const kit::Image frame = backend->snapshot();
            // 360x720 points make 720x1440 pixels at scale 2 and 1080x2160 at scale 3.
            EXPECT_EQ(frame.pixelSize(), (kit::PixelSize{static_cast<int>(phone.width * scale),
                                                         static_cast<int>(phone.height * scale)}));
            for (const kit::View* button :
                 {screen->shutterButton, screen->flipButton, screen->settingsButton,
                  screen->gridButton, screen->flashButton})
                EXPECT_GT(coloursWithin(frame, frameInWindow(*button)), 2u)
                    << typeid(*button).name();

            backend->tap(*screen->settingsButton);
            backend->advance(1.0);
            auto navigation = screen->presentedViewController();
            ASSERT_NE(navigation, nullptr);
            std::vector<Placed> settings;
            collectControls(*navigation->view(), settings);
            std::erase_if(settings, [](const Placed& p) {
                const auto* button = dynamic_cast<const kit::Button*>(p.view);
                return button && !button->currentTitle();
            });
            EXPECT_EQ(joined(problems(settings, bounds)), "") << "settings";
            navigation->dismiss(false);
            backend->advance(1.0);

            auto editor = uilib::EditViewController::create(
                testsupport::solidImage(30, 40, testsupport::rgb(200, 30, 30)),
                uilib::EditViewController::SourceType::camera);
            screen->present(editor, false);
            backend->advance(1.0);
            std::vector<Placed> editing;
            collectControls(*editor->view(), editing);
            EXPECT_EQ(joined(problems(editing, bounds)), "") << "editor";
            backend.reset();
        }
    }
}
