#pragma once

#include "kit/image/Image.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace camlib {

class CaptureRequest;

// Which frame completes a capture.
enum class WantedFrame {
    next,            // the next whole frame
    newest,          // the newest frame already there, when it is recent enough
    afterTorchWarmUp // the next frame once the torch has burned long enough
};

struct PendingCapture {
    std::shared_ptr<CaptureRequest> request;
    std::chrono::steady_clock::time_point deadline;
    WantedFrame frame = WantedFrame::next;
};

// The captures a camera source holds until a frame comes or their deadline passes, in the order
// they came. It has no lock of its own: the owner guards it with the lock of the rest of its
// state, takes captures out under that lock and completes them (completeAll) after letting go
// of it, so that no completion runs inside the owner's lock.
class PendingCaptures {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    void add(PendingCapture capture) { m_captures.push_back(std::move(capture)); }
    // Returns captures taken for a frame that turned out unusable, ahead of those added since:
    // they wait for the next frame, by their own deadlines.
    void putBack(std::vector<PendingCapture> taken);

    [[nodiscard]] bool isEmpty() const { return m_captures.empty(); }
    [[nodiscard]] std::span<const PendingCapture> captures() const { return m_captures; }
    // The earliest deadline of those waiting, or none when none waits.
    [[nodiscard]] std::optional<TimePoint> nextDeadline() const;

    // Takes the captures whose deadline is `now` or earlier, in the order they came.
    [[nodiscard]] std::vector<PendingCapture> takeExpired(TimePoint now);
    // Takes the captures `wanted` accepts, in the order they came; the others keep theirs.
    [[nodiscard]] std::vector<PendingCapture>
    takeIf(const std::function<bool(const PendingCapture&)>& wanted);
    [[nodiscard]] std::vector<PendingCapture> takeAll();

  private:
    std::vector<PendingCapture> m_captures;
};

// Completes every capture taken with `frame`: none for those whose time ran out or whose run
// ended. Called outside the owner's lock.
void completeAll(std::vector<PendingCapture> taken,
                 const std::optional<kit::Image>& frame = std::nullopt);

} // namespace camlib
