#include "kit/platform/SdlBackend.h"

#include "kit/core/ApplicationIdentity.h"
#include "kit/core/Fatal.h"
#include "kit/dispatch/Clock.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/PixelBuffer.h"
#include "kit/platform/VolumeButtonObserver.h"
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
#include <string>

namespace kit {

namespace {

constexpr double frameInterval = 1.0 / 60;
constexpr int mouseTouchId = 0;

// The display's scale: an explicit <PREFIX>_SCALE, else its DPI against the 96 of scale 1,
// rounded to a half step and kept within 1...3.
double displayScale(int displayIndex) {
    const std::string variable = applicationIdentity().environmentVariable("SCALE");
    if (const char* text = std::getenv(variable.c_str())) {
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        if (end != text && value >= 0.5 && value <= 4)
            return value;
    }
    float dpi = 0;
    if (SDL_GetDisplayDPI(displayIndex, &dpi, nullptr, nullptr) != 0 || !(dpi > 0))
        return 1;
    return std::clamp(std::round(dpi / 96.0 * 2) / 2, 1.0, 3.0);
}

std::optional<KeyEvent> keyEvent(const SDL_KeyboardEvent& e) {
    KeyEvent k;
    k.control = (e.keysym.mod & KMOD_CTRL) != 0;
    k.shift = (e.keysym.mod & KMOD_SHIFT) != 0;
    k.alt = (e.keysym.mod & KMOD_ALT) != 0;
    k.repeat = e.repeat != 0;
    const SDL_Keycode code = e.keysym.sym;
    // The volume keys by position too: a keymap may give them no key symbol of their own.
    if (e.keysym.scancode == SDL_SCANCODE_VOLUMEUP) {
        k.key = Key::volumeUp;
        return k;
    }
    if (e.keysym.scancode == SDL_SCANCODE_VOLUMEDOWN) {
        k.key = Key::volumeDown;
        return k;
    }
    switch (code) {
    case SDLK_VOLUMEUP:
        k.key = Key::volumeUp;
        return k;
    case SDLK_VOLUMEDOWN:
        k.key = Key::volumeDown;
        return k;
    case SDLK_SPACE:
        k.key = Key::space;
        return k;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        k.key = Key::enter;
        return k;
    case SDLK_ESCAPE:
        k.key = Key::escape;
        return k;
    case SDLK_BACKSPACE:
        k.key = Key::backspace;
        return k;
    case SDLK_TAB:
        k.key = Key::tab;
        return k;
    case SDLK_LEFT:
        k.key = Key::left;
        return k;
    case SDLK_RIGHT:
        k.key = Key::right;
        return k;
    case SDLK_UP:
        k.key = Key::up;
        return k;
    case SDLK_DOWN:
        k.key = Key::down;
        return k;
    case SDLK_PAGEUP:
        k.key = Key::pageUp;
        return k;
    case SDLK_PAGEDOWN:
        k.key = Key::pageDown;
        return k;
    case SDLK_HOME:
        k.key = Key::home;
        return k;
    case SDLK_END:
        k.key = Key::end;
        return k;
    default:
        break;
    }
    if ((code >= SDLK_a && code <= SDLK_z) || (code >= SDLK_0 && code <= SDLK_9)) {
        k.key = Key::character;
        k.character = static_cast<char32_t>(code);
        return k;
    }
    return std::nullopt;
}

} // namespace

struct SdlBackend::Impl {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    PixelSize textureSize;
    Uint32 wakeEvent = 0;
    Size points;
    Renderer drawing;
    bool mouseDown = false;
    double lastFrame = -1;

    ~Impl() {
        if (texture)
            SDL_DestroyTexture(texture);
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (window)
            SDL_DestroyWindow(window);
    }
};

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// SDL would otherwise fall back to a driver that draws nowhere, and the app would run unseen.
// A driver chosen explicitly (SDL_VIDEODRIVER, as tests and kiosks do) is trusted.
bool hasDisplay() {
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("SDL_VIDEODRIVER");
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
    // Frames are drawn on the CPU already; the software renderer only copies them to the
    // window and needs no GPU driver (the environment may still choose another).
    SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_DEFAULT);
    // The click that brings the window to the front is a tap too, as on a touch screen.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Video stays initialised once it works, for the life of the process: shutting it down
    // unloads the display's client libraries while they still own memory.
    static bool videoReady = false;
    if (!videoReady && !hasDisplay())
        return Error{"no display available to open a window (neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set)"};
    if (!videoReady) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
            std::string reason = SDL_GetError();
            SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
            return Error{"no display available to open a window (" + reason + ")"};
        }
        videoReady = true;
    }
    auto impl = std::make_unique<Impl>();
    impl->points = options.windowSize.isEmpty() ? Size{390, 844} : options.windowSize;
    const double scale = options.scale && *options.scale > 0 ? *options.scale : displayScale(0);

    const int width = static_cast<int>(std::lround(impl->points.width * scale));
    const int height = static_cast<int>(std::lround(impl->points.height * scale));
    impl->window =
        SDL_CreateWindow(options.title.value_or(applicationIdentity().name).c_str(),
                         SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                         SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
    if (!impl->window)
        return Error{std::string("could not open a window (") + SDL_GetError() + ")"};
    impl->renderer = SDL_CreateRenderer(impl->window, -1, 0);
    if (!impl->renderer)
        return Error{std::string("could not draw into the window (") + SDL_GetError() + ")"};
    impl->wakeEvent = SDL_RegisterEvents(1);
    if (impl->wakeEvent == static_cast<Uint32>(-1))
        return Error{"could not register the wake-up event"};

    std::unique_ptr<SdlBackend> backend(new SdlBackend(std::move(impl)));
    backend->m_scale = scale;
    backend->m_unitsPerPoint = scale;
    // Where the system scales windows itself (window units are points), use its ratio.
    int unitsW = 0, unitsH = 0, pixelsW = 0, pixelsH = 0;
    SDL_GetWindowSize(backend->m_impl->window, &unitsW, &unitsH);
    SDL_GetRendererOutputSize(backend->m_impl->renderer, &pixelsW, &pixelsH);
    if (unitsW > 0 && pixelsW > unitsW + 1) {
        const double ratio = static_cast<double>(pixelsW) / unitsW;
        SDL_SetWindowSize(backend->m_impl->window,
                          static_cast<int>(std::lround(backend->m_impl->points.width)),
                          static_cast<int>(std::lround(backend->m_impl->points.height)));
        backend->m_scale = ratio;
        backend->m_unitsPerPoint = 1;
    }
    return backend;
}

SdlBackend::SdlBackend(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

SdlBackend::~SdlBackend() {
    DispatchQueue::main().setWakeup({});
    Application::shared().terminate();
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

void SdlBackend::resized() {
    int pixelsW = 0, pixelsH = 0;
    SDL_GetRendererOutputSize(m_impl->renderer, &pixelsW, &pixelsH);
    if (pixelsW <= 0 || pixelsH <= 0)
        return;
    m_impl->points = {pixelsW / m_scale, pixelsH / m_scale};
    Screen::main().setBounds(Rect({0, 0}, m_impl->points));
    if (Window* w = Application::shared().keyWindow())
        w->setFrame(Rect({0, 0}, m_impl->points));
    m_needsPresent = true;
}

void SdlBackend::present() {
    Impl& impl = *m_impl;
    Window* window = Application::shared().keyWindow();
    SDL_SetRenderDrawColor(impl.renderer, 0, 0, 0, 255);
    SDL_RenderClear(impl.renderer);
    if (window) {
        window->layoutTree();
        if (impl.drawing.render(*window, m_scale)) {
            const PixelSize size = impl.drawing.pixelSize();
            if (!impl.texture || size != impl.textureSize) {
                if (impl.texture)
                    SDL_DestroyTexture(impl.texture);
                impl.texture =
                    SDL_CreateTexture(impl.renderer, SDL_PIXELFORMAT_ARGB8888,
                                      SDL_TEXTUREACCESS_STREAMING, size.width, size.height);
                impl.textureSize = size;
            }
            // The surface's ARGB32 pixels (native order) are SDL's ARGB8888: no conversion.
            if (impl.texture) {
                SDL_UpdateTexture(impl.texture, nullptr, impl.drawing.pixels(), size.width * 4);
                const SDL_Rect target{0, 0, size.width, size.height};
                SDL_RenderCopy(impl.renderer, impl.texture, nullptr, &target);
            }
        }
        window->clearNeedsRender();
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
        m_quit = true;
        break;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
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
        const auto key = keyEvent(e.key);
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
    if (!Application::shared().launch(std::move(delegate), options)) {
        DispatchQueue::main().setWakeup({});
        return 1;
    }
    SDL_ShowWindow(impl.window);
    SDL_RaiseWindow(impl.window);
    resized();

    while (!m_quit) {
        // A minimised or hidden window is not drawn; it draws in full when it shows again.
        if ((RunLoop::main().runOnce() || m_needsPresent) && Application::shared().isVisible())
            present();
        if (m_quit)
            break;

        int timeoutMs = -1;
        const double now = Clock::current().now();
        if (DispatchQueue::main().pendingCount() > 0) {
            timeoutMs = 0;
        } else if (const auto next = RunLoop::main().nextWakeTime()) {
            // A moving animation asks for `now`: pace it at the frame rate.
            const double at = *next <= now ? std::max(now, impl.lastFrame + frameInterval) : *next;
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
    DispatchQueue::main().setWakeup({});
    return 0;
}

} // namespace kit
