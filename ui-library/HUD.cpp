#include "ui-library/HUD.h"

#include "kit/components/ProgressOverlay.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/ui/Application.h"
#include "kit/ui/Timer.h"
#include "kit/ui/Window.h"

namespace uilib {

HUD& HUD::shared() {
    // Never destroyed: the overlay is a view, and views must not outlive the kit's own
    // statics at program exit.
    static HUD* hud = new HUD;
    return *hud;
}

void HUD::setup() {
    if (m_overlay)
        return;
    m_overlay = kit::ProgressOverlay::create();
}

void HUD::show() {
    kit::DispatchQueue::main().async([] { shared().showOnMain(); });
}

void HUD::dismiss() {
    kit::DispatchQueue::main().async([] { shared().dismissOnMain(); });
}

void HUD::showError(std::string status) {
    kit::DispatchQueue::main().async(
        [status = std::move(status)]() mutable { shared().showErrorOnMain(std::move(status)); });
}

bool HUD::isVisible() const {
    return m_overlay && m_overlay->isShowing();
}

std::string HUD::statusText() const {
    return isVisible() ? m_overlay->status() : std::string();
}

bool HUD::isShowingError() const {
    return isVisible() && m_overlay->mode() == kit::ProgressOverlay::Mode::error;
}

void HUD::showOnMain() {
    setup();
    cancelErrorTimer();
    if (kit::Window* window = kit::Application::shared().keyWindow())
        m_overlay->show(*window, kit::ProgressOverlay::Mode::progress);
}

void HUD::showErrorOnMain(std::string status) {
    setup();
    cancelErrorTimer();
    kit::Window* window = kit::Application::shared().keyWindow();
    if (!window)
        return;
    m_overlay->show(*window, kit::ProgressOverlay::Mode::error, std::move(status));
    m_errorTimer = kit::Timer::scheduled(errorDuration, false, [](kit::Timer&) {
        HUD& hud = shared();
        hud.m_errorTimer.reset();
        if (hud.m_overlay)
            hud.m_overlay->dismiss();
    });
}

void HUD::dismissOnMain() {
    cancelErrorTimer();
    if (m_overlay)
        m_overlay->dismiss();
}

void HUD::cancelErrorTimer() {
    if (m_errorTimer)
        m_errorTimer->invalidate();
    m_errorTimer.reset();
}

} // namespace uilib
