#include "camera-library/CaptureRequest.h"

#include "kit/dispatch/DispatchQueue.h"

namespace camlib {

CaptureRequest::~CaptureRequest() {
    complete(std::nullopt);
}

bool CaptureRequest::complete(std::optional<kit::Image> frame) {
    if (m_completed.exchange(true))
        return false;
    // Only the one thread that won the exchange ever touches m_completion.
    Completion completion = std::move(m_completion);
    if (completion)
        kit::DispatchQueue::main().async(
            [completion = std::move(completion), frame = std::move(frame)]() mutable {
                completion(std::move(frame));
            });
    return true;
}

} // namespace camlib
