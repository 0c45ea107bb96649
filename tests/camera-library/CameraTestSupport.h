#pragma once

#include "camera-library/Camera.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/Image.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace testsupport {

// What one capture's completion saw: how often it ran, on which thread, and with what.
struct CaptureRecord {
    int calls = 0;
    bool onMainThread = true;
    std::optional<kit::Image> frame;

    [[nodiscard]] camlib::Camera::CaptureCompletion completion() {
        return [this](std::optional<kit::Image> delivered) {
            ++calls;
            onMainThread = onMainThread && kit::isMainThread();
            frame = std::move(delivered);
        };
    }
};

// Runs the main queue until `done` holds; false only if that takes longer than a hang would.
inline bool waitFor(const std::function<bool()>& done) {
    return kit::DispatchQueue::main().runUntil(done, std::chrono::seconds(30));
}

// Waits for the completion, then drains the main queue twice more so that a second call
// would have shown.
inline bool waitForCompletion(const CaptureRecord& record) {
    const bool completed = waitFor([&] { return record.calls > 0; });
    kit::DispatchQueue::main().drain();
    kit::DispatchQueue::main().drain();
    return completed;
}

inline double luminance(std::uint32_t p) {
    return 0.3 * ((p >> 16) & 0xff) + 0.59 * ((p >> 8) & 0xff) + 0.11 * (p & 0xff);
}

// The mean of |a - b| over every colour channel of two images of one size.
inline double meanDifference(const kit::Image& a, const kit::Image& b) {
    const kit::PixelSize size = a.pixelSize();
    double sum = 0;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const std::uint32_t p = a.pixel(x, y), q = b.pixel(x, y);
            for (int shift : {0, 8, 16}) {
                const int u = static_cast<int>((p >> shift) & 0xff);
                const int v = static_cast<int>((q >> shift) & 0xff);
                sum += u > v ? u - v : v - u;
            }
        }
    return sum / (3.0 * static_cast<double>(size.area()));
}

} // namespace testsupport
