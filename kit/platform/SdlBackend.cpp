#include "kit/platform/SdlBackend.h"

#include "kit/core/ApplicationIdentity.h"
#include "kit/core/Fatal.h"
#include "kit/dispatch/Clock.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/AssetBundle.h"
#include "kit/image/ImageCodec.h"
#include "kit/image/PixelBuffer.h"
#include "kit/io/Translation.h"
#include "kit/platform/DisplayServers.h"
#include "kit/platform/OrientationSensor.h"
#include "kit/platform/ScreenLockMonitor.h"
#include "kit/platform/SdlKeys.h"
#include "kit/platform/SdlLayerComposer.h"
#include "kit/platform/SdlVideo.h"
#include "kit/platform/VolumeButtonObserver.h"
#include "kit/platform/WindowPlacement.h"
#include "kit/ui/Application.h"
#include "kit/ui/Renderer.h"
#include "kit/ui/RunLoop.h"
#include "kit/ui/Screen.h"
#include "kit/ui/Window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kit {

namespace {

constexpr double frameInterval = 1.0 / 60;
constexpr double hiddenInterval = 1.0 / 4;
// Window units kept free above a Wayland window for its title bar.
constexpr double waylandTitleBar = 64;
constexpr int mouseTouchId = 0;

} // namespace

struct SdlBackend::Impl {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::unique_ptr<SdlLayerComposer> composer;
    Uint32 wakeEvent = 0;
    Size points;
    Rect usable;
    Renderer drawing;
    bool mouseDown = false;
    double lastFrame = -1;

    ~Impl() { closeWindow(); }
    void closeWindow() {
        composer.reset();
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (window)
            SDL_DestroyWindow(window);
        renderer = nullptr;
        window = nullptr;
    }
};

namespace {

std::optional<double> desktopScaleOfX11() {
    if (const auto resource = readXftDpiResource())
        return scaleFromXftDpi(*resource);
    return std::nullopt;
}

} // namespace

Result<std::unique_ptr<SdlBackend>> SdlBackend::create() {
    return create(Options{});
}

Result<std::unique_ptr<SdlBackend>> SdlBackend::create(const Options& options) {
    if (!isMainThread())
        fatal("SdlBackend: main thread only");
    // Touches arrive as touches only, not again as synthesized mouse clicks (and vice versa).
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Closing the window is a request the application may answer with a question (an unsaved
    // picture), so it must not end the loop by itself.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // The click that brings the window to the front is a tap too, as on a touch screen.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Video stays initialised once it works, for the life of the process: shutting it down
    // unloads the display's client libraries while they still own memory.
    static bool videoReady = false;
    std::string notice;
    if (!videoReady) {
        if (!hasDisplay())
            return Error{tr("no display available to open a window (neither DISPLAY nor "
                            "WAYLAND_DISPLAY is set)")};
        auto drivers = chooseDrivers();
        if (!drivers)
            return drivers.error();
        notice = drivers.value().notice;
        if (auto started = startVideo(drivers.value().drivers); !started)
            return started.error();
        videoReady = true;
    }

    auto impl = std::make_unique<Impl>();
    const Size requested = options.windowSize.isEmpty() ? Size{390, 844} : options.windowSize;
    const Size minimum = options.minimumSize.value_or(Size{1, 1});
    const std::optional<double> chosenScale = options.scale && *options.scale > 0
                                                  ? options.scale
                                                  : scaleOverride(processEnvironmentLookup());
    const std::string title = options.title.value_or(applicationIdentity().name);
    WindowPlacement placement{};
    // Places and opens the window on the driver SDL runs; an error with SDL's reason.
    const auto openWindow = [&]() -> Result<void> {
        const bool wayland = currentDriver() == "wayland";
        // On Wayland window units are points already; the compositor scales the buffer.
        const double unitsPerPoint =
            wayland ? 1.0 : chosenScale.value_or(desktopScaleOfX11().value_or(1.0));
        SDL_Rect area{};
        if (SDL_GetDisplayUsableBounds(0, &area) != 0 || area.w <= 0 || area.h <= 0)
            area = {0, 0, static_cast<int>(std::ceil(requested.width * unitsPerPoint)),
                    static_cast<int>(std::ceil(requested.height * unitsPerPoint))};
        impl->usable = Rect(area.x, area.y, area.w, area.h);
        // A Wayland client learns neither where its window goes nor how tall the title bar
        // is that the compositor or libdecor puts above it: room for a usual one (and a panel)
        // is kept free.
        if (wayland)
            impl->usable.size.height = std::max(1.0, impl->usable.height() - waylandTitleBar);
        placement = placeWindow(requested, minimum, unitsPerPoint, impl->usable, !wayland);
        const Rect& frame = placement.frame;
        impl->window = SDL_CreateWindow(
            title.c_str(), static_cast<int>(frame.origin.x), static_cast<int>(frame.origin.y),
            static_cast<int>(frame.size.width), static_cast<int>(frame.size.height),
            SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
        if (!impl->window)
            return Error{
                substitute(tr("could not open a window ({reason})"), {{"reason", SDL_GetError()}})};
        // Frames are drawn on the CPU already: on X11 the software renderer only copies them
        // to the window and needs no GPU driver. On Wayland it fills a buffer of one pixel per
        // unit, which the compositor enlarges on a high-density output; a GPU renderer (or
        // Mesa's software rasteriser) draws at the output's pixels, so it is tried first
        // there. The environment (SDL_RENDER_DRIVER) may still choose.
        if (wayland) {
            SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
        } else {
            SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
            // The software renderer's pixels go to the X server as they are (shared memory),
            // not through an OpenGL texture of the window, which without a GPU costs a Mesa
            // software rasteriser's pass over the whole window every frame.
            SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
        }
        impl->renderer = SDL_CreateRenderer(impl->window, -1, 0);
        if (!impl->renderer && wayland) {
            SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
            impl->renderer = SDL_CreateRenderer(impl->window, -1, 0);
        }
        if (!impl->renderer)
            return Error{substitute(tr("could not draw into the window ({reason})"),
                                    {{"reason", SDL_GetError()}})};
        return {};
    };
    auto opened = openWindow();
    if (!opened && currentDriver() == "wayland" && isEnvironmentSet("DISPLAY")) {
        // The Wayland display refused the window; X11 (XWayland) may still take it.
        notice = substitute(tr("SDL could not open a window on the Wayland display: using X11 "
                               "(DISPLAY {x11}) instead"),
                            {{"x11", environmentValue("DISPLAY")}});
        impl->closeWindow();
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        videoReady = false;
        if (auto started = startVideo({"x11"}); !started)
            return started.error();
        videoReady = true;
        opened = openWindow();
    }
    if (!opened)
        return opened.error();
    if (currentDriver() == "x11")
        endQuietlyWhenTheX11DisplayIsLost();
    SDL_SetWindowMinimumSize(impl->window, static_cast<int>(placement.minimumUnits.width),
                             static_cast<int>(placement.minimumUnits.height));
    if (const auto icon = options.icon ? options.icon : installedIcon())
        setWindowIcon(impl->window, *icon);
    impl->wakeEvent = SDL_RegisterEvents(1);
    if (impl->wakeEvent == static_cast<Uint32>(-1))
        return Error{"could not register the wake-up event"};

    std::unique_ptr<SdlBackend> backend(new SdlBackend(std::move(impl)));
    backend->m_notice = std::move(notice);
    backend->m_unitsPerPoint = placement.unitsPerPoint;
    backend->m_impl->points = placement.points;
    // Where the system scales the window itself (Wayland: window units are points), its
    // drawable has the output's pixels per unit.
    int unitsW = 0, unitsH = 0, pixelsW = 0, pixelsH = 0;
    SDL_GetWindowSize(backend->m_impl->window, &unitsW, &unitsH);
    SDL_GetRendererOutputSize(backend->m_impl->renderer, &pixelsW, &pixelsH);
    const double pixelsPerUnit = unitsW > 0 && pixelsW > 0 ? double(pixelsW) / unitsW : 1.0;
    backend->m_scale = backend->videoDriver() == "wayland"
                           ? chosenScale.value_or(pixelsPerUnit)
                           : placement.unitsPerPoint * pixelsPerUnit;
    return backend;
}

SdlBackend::SdlBackend(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

SdlBackend::~SdlBackend() {
    DispatchQueue::main().setWakeup({});
    Application::shared().terminate();
}

Size SdlBackend::windowSize() const {
    return m_impl->points;
}

Rect SdlBackend::windowFrame() const {
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(m_impl->window, &x, &y);
    SDL_GetWindowSize(m_impl->window, &w, &h);
    return Rect(x, y, w, h);
}

Rect SdlBackend::usableArea() const {
    return m_impl->usable;
}

std::string SdlBackend::videoDriver() const {
    return currentDriver();
}

std::optional<std::uint64_t> SdlBackend::x11WindowId() const {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(m_impl->window, &info) && info.subsystem == SDL_SYSWM_X11)
        return static_cast<std::uint64_t>(info.info.x11.window);
#endif
    return std::nullopt;
}

void SdlBackend::quit() {
    m_quit = true;
    SDL_Event e{};
    e.type = m_impl->wakeEvent;
    SDL_PushEvent(&e);
}

void SdlBackend::keepFrameInsideUsableArea() {
    // A window manager's frame, known once the window is shown, lies around the window.
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(m_impl->window, &top, &left, &bottom, &right) != 0 ||
        (top == 0 && left == 0 && bottom == 0 && right == 0))
        return;
    const Rect& area = m_impl->usable;
    const Rect inner(area.minX() + left, area.minY() + top, area.width() - left - right,
                     area.height() - top - bottom);
    const Rect frame = windowFrame();
    if (inner.isEmpty() || (frame.minX() >= inner.minX() && frame.minY() >= inner.minY() &&
                            frame.maxX() <= inner.maxX() && frame.maxY() <= inner.maxY()))
        return;
    const WindowPlacement placement =
        placeWindow(m_impl->points, {1, 1}, m_unitsPerPoint, inner, false);
    SDL_SetWindowSize(m_impl->window, static_cast<int>(placement.frame.width()),
                      static_cast<int>(placement.frame.height()));
    SDL_SetWindowPosition(m_impl->window, static_cast<int>(placement.frame.minX()),
                          static_cast<int>(placement.frame.minY()));
}

void SdlBackend::resized() {
    int unitsW = 0, unitsH = 0;
    SDL_GetWindowSize(m_impl->window, &unitsW, &unitsH);
    if (unitsW <= 0 || unitsH <= 0)
        return;
    m_impl->points = {unitsW / m_unitsPerPoint, unitsH / m_unitsPerPoint};
    Screen::main().setBounds(Rect({0, 0}, m_impl->points));
    if (Window* w = Application::shared().keyWindow())
        w->setFrame(Rect({0, 0}, m_impl->points));
    m_needsPresent = true;
}

void SdlBackend::present() {
    Impl& impl = *m_impl;
    Window* window = Application::shared().keyWindow();
    if (!impl.composer)
        impl.composer = std::make_unique<SdlLayerComposer>(impl.renderer);
    if (window) {
        window->layoutTree();
        // The interface is drawn again only when it changed; a new camera frame alone is
        // uploaded and composed beneath the interface drawn before.
        const bool interfaceChanged = m_needsPresent || !impl.composer->hasInterface() ||
                                      window->needsRender() || RunLoop::main().interfaceChanged() ||
                                      impl.drawing.drewVideoIntoInterface();
        if (interfaceChanged && impl.drawing.renderInterface(*window, m_scale))
            impl.composer->uploadInterface(impl.drawing);
        impl.composer->compose(impl.drawing);
        window->clearNeedsRender();
        window->clearNeedsVideoPresent();
    }
    if (m_captures) {
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(impl.renderer, &w, &h);
        if (auto buffer = PixelBuffer::allocate({w, h}, PixelBuffer::Fill::uninitialized)) {
            if (SDL_RenderReadPixels(impl.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888,
                                     buffer->data(), w * 4) == 0)
                m_captured = Image(std::move(*buffer), m_scale);
        }
    }
    SDL_RenderPresent(impl.renderer);
    impl.lastFrame = Clock::current().now();
    m_needsPresent = false;
    ++m_frames;
}

void SdlBackend::handleEvent(const void* raw) {
    const SDL_Event& e = *static_cast<const SDL_Event*>(raw);
    Window* window = Application::shared().keyWindow();
    const auto point = [this](int x, int y) {
        return Point{x / m_unitsPerPoint, y / m_unitsPerPoint};
    };
    switch (e.type) {
    case SDL_QUIT:
        // The desktop asks the application to end (its session ends, or its quit menu).
        Application::shared().requestTermination();
        break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            Application::shared().requestTermination();
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            Application::shared().windowDidBecomeActive();
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            Application::shared().windowDidResignActive();
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            resized();
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_HIDDEN:
            Application::shared().windowDidHide();
            break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
            Application::shared().windowDidShow();
            m_needsPresent = true;
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            // A window manager may restore a window without a restore event; it draws then.
            Application::shared().windowDidShow();
            m_needsPresent = true;
            break;
        default:
            break;
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT)
            break;
        m_impl->mouseDown = true;
        if (window)
            window->sendTouch(mouseTouchId, TouchPhase::began, point(e.button.x, e.button.y));
        break;
    case SDL_MOUSEMOTION:
        if (e.motion.which == SDL_TOUCH_MOUSEID || !m_impl->mouseDown)
            break;
        if (window)
            window->sendTouch(mouseTouchId, TouchPhase::moved, point(e.motion.x, e.motion.y));
        break;
    case SDL_MOUSEBUTTONUP:
        if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT)
            break;
        m_impl->mouseDown = false;
        if (window)
            window->sendTouch(mouseTouchId, TouchPhase::ended, point(e.button.x, e.button.y));
        break;
    case SDL_MOUSEWHEEL: {
        if (e.wheel.which == SDL_TOUCH_MOUSEID || !window)
            break;
        // One notch moves the content by a few lines of text. SDL counts a wheel turned away
        // from the user as positive, which scrolls towards the start of the content.
        constexpr double pointsPerNotch = 40;
        const double flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
        int mouseX = 0, mouseY = 0;
        SDL_GetMouseState(&mouseX, &mouseY);
        ScrollEvent scroll;
        scroll.locationInWindow = point(mouseX, mouseY);
        scroll.delta = {flip * e.wheel.preciseX * pointsPerNotch,
                        -flip * e.wheel.preciseY * pointsPerNotch};
        scroll.control = (SDL_GetModState() & KMOD_CTRL) != 0;
        window->sendScroll(scroll);
        break;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
        if (!window)
            break;
        // Finger positions are fractions of the window; ids stay clear of the mouse's.
        const Point p{e.tfinger.x * m_impl->points.width, e.tfinger.y * m_impl->points.height};
        const int id = 1 + static_cast<int>(e.tfinger.fingerId & 0x3fffffff);
        const TouchPhase phase = e.type == SDL_FINGERDOWN ? TouchPhase::began
                                 : e.type == SDL_FINGERUP ? TouchPhase::ended
                                                          : TouchPhase::moved;
        window->sendTouch(id, phase, p);
        break;
    }
    case SDL_KEYDOWN: {
        const auto key = keyEventFromSdl(e.key);
        if (!key)
            break;
        bool consumed = false;
        if ((key->key == Key::volumeUp || key->key == Key::volumeDown) && !key->repeat)
            consumed = VolumeButtonObserver::deliverPress(key->key == Key::volumeUp);
        if (!consumed && window)
            window->sendKey(*key);
        break;
    }
    default:
        break;
    }
}

int SdlBackend::run(std::shared_ptr<ApplicationDelegate> delegate,
                    const std::optional<LaunchOptions>& options) {
    Impl& impl = *m_impl;
    m_quit = false;
    Screen::main().setBounds(Rect({0, 0}, impl.points));
    Screen::main().setScale(m_scale);
    const Uint32 wake = impl.wakeEvent;
    // Posting to the main queue from any thread wakes the event wait below.
    DispatchQueue::main().setWakeup([wake] {
        SDL_Event e{};
        e.type = wake;
        SDL_PushEvent(&e);
    });
    Application::shared().setQuitHandler([this] { m_quit = true; });
    if (!Application::shared().launch(std::move(delegate), options)) {
        Application::shared().setQuitHandler({});
        DispatchQueue::main().setWakeup({});
        return 1;
    }
    SDL_ShowWindow(impl.window);
    SDL_RaiseWindow(impl.window);
    keepFrameInsideUsableArea();
    resized();
    // A locked screen hides the window as minimising does; it draws in full once unlocked.
    const ScreenLockMonitor screenLock([this](bool locked) {
        Application::shared().screenDidLock(locked);
        if (!locked)
            m_needsPresent = true;
    });
    // The accelerometer is claimed while a screen asks how the phone is held.
    const DeviceOrientationFeed orientation;

    while (!m_quit) {
        // A minimised or hidden window is not drawn; it draws in full when it shows again.
        const bool visible = Application::shared().isVisible();
        if (RunLoop::main().runOnce() || m_needsPresent) {
            if (visible)
                present();
            else
                impl.lastFrame = Clock::current().now();
        }
        if (m_quit)
            break;

        int timeoutMs = -1;
        const double now = Clock::current().now();
        if (DispatchQueue::main().pendingCount() > 0) {
            timeoutMs = 0;
        } else if (const auto next = RunLoop::main().nextWakeTime()) {
            // A moving animation asks for `now`: pace it at the frame rate, and at a few turns a
            // second while nothing shows.
            const double pace = visible ? frameInterval : hiddenInterval;
            const double at = *next <= now ? std::max(now, impl.lastFrame + pace) : *next;
            timeoutMs = static_cast<int>(std::ceil(std::max(0.0, at - now) * 1000));
        }
        SDL_Event e;
        const int got = timeoutMs < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeoutMs);
        if (!got)
            continue;
        handleEvent(&e);
        while (!m_quit && SDL_PollEvent(&e))
            handleEvent(&e);
    }
    Application::shared().setQuitHandler({});
    DispatchQueue::main().setWakeup({});
    return 0;
}

} // namespace kit
