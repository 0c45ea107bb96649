#include "app/AppDelegate.h"

#include "Camera/CameraViewController.h"
#include "kit/components/CrashReporter.h"
#include "kit/ui/Button.h"
#include "kit/ui/ButtonAppearance.h"
#include "kit/ui/Screen.h"
#include "kit/ui/View.h"
#include "kit/ui/ViewAppearance.h"
#include "kit/ui/Window.h"
#include "ui-library/Config.h"
#include "ui-library/HUD.h"

namespace prisel {

AppDelegate::AppDelegate()
    : makeRootViewController([] { return CameraViewController::create(); }),
      configureCrashReporting([] {
          kit::CrashReporter::setProgramVersion(PRISEL_VERSION);
          kit::CrashReporter::configure();
      }) {}

AppDelegate::~AppDelegate() = default;

bool AppDelegate::didFinishLaunching(const std::optional<kit::LaunchOptions>&) {
    auto controller = makeRootViewController();
    window = kit::Window::create(kit::Screen::main().bounds());
    if (window)
        window->setRootViewController(controller);
    if (window)
        window->makeKeyAndVisible();
    configureCrashReporting();
    kit::Button::appearance().setExclusiveTouch(true);
    kit::View::appearance().setExclusiveTouch(true);
    uilib::HUD::shared().setup();
    uilib::Config::shared().setAppVariant(static_cast<uilib::AppVariant>(6));
    return true;
}

} // namespace prisel
