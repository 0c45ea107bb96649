#pragma once

#include "kit/core/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace camlib {

// How a camera lays out the pixels of a frame in memory, named by byte order: `rgbx` is red,
// green, blue and one unused byte per pixel. YUV layouts are BT.601 with limited range, as
// cameras send them: `yuy2` (and `uyvy`, `yvyu`) packs two pixels in four bytes; `nv12` (and
// `nv21`) has a luma plane and one half-size plane of interleaved chroma; `i420` (and `yv12`)
// has a luma plane and two half-size chroma planes, U first (V first for `yv12`). `mjpeg`
// frames are JPEG pictures.
enum class PixelLayout {
    rgb,
    bgr,
    rgbx,
    bgrx,
    xrgb,
    xbgr,
    yuy2,
    uyvy,
    yvyu,
    nv12,
    nv21,
    i420,
    yv12,
    mjpeg
};

// One plane of a frame: its bytes and the distance between the starts of two rows.
struct FramePlane {
    std::span<const std::uint8_t> data;
    std::size_t stride = 0;
};

[[nodiscard]] std::string_view layoutName(PixelLayout layout);

// The planes a layout has (1 for packed layouts and MJPEG).
[[nodiscard]] int planeCount(PixelLayout layout);

// The shortest row of the first plane for `width` pixels (0 for MJPEG).
[[nodiscard]] std::size_t minimumStride(PixelLayout layout, int width);

// The planes of a frame stored in one buffer, one plane after the other, the first with
// `stride` (0: the shortest), chroma planes with half of it. None when the buffer is too short.
[[nodiscard]] std::optional<std::vector<FramePlane>>
planesInOneBuffer(PixelLayout layout, kit::PixelSize size, std::span<const std::uint8_t> data,
                  std::size_t stride);

// Converts a frame to packed RGB24 in `rgb` (size.width * size.height * 3 bytes). False, with
// `rgb` in an unspecified state, when a plane is too short for the size, the planes are too
// few, or an MJPEG picture is damaged or of another size. Any thread.
[[nodiscard]] bool convertToRgb24(PixelLayout layout, kit::PixelSize size,
                                  std::span<const FramePlane> planes, std::span<std::uint8_t> rgb);

// Converts rows of a frame, or a run of their columns, to RGB24 exactly as convertToRgb24
// does: resampling for a preview then converts only what it reads. Not for MJPEG. Holds
// spans of the planes, which must outlive it. Any thread.
class RowConverter {
  public:
    // None for MJPEG, or when a plane is too short for the size or the planes are too few.
    [[nodiscard]] static std::optional<RowConverter> create(PixelLayout layout, kit::PixelSize size,
                                                            std::span<const FramePlane> planes);

    // Columns [first, first + count) of row `y` (all inside the frame) into `out`, 3 bytes
    // a pixel.
    void convert(int y, int first, int count, std::uint8_t* out) const;

  private:
    RowConverter() = default;
    PixelLayout m_layout = PixelLayout::rgb;
    std::vector<FramePlane> m_planes;
};

} // namespace camlib
