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
    // Posted when the key window stops being visible (minimised, hidden, or the screen
    // locked) and when it shows again; each is posted only on a change, and the application
    // starts visible.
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
    // Called by a backend when the session's screen locks and unlocks: a locked screen hides
    // the window as minimising does.
    void screenDidLock(bool locked);
    // Whether the key window can be seen: shown, and the screen not locked.
    [[nodiscard]] bool isVisible() const { return m_windowShown && !m_screenLocked; }

    // Ends the run (the delegate and windows stay); for tests and program exit.
    void terminate();

    // Quitting. A request (the window closed, SIGTERM or SIGINT, through the backend) is the
    // one place where quitting is decided: the delegate is asked (applicationShouldTerminate);
    // once it agrees, the backend's quit handler runs as soon as no activity is unfinished, so
    // that a save under way completes (its progress overlay showing meanwhile). Requests while
    // one is pending are ignored. Main thread.
    // A signal's request while the delegate is still asking the user quits without waiting
    // for the answer.
    void requestTermination(TerminationCause cause = TerminationCause::user);
    // Who made the request being decided (or the last one).
    [[nodiscard]] TerminationCause terminationCause() const { return m_cause; }
    // For a delegate that answered `later`: quit (true) or keep running (false).
    void replyToTerminationRequest(bool shouldTerminate);
    // True from an agreed request on (until `terminate`).
    [[nodiscard]] bool isTerminating() const { return m_terminating; }
    // Set by the backend that runs the loop: ends the run. Called at most once per agreed
    // request, on the main thread.
    void setQuitHandler(std::function<void()> handler) { m_quitHandler = std::move(handler); }

    // Work that quitting must wait for, such as a save: quitting waits until every activity
    // has ended. Ends when the last copy of the token goes, on whichever thread (off the main
    // thread the end is counted on a later turn of the main queue). Begun on the main thread.
    class Activity {
      public:
        Activity() = default;
        [[nodiscard]] bool isActive() const { return static_cast<bool>(m_token); }

      private:
        friend class Application;
        struct Token;
        std::shared_ptr<Token> m_token;
    };
    [[nodiscard]] Activity beginActivity();
    [[nodiscard]] int unfinishedActivityCount() const { return m_activities; }

  private:
    // Runs `change` and posts the visibility notification when isVisible() changed.
    void changeVisibility(const std::function<void()>& change);
    void activityEnded();
    void quitWhenIdle();

    std::shared_ptr<ApplicationDelegate> m_delegate;
    Window* m_keyWindow = nullptr;
    bool m_active = false;
    bool m_windowShown = true;
    bool m_screenLocked = false;
    bool m_asking = false;
    TerminationCause m_cause = TerminationCause::user;
    bool m_terminating = false;
    bool m_quitSent = false;
    int m_activities = 0;
    std::function<void()> m_quitHandler;
};

} // namespace kit
