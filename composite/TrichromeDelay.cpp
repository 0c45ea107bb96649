/*
 * Implements the trichrome delay. `apply` copies each frame's red and green planes into a kept
 * buffer and appends it to the time-ordered queue. It then looks up the kept frames nearest to one
 * and two delays back and copies their planes into the frame. Finally it drops frames that can no
 * longer be chosen, keeping up to two of their buffers for reuse.
 */
#include "composite/TrichromeDelay.h"

#include "kit/io/Translation.h"

#include <cstring>
#include <string>

namespace prisel {

namespace {

// Kept planes are packed, `width` bytes a row; the frame's planes may have wider strides. These
// two helpers copy between the two layouts row by row.
void copyPlaneOut(const std::uint8_t* from, int width, int height, std::uint8_t* to, int stride) {
    const auto rowBytes = static_cast<std::size_t>(width);
    for (int y = 0; y < height; ++y)
        std::memcpy(to + static_cast<std::ptrdiff_t>(y) * stride, from + y * rowBytes, rowBytes);
}

void copyPlaneIn(const std::uint8_t* from, int stride, int width, int height, std::uint8_t* to) {
    const auto rowBytes = static_cast<std::size_t>(width);
    for (int y = 0; y < height; ++y)
        std::memcpy(to + y * rowBytes, from + static_cast<std::ptrdiff_t>(y) * stride, rowBytes);
}

} // namespace

TrichromeDelay::TrichromeDelay(std::chrono::nanoseconds delay, std::size_t maximumHeldBytes)
    : m_delay(delay), m_maximumHeldBytes(maximumHeldBytes) {}

std::size_t TrichromeDelay::heldBytes() const {
    std::size_t bytes = 0;
    for (const Kept& kept : m_held)
        bytes += kept.red.size() + kept.green.size();
    return bytes;
}

// Needs at least one kept frame, which `apply` guarantees by pushing before it looks. With times
// 0, 40 and 80 and a target of 50, the walk stops at 40; 80 − 50 = 30 is not less than 10, so 40
// is chosen. A tie goes to the earlier frame.
const TrichromeDelay::Kept& TrichromeDelay::nearest(std::chrono::nanoseconds target) const {
    // The frames are in time order: the nearest is the last one at or before the target, or
    // the one after it when that is nearer. Before the first frame, the first frame.
    std::size_t at = 0;
    while (at + 1 < m_held.size() && m_held[at + 1].time <= target)
        ++at;
    if (at + 1 < m_held.size() && m_held[at].time <= target &&
        m_held[at + 1].time - target < target - m_held[at].time)
        ++at;
    return m_held[at];
}

kit::Result<void> TrichromeDelay::apply(kit::RgbPlanes& frame) {
    // Buffers of the old size cannot serve the new one, so every kept and spare frame goes.
    if (frame.width != m_width || frame.height != m_height) {
        m_held.clear();
        m_spare.clear();
        m_width = frame.width;
        m_height = frame.height;
    }
    const std::size_t planeBytes =
        static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
    // The check counts the frame about to be kept, two planes of it. At 1920×1080 with the default
    // 2 GiB bound, this allows at most 517 kept frames.
    if ((m_held.size() + 1) * 2 * planeBytes > m_maximumHeldBytes)
        return kit::Error{kit::substitute(
            kit::tr("the delay needs more than {megabytes} MB to hold its frames at this size "
                    "and rate; choose a shorter delay"),
            {{"megabytes", std::to_string(m_maximumHeldBytes >> 20)}})};

    Kept kept;
    if (!m_spare.empty()) {
        kept = std::move(m_spare.back());
        m_spare.pop_back();
    }
    kept.time = frame.time;
    kept.red.resize(planeBytes);
    kept.green.resize(planeBytes);
    copyPlaneIn(frame.planes[0], frame.strides[0], frame.width, frame.height, kept.red.data());
    copyPlaneIn(frame.planes[1], frame.strides[1], frame.width, frame.height, kept.green.data());
    m_held.push_back(std::move(kept));

    // Either lookup may return the frame just pushed, whose planes already hold this frame's own
    // data; the copy is then skipped.
    const Kept& red = nearest(frame.time - 2 * m_delay);
    const Kept& green = nearest(frame.time - m_delay);
    if (&red != &m_held.back())
        copyPlaneOut(red.red.data(), frame.width, frame.height, frame.planes[0], frame.strides[0]);
    if (&green != &m_held.back())
        copyPlaneOut(green.green.data(), frame.width, frame.height, frame.planes[1],
                     frame.strides[1]);

    // Later frames look no earlier than this one's red did: a frame followed by one at or
    // before that moment can never be the nearest again.
    const auto reach = frame.time - 2 * m_delay;
    // The first frame stays, so `nearest` always has one to return.
    while (m_held.size() > 1 && m_held[1].time <= reach) {
        if (m_spare.size() < 2)
            m_spare.push_back(std::move(m_held.front()));
        m_held.pop_front();
    }
    return {};
}

} // namespace prisel
