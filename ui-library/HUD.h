#pragma once

#include "kit/components/ProgressOverlay.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kit {
class Label;
class ProgressOverlay;
class Timer;
class View;
} // namespace kit

namespace uilib {

// The progress overlay of the whole application: a view over the key window's content that
// takes every touch while shown. `show` draws an indeterminate spinner without text;
// `showError` draws an error mark with a status text and goes away by itself after
// errorDuration seconds of the kit Clock.
//
// Beside the overlay, a notice: a line or two of text near the bottom of the key window that
// takes no touches and goes by itself after noticeDuration seconds, for news that needs no
// answer ("the yellow frame is used as it is").
//
// show, dismiss, showError and showNotice may be called from any thread: each posts its work to
// the main queue, so the overlay changes on a later turn of the main run loop, in call order.
// `show` called on the main thread shows the overlay at once instead. Everything else runs on
// the main thread.
class HUD {
  public:
    static constexpr double errorDuration = 1.5;
    static constexpr double noticeDuration = 4.0;

    [[nodiscard]] static HUD& shared();

    // Prepares the overlay (blocking touches while shown). Called once at launch; later calls
    // do nothing. Showing before setup sets up first.
    void setup();

    static void show();
    static void dismiss();
    static void showError(std::string status);
    // A tick with the status text ("Saved NAME"), gone by itself after errorDuration seconds.
    static void showSuccess(std::string status);
    // Shows `text` as a notice; a notice that still shows gains it as another line, and
    // shows for noticeDuration seconds from this one.
    static void showNotice(std::string text);

    // What the overlay shows now (main thread).
    [[nodiscard]] bool isVisible() const;
    [[nodiscard]] std::string statusText() const;
    [[nodiscard]] bool isShowingError() const;
    [[nodiscard]] bool isShowingSuccess() const;
    // The notice showing now, its lines joined by newlines; empty when none shows.
    [[nodiscard]] std::string noticeText() const;
    // The notice's view, once one has shown (main thread); for tests and screenshots.
    [[nodiscard]] kit::View* noticeView() const { return m_notice.get(); }
    // The overlay view, once set up (main thread); for tests and screenshots.
    [[nodiscard]] kit::ProgressOverlay* overlay() const { return m_overlay.get(); }

  private:
    HUD() = default;
    // Runs `change` on the main queue unless a later call has already run.
    static void post(std::function<void(HUD&)> change);
    void showOnMain();
    void showMessageOnMain(kit::ProgressOverlay::Mode mode, std::string status);
    void dismissOnMain();
    void cancelErrorTimer();
    void showNoticeOnMain(std::string text);
    void hideNotice();

    std::shared_ptr<kit::ProgressOverlay> m_overlay;
    std::shared_ptr<kit::Timer> m_errorTimer;
    std::uint64_t m_lastApplied = 0; // main thread
    std::shared_ptr<kit::View> m_notice;
    std::shared_ptr<kit::Label> m_noticeLabel;
    std::shared_ptr<kit::Timer> m_noticeTimer;
};

} // namespace uilib
