#include "kit/ui/Application.h"

#include "kit/ui/NotificationCenter.h"
#include "kit/ui/ViewController.h"

namespace kit {

Application& Application::shared() {
    static auto* application = new Application();
    return *application;
}

bool Application::launch(std::shared_ptr<ApplicationDelegate> delegate,
                         const std::optional<LaunchOptions>& options) {
    m_delegate = std::move(delegate);
    if (!m_delegate)
        return false;
    return m_delegate->didFinishLaunching(options);
}

void Application::windowDidBecomeActive() {
    m_active = true;
    NotificationCenter::defaultCenter().post(didBecomeActiveNotification, this);
}

void Application::windowDidHide() {
    if (!m_visible)
        return;
    m_visible = false;
    NotificationCenter::defaultCenter().post(didEnterBackgroundNotification, this);
}

void Application::windowDidShow() {
    if (m_visible)
        return;
    m_visible = true;
    NotificationCenter::defaultCenter().post(willEnterForegroundNotification, this);
}

void Application::terminate() {
    m_active = false;
    m_visible = true;
    m_keyWindow = nullptr;
    m_delegate.reset();
    ViewController::abandonTransitions();
}

} // namespace kit
