/*
 * Holds the application's delegate, focus, visibility and quitting state, and posts notifications
 * when these change. Hide, show and lock changes all go through changeVisibility, which posts only
 * when isVisible() actually flips. Quitting runs from requestTermination, which asks the delegate,
 * to replyToTerminationRequest, which sets m_terminating, to quitWhenIdle, which calls the quit
 * handler once no Activity is unfinished. Each Activity holds a Token whose destructor lowers
 * m_activities, so the last token to go can also finish a pending quit.
 */
#include "kit/ui/Application.h"

#include "kit/dispatch/DispatchQueue.h"
#include "kit/ui/NotificationCenter.h"
#include "kit/ui/ViewController.h"

namespace kit {

Application& Application::shared() {
    // The object is never deleted, so shared() stays usable even while static objects are being
    // destroyed.
    static auto* application = new Application();
    return *application;
}

bool Application::launch(std::shared_ptr<ApplicationDelegate> delegate,
                         const std::optional<LaunchOptions>& options) {
    m_delegate = std::move(delegate);
    // Without a delegate, launch fails and didFinishLaunching is never asked.
    if (!m_delegate)
        return false;
    return m_delegate->didFinishLaunching(options);
}

void Application::windowDidBecomeActive() {
    m_active = true;
    NotificationCenter::defaultCenter().post(didBecomeActiveNotification, this);
}

void Application::windowDidHide() {
    changeVisibility([this] { m_windowShown = false; });
}

void Application::windowDidShow() {
    changeVisibility([this] { m_windowShown = true; });
}

void Application::screenDidLock(bool locked) {
    changeVisibility([this, locked] { m_screenLocked = locked; });
}

void Application::changeVisibility(const std::function<void()>& change) {
    // Compares before and after so that only a real flip posts. For example, hiding the window
    // while the screen is already locked changes nothing that can be seen and posts nothing.
    const bool wasVisible = isVisible();
    change();
    if (isVisible() == wasVisible)
        return;
    NotificationCenter::defaultCenter().post(
        isVisible() ? willEnterForegroundNotification : didEnterBackgroundNotification, this);
}

struct Application::Activity::Token {
    ~Token() {
        // m_activities is only touched on the main thread, so a token dropped on another thread
        // sends the decrement to the main queue.
        if (isMainThread())
            Application::shared().activityEnded();
        else
            DispatchQueue::main().async([] { Application::shared().activityEnded(); });
    }
};

Application::Activity Application::beginActivity() {
    ++m_activities;
    Activity activity;
    activity.m_token = std::make_shared<Activity::Token>();
    return activity;
}

void Application::activityEnded() {
    --m_activities;
    // An activity ending only matters after a request has been agreed; otherwise the count just
    // drops.
    if (m_activities == 0 && m_terminating)
        quitWhenIdle();
}

void Application::requestTermination(TerminationCause cause) {
    if (m_terminating)
        return;
    // While the delegate's answer is pending, user requests are ignored, but a signal answers yes
    // for it.
    if (m_asking) {
        // The user is being asked; a signal does not wait for the answer.
        if (cause == TerminationCause::signal)
            replyToTerminationRequest(true);
        return;
    }
    m_cause = cause;
    // With no delegate, a request is treated as agreed straight away.
    const TerminateReply reply =
        m_delegate ? m_delegate->applicationShouldTerminate() : TerminateReply::now;
    switch (reply) {
    case TerminateReply::now:
        replyToTerminationRequest(true);
        break;
    case TerminateReply::cancel:
        break;
    case TerminateReply::later:
        m_asking = true;
        break;
    }
}

void Application::replyToTerminationRequest(bool shouldTerminate) {
    m_asking = false;
    // m_asking is cleared even on a refusal, so the next request asks the delegate again.
    if (!shouldTerminate || m_terminating)
        return;
    m_terminating = true;
    // With activities still open, the quit waits until activityEnded brings the count back to
    // zero.
    if (m_activities == 0)
        quitWhenIdle();
}

void Application::quitWhenIdle() {
    // The quit handler runs at most once until terminate clears m_quitSent.
    if (m_quitSent)
        return;
    m_quitSent = true;
    if (m_quitHandler)
        m_quitHandler();
}

void Application::terminate() {
    // Resets the flags to their starting values but leaves m_activities, m_cause and the quit
    // handler as they are.
    m_asking = false;
    m_terminating = false;
    m_quitSent = false;
    m_active = false;
    m_windowShown = true;
    m_screenLocked = false;
    m_keyWindow = nullptr;
    m_delegate.reset();
    ViewController::abandonTransitions();
}

} // namespace kit
