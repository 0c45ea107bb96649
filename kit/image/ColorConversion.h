#pragma once

#include "kit/core/Result.h"
#include "kit/image/ColorProfile.h"
#include "kit/image/Image.h"
#include "kit/image/ImageCodec.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace kit {

// Converts rows of pixels from one colour space into another (LittleCMS, relative colorimetric:
// colours outside the target space are clipped to its edge). The transform is built once and
// then applied row by row, so a picture converts as it is decoded. A conversion is used by one
// thread at a time; copies share the transform.
class ColorConversion {
  public:
    enum class Pixels {
        argb32, // premultiplied ARGB32 in native byte order, as Image holds; alpha kept
        rgba16, // premultiplied red, green, blue, alpha of 16 bits, native byte order, as wide
                // rows hand them over; alpha kept
    };

    // None when `from` and `to` are the same space (ColorProfile's ==): there is nothing to do,
    // and a merge of passes alike in colour costs nothing more. An error when LittleCMS cannot
    // join the two.
    [[nodiscard]] static Result<std::optional<ColorConversion>>
    between(const ColorProfile& from, const ColorProfile& to, Pixels pixels);

    [[nodiscard]] Pixels pixels() const { return m_pixels; }

    // Converts a row in place: for argb32 pixels, and for rgba16 values (four a pixel).
    void convert(std::span<std::uint32_t> row) const;
    void convert(std::span<std::uint16_t> row) const;

    // A row handler that hands the rows it takes, converted (argb32), on to `next`. It keeps one
    // row of its own.
    [[nodiscard]] RowHandler converting(RowHandler next) const;
    // The same for wide rows (rgba16).
    [[nodiscard]] WideRowHandler convertingWide(WideRowHandler next) const;

    // The picture converted (argb32): same size, scale and orientation. Fails only for lack of
    // memory.
    [[nodiscard]] Result<Image> converted(const Image& image) const;

  private:
    struct Transform;
    ColorConversion(std::shared_ptr<const Transform> transform, Pixels pixels)
        : m_transform(std::move(transform)), m_pixels(pixels) {}
    std::shared_ptr<const Transform> m_transform;
    Pixels m_pixels;
};

} // namespace kit
