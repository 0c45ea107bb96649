/*
 * Walks the marker segments of a JPEG held in memory. An offset starts just past the
 * start-of-image marker and moves forward one segment at a time. Once the walk has ended, the over
 * flag makes every later call return none.
 */
#include "kit/image/JpegSegments.h"

namespace kit::jpeg {

SegmentWalker::SegmentWalker(std::span<const std::uint8_t> data)
    : m_data(data), m_over(data.size() < 2 || data[0] != 0xff || data[1] != 0xd8) {}

std::optional<Segment> SegmentWalker::next() {
    while (!m_over && m_at + 2 <= m_data.size()) {
        if (m_data[m_at] != 0xff)
            break;
        const std::uint8_t marker = m_data[m_at + 1];
        if (marker == 0xff) { // fill byte
            ++m_at;
            continue;
        }
        if (marker == 0xda || marker == 0xd9) // the image data or its end
            break;
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) { // no length follows
            m_at += 2;
            continue;
        }
        if (m_at + 4 > m_data.size())
            break;
        // The big-endian length counts its own two bytes: for example, 00 10 gives 16, so 14
        // payload bytes follow from m_at + 4.
        const std::size_t length = std::size_t{m_data[m_at + 2]} << 8 | m_data[m_at + 3];
        // A length under 2 could not even hold itself, so it is treated as malformed and ends the
        // walk.
        if (length < 2)
            break;
        const std::size_t start = m_at + 4;
        const std::size_t available = m_data.size() - start;
        const std::size_t wanted = length - 2;
        const bool complete = wanted <= available;
        const Segment segment{marker, m_data.subspan(start, complete ? wanted : available),
                              complete};
        // A segment cut short by the end of the data is still returned with what is there, and no
        // segment follows it.
        if (complete)
            m_at = start + wanted;
        else
            m_over = true;
        return segment;
    }
    m_over = true;
    return std::nullopt;
}

} // namespace kit::jpeg
