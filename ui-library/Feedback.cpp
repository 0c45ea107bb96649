/*
 * Records every feedback call and shows it as a brief white flash over the key window. Record is a
 * function-local static shared by all threads: execution updates its count and last type under the
 * mutex, and the two getters read them under the same mutex. The flash starts at the type's alpha
 * without animation, fades to zero over flashDuration, and is removed when the fade completes.
 * Calls from other threads are recorded at once, and their flash is posted to the main queue.
 */
#include "ui-library/Feedback.h"

#include "kit/dispatch/DispatchQueue.h"
#include "kit/ui/Application.h"
#include "kit/ui/View.h"
#include "kit/ui/Window.h"

#include <mutex>

namespace uilib {

namespace {

// Seconds, so the flash lasts 80 ms.
constexpr double flashDuration = 0.08;

struct Record {
    std::mutex mutex;
    std::uint64_t count = 0;
    std::optional<Feedback::FeedbackType> last;
};

// Function-local static, so the record is built on first use from any thread.
Record& record() {
    static Record r;
    return r;
}

// Stronger kinds flash brighter, so the cue still tells them apart a little.
double flashAlpha(Feedback::FeedbackType type) {
    switch (type.kind) {
    case Feedback::FeedbackType::Kind::selection:
        return 0.10;
    case Feedback::FeedbackType::Kind::impact:
        return 0.16;
    case Feedback::FeedbackType::Kind::notification:
        return 0.22;
    }
    // Reached only by a kind value outside the listed cases.
    return 0.16;
}

void flash(Feedback::FeedbackType type) {
    kit::Window* window = kit::Application::shared().keyWindow();
    if (!window)
        return;
    auto view = kit::View::create(window->bounds());
    view->setBackgroundColor(kit::Color::white());
    view->setUserInteractionEnabled(false);
    // Applied without animation so the flash starts at full strength even if called inside an
    // animation block.
    kit::View::performWithoutAnimation([&] { view->setAlpha(flashAlpha(type)); });
    window->addSubview(view);
    // The window owns the view; the completion handler removes it only if it still exists.
    std::weak_ptr<kit::View> weak = view;
    kit::View::animate(
        flashDuration, 0, [&] { view->setAlpha(0); },
        [weak](bool) {
            if (auto shown = weak.lock())
                shown->removeFromSuperview();
        });
}

} // namespace

Feedback::FeedbackType Feedback::FeedbackType::selection() {
    return {Kind::selection, 0};
}

Feedback::FeedbackType Feedback::FeedbackType::impact(int value) {
    return {Kind::impact, value};
}

Feedback::FeedbackType Feedback::FeedbackType::notification(int value) {
    return {Kind::notification, value};
}

void Feedback::execution(FeedbackType type) {
    {
        auto& r = record();
        std::lock_guard lock(r.mutex);
        ++r.count;
        r.last = type;
    }
    // Off the main thread, the flash is queued with a copy of the type.
    if (kit::isMainThread())
        flash(type);
    else
        kit::DispatchQueue::main().async([type] { flash(type); });
}

std::uint64_t Feedback::executionCount() {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    return r.count;
}

std::optional<Feedback::FeedbackType> Feedback::lastExecution() {
    auto& r = record();
    std::lock_guard lock(r.mutex);
    return r.last;
}

} // namespace uilib
