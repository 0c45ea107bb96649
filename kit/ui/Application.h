#pragma once

#include "kit/ui/ApplicationDelegate.h"

#include <memory>
#include <optional>
#include <string_view>

namespace kit {

class Window;

// The running application: its delegate and key window. A backend launches it and then runs
// the loop (RunLoop) on the main thread. Main thread only.
class Application {
  public:
    // Posted on the default notification centre each time the key window gains focus,
    // the first time included.
    static constexpr std::string_view didBecomeActiveNotification =
        "ApplicationDidBecomeActiveNotification";
    // Posted when the key window stops being visible (minimised, hidden) and when it shows
    // again; each is posted only on a change, and the application starts visible.
    static constexpr std::string_view didEnterBackgroundNotification =
        "ApplicationDidEnterBackgroundNotification";
    static constexpr std::string_view willEnterForegroundNotification =
        "ApplicationWillEnterForegroundNotification";

    [[nodiscard]] static Application& shared();

    // Calls the delegate's didFinishLaunching and keeps the delegate for the run.
    bool launch(std::shared_ptr<ApplicationDelegate> delegate,
                const std::optional<LaunchOptions>& options = std::nullopt);
    [[nodiscard]] ApplicationDelegate* delegate() const { return m_delegate.get(); }

    [[nodiscard]] Window* keyWindow() const { return m_keyWindow; }
    void setKeyWindow(Window* window) { m_keyWindow = window; }

    // Called by a backend when its window gains focus: posts didBecomeActiveNotification.
    void windowDidBecomeActive();
    [[nodiscard]] bool isActive() const { return m_active; }
    // Called by a backend when its window loses focus.
    void windowDidResignActive() { m_active = false; }

    // Called by a backend when its window is minimised or hidden, and when it shows again:
    // posts didEnterBackgroundNotification / willEnterForegroundNotification on a change.
    void windowDidHide();
    void windowDidShow();
    [[nodiscard]] bool isVisible() const { return m_visible; }

    // Ends the run (the delegate and windows stay); for tests and program exit.
    void terminate();

  private:
    std::shared_ptr<ApplicationDelegate> m_delegate;
    Window* m_keyWindow = nullptr;
    bool m_active = false;
    bool m_visible = true;
};

} // namespace kit
