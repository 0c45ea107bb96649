#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// A walk over the marker segments at the head of a JPEG. Private to kit/image.
namespace kit::jpeg {

struct Segment {
    std::uint8_t marker;
    // The segment's bytes after its length field, cut at the end of the data walked (a walk
    // over only the first bytes of a file may end inside a segment).
    std::span<const std::uint8_t> payload;
    // Whether the whole payload lies within the data.
    bool complete;
};

// Walks the segments between the start-of-image marker and the first scan (or the end of the
// image), in order, never reading outside the data. Fill bytes and markers that stand alone are
// passed over. The walk ends at the first scan, at the end of the image, at malformed data and
// after a segment that runs past the data.
class SegmentWalker {
  public:
    // `data` starts with the start-of-image marker; anything else is walked as empty.
    explicit SegmentWalker(std::span<const std::uint8_t> data);

    // The next segment, or none when the walk is over.
    [[nodiscard]] std::optional<Segment> next();

  private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_at = 2;
    bool m_over = false;
};

} // namespace kit::jpeg
