#pragma once

#include "kit/ui/ApplicationDelegate.h"

#include <functional>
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

    // Ends the run (the delegate and windows stay); for tests and program exit.
    void terminate();

    // The user asks to quit (closes the window, picks Quit): the delegate is asked
    // (shouldTerminate) and, when it agrees, the backend's quit handler ends the loop. A
    // request while the delegate is still deciding does nothing.
    void requestTermination();
    // Set by the backend running the loop: ends the loop. Empty ignores agreed requests.
    void setQuitHandler(std::function<void()> handler) { m_quitHandler = std::move(handler); }
    [[nodiscard]] bool isTerminationPending() const { return m_terminationPending; }

  private:
    std::shared_ptr<ApplicationDelegate> m_delegate;
    Window* m_keyWindow = nullptr;
    bool m_active = false;
    bool m_terminationPending = false;
    std::function<void()> m_quitHandler;
    // Tells replies to a request from an earlier run apart from the current one.
    unsigned m_run = 0;
};

} // namespace kit
