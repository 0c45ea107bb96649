#include "ui-library/HUD.h"

#include "kit/components/ProgressOverlay.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/ui/Application.h"
#include "kit/ui/Label.h"
#include "kit/ui/TextMeasure.h"
#include "kit/ui/Timer.h"
#include "kit/ui/View.h"
#include "kit/ui/Window.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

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

namespace {
// Every call takes the next number; a change runs only when no later call has run yet, so a
// `show` that runs at once on the main thread is not undone by earlier calls still queued.
std::atomic<std::uint64_t> callNumber{0};
} // namespace

void HUD::post(std::function<void(HUD&)> change) {
    const std::uint64_t number = ++callNumber;
    kit::DispatchQueue::main().async([number, change = std::move(change)] {
        HUD& hud = shared();
        if (number < hud.m_lastApplied)
            return;
        hud.m_lastApplied = number;
        change(hud);
    });
}

void HUD::show() {
    // On the main thread the overlay is up before the caller's next line, so no tap or key of
    // the same turn reaches what it covers.
    if (kit::isMainThread()) {
        HUD& hud = shared();
        hud.m_lastApplied = ++callNumber;
        hud.showOnMain();
        return;
    }
    post([](HUD& hud) { hud.showOnMain(); });
}

void HUD::dismiss() {
    post([](HUD& hud) { hud.dismissOnMain(); });
}

void HUD::showError(std::string status) {
    post([status = std::move(status)](HUD& hud) {
        hud.showMessageOnMain(kit::ProgressOverlay::Mode::error, status);
    });
}

void HUD::showSuccess(std::string status) {
    post([status = std::move(status)](HUD& hud) {
        hud.showMessageOnMain(kit::ProgressOverlay::Mode::success, status);
    });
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

bool HUD::isShowingSuccess() const {
    return isVisible() && m_overlay->mode() == kit::ProgressOverlay::Mode::success;
}

void HUD::showOnMain() {
    setup();
    cancelErrorTimer();
    if (kit::Window* window = kit::Application::shared().keyWindow())
        m_overlay->show(*window, kit::ProgressOverlay::Mode::progress);
}

void HUD::showMessageOnMain(kit::ProgressOverlay::Mode mode, std::string status) {
    setup();
    cancelErrorTimer();
    kit::Window* window = kit::Application::shared().keyWindow();
    if (!window)
        return;
    m_overlay->show(*window, mode, std::move(status));
    m_errorTimer = kit::Timer::scheduled(errorDuration, false, [](kit::Timer&) {
        HUD& hud = shared();
        hud.m_errorTimer.reset();
        if (hud.m_overlay)
            hud.m_overlay->dismiss();
    });
}

void HUD::showNotice(std::string text) {
    kit::DispatchQueue::main().async(
        [text = std::move(text)]() mutable { shared().showNoticeOnMain(std::move(text)); });
}

std::string HUD::noticeText() const {
    return m_notice && m_notice->superview() ? m_noticeLabel->text() : std::string();
}

void HUD::showNoticeOnMain(std::string text) {
    kit::Window* window = kit::Application::shared().keyWindow();
    if (!window)
        return;
    if (!m_notice) {
        m_notice = kit::View::create();
        m_notice->setUserInteractionEnabled(false);
        m_notice->setBackgroundColor(kit::Color::black().withAlpha(0.75));
        m_notice->layer().setCornerRadius(10);
        m_noticeLabel = kit::Label::create();
        m_noticeLabel->setNumberOfLines(0);
        m_noticeLabel->setTextAlignment(kit::TextAlignment::center);
        m_noticeLabel->setFont(kit::Font::system(14));
        m_noticeLabel->setTextColor(kit::Color::white());
        m_notice->addSubview(m_noticeLabel);
    }
    const std::string shown = noticeText();
    m_noticeLabel->setText(shown.empty() ? std::move(text) : shown + "\n" + text);
    // Above everything the window shows now, presented screens and the overlay included.
    window->addSubview(m_notice);
    const kit::Rect bounds = window->bounds();
    const double width = std::max(0.0, bounds.width() - 32);
    // As tall as the lines take wrapped at the label's width, however narrow the window.
    const double labelWidth = std::max(0.0, width - 28);
    const double height =
        20 + std::ceil(
                 kit::measureText(m_noticeLabel->text(), m_noticeLabel->font(), labelWidth).height);
    m_notice->setFrame({16, std::max(0.0, bounds.height() - height - 120), width, height});
    m_noticeLabel->setFrame({14, 10, labelWidth, height - 20});
    if (m_noticeTimer)
        m_noticeTimer->invalidate();
    m_noticeTimer =
        kit::Timer::scheduled(noticeDuration, false, [](kit::Timer&) { shared().hideNotice(); });
}

void HUD::hideNotice() {
    m_noticeTimer.reset();
    if (m_notice && m_notice->superview())
        m_notice->removeFromSuperview();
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
