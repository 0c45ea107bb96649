#pragma once

#include "kit/core/Geometry.h"
#include "kit/core/Result.h"
#include "kit/image/PixelBuffer.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace kit {

// How stored pixels map onto the upright picture. The values are the EXIF orientation tags.
enum class Orientation : std::uint8_t {
    up = 1,            // as stored
    upMirrored = 2,    // mirrored left to right
    down = 3,          // rotated 180 degrees
    downMirrored = 4,  // mirrored top to bottom
    leftMirrored = 5,  // transposed
    right = 6,         // stored rotated 90 degrees counter-clockwise; shown turned clockwise
    rightMirrored = 7, // transversed
    left = 8,          // stored rotated 90 degrees clockwise; shown turned counter-clockwise
};

// True for the four orientations that swap width and height when shown.
[[nodiscard]] constexpr bool swapsAxes(Orientation o) {
    return o == Orientation::leftMirrored || o == Orientation::right ||
           o == Orientation::rightMirrored || o == Orientation::left;
}

// The orientation for an EXIF tag value; anything outside 1...8 reads as `up`.
[[nodiscard]] Orientation orientationFromExif(int tag);

// A picture: immutable pixels shared by every copy, plus a scale and an orientation.
// Copying is cheap (a reference count). Pixels are 32-bit premultiplied ARGB in native byte
// order, as in PixelBuffer. A default-made Image is empty: no pixels, size zero.
// Operations return new images and never change their input. Safe to share across threads.
class Image {
  public:
    Image() = default;
    explicit Image(PixelBuffer pixels, double scale = 1.0,
                   Orientation orientation = Orientation::up);

    [[nodiscard]] bool isEmpty() const { return !m_storage; }
    // Size of the stored bitmap, before orientation.
    [[nodiscard]] PixelSize pixelSize() const;
    [[nodiscard]] double scale() const { return m_scale; }
    [[nodiscard]] Orientation orientation() const { return m_orientation; }
    // Size in points: orientation applied (width and height swap for the rotated ones), then
    // divided by scale.
    [[nodiscard]] Size size() const;

    // The stored pixels, row after row (stride = width * 4 bytes). An image derived lazily
    // (a channel mask) computes its pixels on first access, once, from any thread.
    [[nodiscard]] const std::uint32_t* pixels() const;
    [[nodiscard]] std::uint32_t pixel(int x, int y) const;

    // Same pixels, other metadata.
    [[nodiscard]] Image withScale(double scale) const;
    [[nodiscard]] Image withOrientation(Orientation orientation) const;

    // A copy of the pixel rectangle (in stored pixels, orientation ignored), or none when the
    // rectangle, rounded to whole pixels and clipped to the bitmap, is empty. The result has
    // scale 1 and orientation up.
    [[nodiscard]] std::optional<Image> cropped(const Rect& pixelRect) const;

    // The picture with its orientation applied to the pixels: orientation up, same scale.
    // Costs nothing when the orientation is up already; fails only for lack of memory.
    [[nodiscard]] Result<Image> upright() const;

    // The picture as shown (orientation applied) resampled to `size` pixels with a good filter
    // (smooth when enlarging, averaging when reducing): orientation up, same scale. None for an
    // empty image or size, or a size over the pixel limits.
    [[nodiscard]] std::optional<Image> scaled(PixelSize size) const;

    // Colour channels to keep, named at the call: `keepingChannels({.red = true})`.
    struct Channels {
        bool red = false;
        bool green = false;
        bool blue = false;
    };
    // The same picture keeping only the colour channels asked for (the others read as zero;
    // alpha is kept). Costs nothing until pixels are read: drawing code can read the source
    // through `channelSource()` instead.
    [[nodiscard]] Image keepingChannels(Channels channels) const;

    // For an image made by `keepingChannels`: the undivided source pixels and the mask that
    // selects the kept bits of each pixel. None for an ordinary image.
    struct ChannelSource {
        const std::uint32_t* pixels;
        std::uint32_t mask;
    };
    [[nodiscard]] std::optional<ChannelSource> channelSource() const;

    // True when both images read the same pixel storage.
    [[nodiscard]] bool sharesPixelsWith(const Image& other) const {
        return m_storage && m_storage == other.m_storage;
    }

    // Equal when size, scale, orientation and every pixel agree.
    friend bool operator==(const Image& a, const Image& b);

  private:
    struct Storage;
    std::shared_ptr<const Storage> m_storage;
    double m_scale = 1.0;
    Orientation m_orientation = Orientation::up;
};

} // namespace kit
