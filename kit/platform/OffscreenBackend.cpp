/*
 * Drives the application loop without a display. A ManualClock stands in as the current clock.
 * Each input or time step runs run-loop turns until nothing is due, and a turn that ran draws
 * through a Renderer that renders the interface again only when it changed. The application's quit
 * handler sets the flag that hasQuit reports.
 */
#include "kit/platform/OffscreenBackend.h"

#include "kit/core/Fatal.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/platform/VolumeButtonObserver.h"
#include "kit/ui/Application.h"
#include "kit/ui/RunLoop.h"
#include "kit/ui/Screen.h"
#include "kit/ui/Window.h"

namespace kit {

namespace {
// Enough turns for any sane chain of queued work; a loop that keeps posting stops here.
constexpr int maxSettleTurns = 10000;
} // namespace

OffscreenBackend::OffscreenBackend() : OffscreenBackend(Options{}) {}

OffscreenBackend::OffscreenBackend(Options options)
    : m_options(options), m_clock(std::make_shared<ManualClock>(options.startTime)) {
    if (!isMainThread())
        fatal("OffscreenBackend: main thread only");
    Clock::setCurrent(m_clock);
    Screen::main().setBounds(Rect({0, 0}, options.screenSize));
    Screen::main().setScale(options.scale);
    Application::shared().setQuitHandler([this] { m_quit = true; });
}

OffscreenBackend::~OffscreenBackend() {
    Application::shared().setQuitHandler({});
    Application::shared().terminate();
    DispatchQueue::main().drain();
}

bool OffscreenBackend::launch(std::shared_ptr<ApplicationDelegate> delegate,
                              const std::optional<LaunchOptions>& options) {
    const bool launched = Application::shared().launch(std::move(delegate), options);
    // Like a window manager handing focus to the new window after it is shown.
    DispatchQueue::main().async([this] { setFocused(true); });
    settle();
    return launched;
}

Window* OffscreenBackend::window() const {
    return Application::shared().keyWindow();
}

void OffscreenBackend::draw() {
    Window* w = window();
    if (!w)
        return;
    w->layoutTree();
    // As a window composes it: the interface is drawn again only when it changed; a new video
    // frame alone is composed beneath the interface drawn before.
    const bool interfaceChanged = !m_drawn || w->needsRender() ||
                                  RunLoop::main().interfaceChanged() ||
                                  m_renderer.drewVideoIntoInterface();
    // A failed render still clears both marks, so they do not force another attempt; m_drawn keeps
    // its old value.
    if (interfaceChanged && !m_renderer.renderInterface(*w, m_options.scale)) {
        w->clearNeedsRender();
        w->clearNeedsVideoPresent();
        return;
    }
    // m_drawn turns true only after a composition succeeds; snapshot uses it to know a first frame
    // is still owed.
    if (m_renderer.composeLayers())
        m_drawn = true;
    w->clearNeedsRender();
    w->clearNeedsVideoPresent();
}

bool OffscreenBackend::runOnce() {
    if (!RunLoop::main().runOnce())
        return false;
    draw();
    return true;
}

void OffscreenBackend::settle() {
    // Work that keeps reposting itself stops after 10000 turns, and settle returns without error.
    for (int turn = 0; turn < maxSettleTurns; ++turn) {
        runOnce();
        if (!RunLoop::main().hasDueWork())
            return;
    }
}

void OffscreenBackend::advance(double seconds, double frameInterval) {
    // A zero, negative or NaN interval falls back to 60 frames a second; the negated comparison is
    // what catches NaN.
    if (!(frameInterval > 0))
        frameInterval = 1.0 / 60;
    // With now 1000, seconds 0.05 and interval 1/60, the clock steps to about 1000.0167, then
    // 1000.0333, then 1000.05 (clamped to end), settling at each step. Negative seconds step
    // nothing.
    const double end = m_clock->now() + std::max(0.0, seconds);
    while (m_clock->now() < end) {
        m_clock->set(std::min(end, m_clock->now() + frameInterval));
        settle();
    }
    settle();
}

void OffscreenBackend::closeWindow() {
    Application::shared().requestTermination(TerminationCause::user);
    settle();
}

void OffscreenBackend::tap(Point point) {
    if (Window* w = window())
        w->tap(point);
    settle();
}

void OffscreenBackend::tap(const View& view) {
    if (Window* w = window())
        w->tap(view);
    settle();
}

void OffscreenBackend::pressKey(const KeyEvent& event) {
    bool consumed = false;
    if (event.key == Key::volumeUp || event.key == Key::volumeDown)
        consumed = VolumeButtonObserver::deliverPress(event.key == Key::volumeUp);
    if (!consumed)
        if (Window* w = window())
            w->sendKey(event);
    settle();
}

void OffscreenBackend::setFocused(bool focused) {
    if (focused == m_focused)
        return;
    m_focused = focused;
    if (focused)
        Application::shared().windowDidBecomeActive();
    else
        Application::shared().windowDidResignActive();
}

void OffscreenBackend::setVisible(bool visible) {
    if (visible)
        Application::shared().windowDidShow();
    else
        Application::shared().windowDidHide();
}

Image OffscreenBackend::snapshot() {
    Window* w = window();
    if (w && (w->needsRender() || w->needsVideoPresent() || !m_drawn))
        draw();
    return m_renderer.snapshot();
}

Result<void> OffscreenBackend::writeScreenshot(const std::filesystem::path& path) {
    (void)snapshot();
    return m_renderer.writePng(path);
}

} // namespace kit
