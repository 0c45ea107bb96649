#pragma once

#include "kit/core/Geometry.h"
#include "kit/core/Result.h"
#include "kit/image/Image.h"
#include "kit/ui/ApplicationDelegate.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kit {

// The application loop in a desktop window, through SDL2: a resizable window at the
// display's scale; mouse clicks and touches become touches of the key window; keys go to the
// volume-button observers (volume keys) or the key window's key handler; focus gained posts
// did-become-active. The loop sleeps in SDL's event wait until input, posted main-queue work,
// the next timer or the next animation frame, and draws only when something changed or an
// animation moves. Main thread only (except `quit`).
//
// The window is native on Wayland when WAYLAND_DISPLAY is set, else on X11; its Wayland app id
// and X11 class are the application's desktop id and its icon the one installed under that
// name (see ApplicationIdentity). It opens inside the usable area of its display, centred,
// scaled down with its shape kept when it would not fit (see placeWindow).
//
// Scale, in pixels per point: Options::scale, else <PREFIX>_SCALE or GDK_SCALE from the
// environment (scaleOverride), else the desktop's: the Wayland output's scale (SDL's high-DPI
// drawable), on X11 the Xft.dpi resource (scaleFromXftDpi), else 1.
class SdlBackend {
  public:
    struct Options {
        Size windowSize{390, 844}; // points
        // The smallest size the person may make the window, in points; none: no minimum.
        std::optional<Size> minimumSize;
        // None: the application's name (see ApplicationIdentity).
        std::optional<std::string> title;
        // Pixels per point; when absent, as described above.
        std::optional<double> scale;
        // None: <share>/icons/hicolor/128x128/apps/<desktop id>.png beside the application's
        // resource folder (see AssetBundle), when it is there.
        std::optional<Image> icon;
    };

    // A clear error when there is no display (or SDL cannot open a window); never a crash.
    [[nodiscard]] static Result<std::unique_ptr<SdlBackend>> create(const Options& options);
    [[nodiscard]] static Result<std::unique_ptr<SdlBackend>> create();
    ~SdlBackend();
    SdlBackend(const SdlBackend&) = delete;
    SdlBackend& operator=(const SdlBackend&) = delete;

    // Launches the delegate and runs the loop until `quit`, or until the application agrees
    // to a request to quit (closing the window asks; see Application::requestTermination).
    // Returns 0, or 1 when launching failed.
    int run(std::shared_ptr<ApplicationDelegate> delegate,
            const std::optional<LaunchOptions>& options = std::nullopt);
    // Ends `run` at its next turn, without asking. Any thread.
    void quit();

    [[nodiscard]] double scale() const { return m_scale; }
    // The window's size in points, as it opened or as the person last made it.
    [[nodiscard]] Size windowSize() const;
    // Where the window is, in window units (pixels on X11, logical units on Wayland).
    [[nodiscard]] Rect windowFrame() const;
    // The display area the window was placed in, in window units.
    [[nodiscard]] Rect usableArea() const;
    // SDL's video driver: "wayland" or "x11".
    [[nodiscard]] std::string videoDriver() const;
    // What the person should know about how the window was opened (a display passed over),
    // one line, or empty.
    [[nodiscard]] const std::string& notice() const { return m_notice; }
    // The X11 window id, when the window lives on X11 (for input tools driving it).
    [[nodiscard]] std::optional<std::uint64_t> x11WindowId() const;
    [[nodiscard]] std::size_t framesPresented() const { return m_frames; }

    // With capturing on, each presented frame is read back from the window's renderer.
    void setCapturesFrames(bool captures) { m_captures = captures; }
    // The last captured frame, as the window shows it; empty when none was captured.
    [[nodiscard]] Image capturedFrame() const { return m_captured; }

  private:
    struct Impl;
    explicit SdlBackend(std::unique_ptr<Impl> impl);
    void handleEvent(const void* event);
    void present();
    void resized();
    void keepFrameInsideUsableArea();

    std::unique_ptr<Impl> m_impl;
    double m_scale = 1;
    double m_unitsPerPoint = 1;
    std::string m_notice;
    std::atomic<bool> m_quit{false};
    bool m_needsPresent = true;
    bool m_captures = false;
    Image m_captured;
    std::size_t m_frames = 0;
};

} // namespace kit
