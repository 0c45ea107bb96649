#pragma once

#include "kit/image/Image.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace camlib {

// One capture's completion, kept so that it runs exactly once, on the main thread, on a later
// turn of the main queue: the first `complete` posts it, later ones do nothing, and a request
// dropped without being completed completes with none. Shared between the main thread and a
// capture thread; `complete` may be called from any thread.
class CaptureRequest {
  public:
    using Completion = std::function<void(std::optional<kit::Image>)>;

    explicit CaptureRequest(Completion completion) : m_completion(std::move(completion)) {}
    ~CaptureRequest();
    CaptureRequest(const CaptureRequest&) = delete;
    CaptureRequest& operator=(const CaptureRequest&) = delete;

    // Posts the completion with `frame`; true for the call that did so.
    bool complete(std::optional<kit::Image> frame);
    [[nodiscard]] bool isCompleted() const { return m_completed.load(); }

  private:
    Completion m_completion;
    std::atomic<bool> m_completed{false};
};

} // namespace camlib
