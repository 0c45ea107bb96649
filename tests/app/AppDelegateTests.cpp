/*
 * Checks the application delegate's launch order against an offscreen backend. The root screen is
 * built before a window exists, crash reporting is configured once the window is visible, and
 * exclusive touch applies only to views made afterwards. The progress overlay is set up, and the
 * library's variant is set last. Both tests reset the process-wide View and Button appearance at
 * start and end so their settings do not carry into other tests.
 */
#include "app/AppDelegate.h"
#include "camera-library/CameraImpl.h"
#include "kit/platform/OffscreenBackend.h"
#include "kit/ui/Button.h"
#include "kit/ui/ButtonAppearance.h"
#include "kit/ui/NotificationCenter.h"
#include "kit/ui/Screen.h"
#include "kit/ui/View.h"
#include "kit/ui/ViewAppearance.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"
#include "ui-library/Config.h"
#include "ui-library/HUD.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace prisel;

TEST(AppDelegate, LaunchBuildsTheWindowThenReportsCrashesThenSetsTouchRulesAndTheLibrary) {
    // A 414 by 896 point screen at scale 3; the window must match these bounds exactly.
    kit::OffscreenBackend backend({{414, 896}, 3.0, 1000});
    kit::View::appearance().reset();
    kit::Button::appearance().reset();
    // Starts from the standard variant, so the launch's change of it can be seen.
    uilib::Config::shared().setAppVariant(uilib::AppVariant::standard);
    std::vector<std::string> steps;
    auto delegate = std::make_shared<AppDelegate>();
    auto root = std::make_shared<kit::ViewController>();
    // The hooks replace the real root screen and crash reporter, record their order, and check the
    // window as it stands at that moment.
    delegate->makeRootViewController = [&] {
        steps.push_back("screen");
        EXPECT_EQ(delegate->window, nullptr);
        return root;
    };
    delegate->configureCrashReporting = [&] {
        steps.push_back("crash reporter");
        ASSERT_NE(delegate->window, nullptr);
        EXPECT_TRUE(delegate->window->isVisible());
        // The touch rules come after: views made now are not yet exclusive.
        EXPECT_FALSE(kit::View::create()->isExclusiveTouch());
    };
    // The launch options' content is not examined; any options must still give a successful
    // launch.
    ASSERT_TRUE(delegate->didFinishLaunching(kit::LaunchOptions{{"any", "option"}}));

    EXPECT_EQ(steps, (std::vector<std::string>{"screen", "crash reporter"}));
    EXPECT_EQ(delegate->window->frame(), kit::Screen::main().bounds());
    EXPECT_EQ(delegate->window->frame(), kit::Rect(0, 0, 414, 896));
    EXPECT_EQ(delegate->window->rootViewController(), root);
    // Views and buttons made after launch are exclusive-touch by default.
    EXPECT_TRUE(kit::View::create()->isExclusiveTouch());
    EXPECT_TRUE(std::make_shared<kit::Button>()->isExclusiveTouch());
    EXPECT_NE(uilib::HUD::shared().overlay(), nullptr);
    EXPECT_EQ(static_cast<int>(uilib::Config::shared().appVariant()), 6);

    kit::View::appearance().reset();
    kit::Button::appearance().reset();
}

// The variant is set last: a change of it restyles what exists, the progress overlay included.
TEST(AppDelegate, LaunchSetsTheLibraryVariantAfterTheProgressOverlay) {
    // The overlay is process-wide and not torn down here, so if it already exists this test cannot
    // observe its creation before the variant change.
    if (uilib::HUD::shared().overlay())
        GTEST_SKIP() << "an earlier test of this process set the overlay up (ctest runs each "
                        "test in a process of its own)";
    kit::OffscreenBackend backend({{414, 896}, 3.0, 1000});
    uilib::Config::shared().setAppVariant(uilib::AppVariant::standard);
    int variantChanges = 0;
    bool overlayWasUp = false;
    auto& center = kit::NotificationCenter::defaultCenter();
    // Counts style-change notifications and records whether the overlay existed at each one, which
    // proves the order from outside the delegate.
    const auto token = center.addObserver(
        uilib::Config::styleDidChangeNotification, [&](const kit::Notification&) {
            ++variantChanges;
            overlayWasUp = uilib::HUD::shared().overlay() != nullptr;
        });
    auto delegate = std::make_shared<AppDelegate>();
    delegate->makeRootViewController = [] { return std::make_shared<kit::ViewController>(); };
    delegate->configureCrashReporting = [] {};
    ASSERT_TRUE(delegate->didFinishLaunching(std::nullopt));
    // Removed before the assertions, so a failing check leaves no observer holding references to
    // locals that are about to go out of scope.
    center.removeObserver(token);

    // Exactly one change: the launch sets the variant once, after the overlay.
    EXPECT_EQ(variantChanges, 1);
    EXPECT_TRUE(overlayWasUp);
    EXPECT_EQ(uilib::Config::shared().appVariant(), uilib::AppVariant::trichrome);
    kit::View::appearance().reset();
    kit::Button::appearance().reset();
}
