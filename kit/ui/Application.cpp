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

void Application::requestTermination() {
    if (!m_delegate || m_terminationPending)
        return;
    m_terminationPending = true;
    m_delegate->shouldTerminate([run = m_run](bool terminate) {
        Application& app = shared();
        if (run != app.m_run)
            return;
        app.m_terminationPending = false;
        if (terminate && app.m_quitHandler)
            app.m_quitHandler();
    });
}

void Application::terminate() {
    ++m_run;
    m_terminationPending = false;
    m_active = false;
    m_keyWindow = nullptr;
    m_delegate.reset();
    ViewController::abandonTransitions();
}

} // namespace kit
