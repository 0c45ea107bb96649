/*
 * Keeps captures waiting for a frame in arrival order. It lets the capture loop find the earliest
 * deadline, pull out expired or chosen captures, put them back, and complete a batch with one
 * frame.
 */
#include "camera-library/PendingCaptures.h"

#include "camera-library/CaptureRequest.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace camlib {

// Returned captures go in front of those still held, so a batch that was taken out comes first
// again.
void PendingCaptures::putBack(std::vector<PendingCapture> taken) {
    m_captures.insert(m_captures.begin(), std::make_move_iterator(taken.begin()),
                      std::make_move_iterator(taken.end()));
}

// A linear scan, since captures are kept in arrival order, not deadline order; none when nothing
// waits.
std::optional<PendingCaptures::TimePoint> PendingCaptures::nextDeadline() const {
    const auto earliest = std::min_element(
        m_captures.begin(), m_captures.end(),
        [](const PendingCapture& a, const PendingCapture& b) { return a.deadline < b.deadline; });
    if (earliest == m_captures.end())
        return std::nullopt;
    return earliest->deadline;
}

// A deadline equal to `now` already counts as expired.
std::vector<PendingCapture> PendingCaptures::takeExpired(TimePoint now) {
    return takeIf([now](const PendingCapture& capture) { return capture.deadline <= now; });
}

std::vector<PendingCapture>
PendingCaptures::takeIf(const std::function<bool(const PendingCapture&)>& wanted) {
    // Stable, so that captures complete and keep waiting in the order they came.
    const auto taken = std::stable_partition(
        m_captures.begin(), m_captures.end(),
        [&wanted](const PendingCapture& capture) { return !wanted(capture); });
    std::vector<PendingCapture> out(std::make_move_iterator(taken),
                                    std::make_move_iterator(m_captures.end()));
    m_captures.erase(taken, m_captures.end());
    return out;
}

std::vector<PendingCapture> PendingCaptures::takeAll() {
    // Leaves the queue empty and hands every capture to the caller.
    return std::exchange(m_captures, {});
}

// Each request gets its own copy of the frame; a request that was already completed ignores it.
void completeAll(std::vector<PendingCapture> taken, const std::optional<kit::Image>& frame) {
    for (PendingCapture& capture : taken)
        capture.request->complete(frame);
}

} // namespace camlib
