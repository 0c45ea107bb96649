/*
 * Decides when the capture screen's access alerts show. Each check asks the privacy library for
 * access, and its answer compares the refusal's text with the text last alerted, which is kept in
 * the shared Shown record. A grant clears that record, and a screen already gone ends the answer
 * silently.
 */
#include "Camera/AccessAlerts.h"

#include "camera-library/Privacy.h"
#include "kit/ui/ViewController.h"

#include <utility>

namespace prisel {

namespace {
// Whether an alert for `cause` is due, given the cause last alerted; no cause means access.
bool isDue(std::optional<std::string>& shownCause, std::optional<std::string> cause) {
    // No cause means access is there now. Forgetting the shown cause lets the next refusal alert
    // again, even with the same text.
    if (!cause) {
        shownCause.reset();
        return false;
    }
    // Repeated refusals with the same text alert only once.
    if (shownCause == cause)
        return false;
    shownCause = std::move(cause);
    return true;
}
} // namespace

void AccessAlerts::checkCamera(const std::weak_ptr<kit::ViewController>& screen) {
    camlib::Privacy::videoPrivacy([screen, shown = m_shown](bool granted) {
        auto self = screen.lock();
        if (!self)
            return;
        if (isDue(shown->camera,
                  granted ? std::nullopt : std::optional(camlib::Privacy::cameraAlertMessage())))
            camlib::Privacy::showCameraAlert(*self);
    });
}

void AccessAlerts::checkLibrary(const std::weak_ptr<kit::ViewController>& screen,
                                std::function<void()> granted) {
    camlib::Privacy::photoPrivacy(
        [screen, shown = m_shown, granted = std::move(granted)](bool isGranted) {
            auto self = screen.lock();
            if (!self)
                return;
            if (isGranted) {
                shown->library.reset();
                granted();
                return;
            }
            const auto context = camlib::Privacy::Context::current();
            const auto alert = camlib::Privacy::libraryAlert(context);
            // The cause is the alert's title and message joined, so a change in either counts as a
            // new cause.
            if (isDue(shown->library, alert.title + "\n" + alert.message))
                camlib::Privacy::showLibraryAlert(*self, context);
        });
}

} // namespace prisel
