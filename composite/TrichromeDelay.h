#pragma once

#include "kit/core/Result.h"
#include "kit/video/VideoTranscoder.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

namespace prisel {

// The trichrome effect on a stream of frames: each frame keeps its blue, takes its green from
// the frame `delay` earlier and its red from the frame twice `delay` earlier, so that what
// stands still keeps its colour and what moves shows coloured copies. "Earlier" goes by the
// frames' times: the frame nearest to that moment is used, and where the stream has not run
// that long yet, its first frame.
//
// Only the red and green planes of the frames still needed are kept, two bytes a pixel for
// each frame of twice the delay, and their buffers are reused as frames go out of reach. Not
// thread-safe: one stream, one thread.
class TrichromeDelay {
  public:
    // `maximumHeldBytes` bounds what the kept planes may take; a stream that would need more
    // (a long delay at a large size or a high rate) fails with a message that says so.
    explicit TrichromeDelay(std::chrono::nanoseconds delay,
                            std::size_t maximumHeldBytes = std::size_t{2} << 30);

    // Rewrites the red and green planes of `frame`. Frames come in presentation order; a frame
    // of another size starts the stream afresh.
    [[nodiscard]] kit::Result<void> apply(kit::RgbPlanes& frame);

    // The frames whose planes are kept, and the bytes those planes take.
    [[nodiscard]] std::size_t heldFrames() const { return m_held.size(); }
    [[nodiscard]] std::size_t heldBytes() const;

  private:
    struct Kept {
        std::chrono::nanoseconds time{};
        std::vector<std::uint8_t> red;
        std::vector<std::uint8_t> green;
    };
    [[nodiscard]] const Kept& nearest(std::chrono::nanoseconds target) const;

    std::chrono::nanoseconds m_delay;
    std::size_t m_maximumHeldBytes;
    int m_width = 0;
    int m_height = 0;
    std::deque<Kept> m_held;   // oldest first
    std::vector<Kept> m_spare; // buffers of frames gone out of reach, for the next ones
};

} // namespace prisel
