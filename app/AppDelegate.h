#pragma once

#include "kit/ui/ApplicationDelegate.h"

#include <functional>
#include <memory>

namespace kit {
class ViewController;
class Window;
} // namespace kit

namespace prisel {

// Builds the app's one window around the capture screen at launch, configures the crash
// reporter, makes touches exclusive and prepares the UI library. Does nothing after launch.
class AppDelegate final : public kit::ApplicationDelegate {
  public:
    AppDelegate();
    ~AppDelegate() override;

    // The window, kept for the whole run.
    std::shared_ptr<kit::Window> window;

    // Launch steps that tests replace to watch the order; by default the capture screen and
    // the local crash reporter.
    std::function<std::shared_ptr<kit::ViewController>()> makeRootViewController;
    std::function<void()> configureCrashReporting;

    bool didFinishLaunching(const std::optional<kit::LaunchOptions>& options) override;
    // The user quitting with an unsaved picture in the editor is asked the editor's question
    // first; a signal quits at once (a running save still completes first).
    kit::TerminateReply applicationShouldTerminate() override;
};

} // namespace prisel
