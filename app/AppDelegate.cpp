/*
 * At launch, builds the root controller, puts it in a window the size of the main screen and shows
 * it, then configures crash reporting, exclusive touch, the HUD, a key handler on the window and
 * the UI library's app variant. Quitting goes through applicationShouldTerminate. It looks for the
 * editor in the window's chain of presented controllers and, when that editor holds an unsaved
 * picture, defers the answer to the editor's discard question.
 */
#include "app/AppDelegate.h"

#include "Camera/CameraKeyMap.h"
#include "Camera/CameraViewController.h"
#include "kit/components/CrashReporter.h"
#include "kit/ui/Application.h"
#include "kit/ui/Button.h"
#include "kit/ui/ButtonAppearance.h"
#include "kit/ui/KeyEvent.h"
#include "kit/ui/Screen.h"
#include "kit/ui/View.h"
#include "kit/ui/ViewAppearance.h"
#include "kit/ui/Window.h"
#include "ui-library/Config.h"
#include "ui-library/EditViewController.h"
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
    // The controller is made before the window exists. A null window skips installing it, showing
    // it and setting the key handler, but the remaining launch steps still run.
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
    // The handler holds the window weakly, so the handler installed on the window does not keep
    // that window alive. Returning false reports the key as not handled here.
    if (window)
        window->setKeyHandler(
            [weakWindow = std::weak_ptr<kit::Window>(window)](const kit::KeyEvent& event) {
                // Ctrl+Q quits from every screen, through the same question as closing the window.
                if (event.key == kit::Key::character && event.control && !event.alt &&
                    event.character == U'q') {
                    kit::Application::shared().requestTermination();
                    return true;
                }
                // The editor leaves F1 to the app, which shows the same help as the capture screen.
                if (isShortcutHelpKey(event) && !event.repeat) {
                    // Repeats are ignored, so holding F1 presents the help once. When any other
                    // controller is on top, the handler returns false and leaves F1 to that
                    // screen.
                    const auto keyWindow = weakWindow.lock();
                    const auto top = keyWindow ? keyWindow->topViewController() : nullptr;
                    if (std::dynamic_pointer_cast<uilib::EditViewController>(top)) {
                        presentShortcutHelp(*top);
                        return true;
                    }
                }
                return false;
            });
    uilib::Config::shared().setAppVariant(static_cast<uilib::AppVariant>(6));
    return true;
}

kit::TerminateReply AppDelegate::applicationShouldTerminate() {
    if (kit::Application::shared().terminationCause() == kit::TerminationCause::signal)
        return kit::TerminateReply::now;
    std::shared_ptr<uilib::EditViewController> editor;
    // Walks from the root through each presented controller and keeps the last editor found, which
    // is the one nearest the top.
    for (auto controller = window ? window->rootViewController() : nullptr; controller;
         controller = controller->presentedViewController())
        if (auto found = std::dynamic_pointer_cast<uilib::EditViewController>(controller))
            editor = found;
    if (!editor || !editor->hasUnsavedPicture() || editor->isSaving())
        return kit::TerminateReply::now;
    // The question is up already (from Close): the user answers that one.
    if (editor->isAskingToDiscard())
        return kit::TerminateReply::cancel;
    // The editor's answer becomes the reply to the request that returning later has deferred.
    editor->confirmDiscard(
        [](bool discard) { kit::Application::shared().replyToTerminationRequest(discard); });
    return kit::TerminateReply::later;
}

} // namespace prisel
