#pragma once

#include "kit/core/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kit {

// Decoders and buffers refuse anything larger than this before allocating.
inline constexpr int maxImageSide = 65500;
inline constexpr long long maxImagePixels = 1LL << 28;

[[nodiscard]] inline bool isWithinPixelLimits(PixelSize size) {
    return size.width > 0 && size.height > 0 && size.width <= maxImageSide &&
           size.height <= maxImageSide && size.area() <= maxImagePixels;
}

// "not enough memory for W x H pixels": the reason given when pixels cannot be had.
[[nodiscard]] std::string notEnoughMemoryFor(PixelSize size);

// A mutable block of pixels owned by one holder. Pixels are 32-bit premultiplied ARGB in
// native byte order (alpha in the high byte; Cairo's ARGB32), rows tightly packed.
// Large buffers are aligned for transparent huge pages, which makes their first touch cheap.
class PixelBuffer {
  public:
    enum class Fill { uninitialized, transparent };

    PixelBuffer() = default;
    // None when the size is empty, over the pixel limits, or memory is exhausted.
    [[nodiscard]] static std::optional<PixelBuffer> allocate(PixelSize size,
                                                             Fill fill = Fill::transparent);

    [[nodiscard]] bool isEmpty() const { return !m_data; }
    [[nodiscard]] PixelSize size() const { return m_size; }
    [[nodiscard]] int width() const { return m_size.width; }
    [[nodiscard]] int height() const { return m_size.height; }
    [[nodiscard]] std::size_t strideBytes() const {
        return static_cast<std::size_t>(m_size.width) * 4;
    }
    [[nodiscard]] std::size_t pixelCount() const { return static_cast<std::size_t>(m_size.area()); }

    [[nodiscard]] std::uint32_t* data() { return m_data.get(); }
    [[nodiscard]] const std::uint32_t* data() const { return m_data.get(); }
    [[nodiscard]] std::uint32_t* row(int y) {
        return data() + static_cast<std::size_t>(y) * m_size.width;
    }
    [[nodiscard]] const std::uint32_t* row(int y) const {
        return data() + static_cast<std::size_t>(y) * m_size.width;
    }

  private:
    struct Free {
        void operator()(std::uint32_t* p) const;
    };
    std::unique_ptr<std::uint32_t[], Free> m_data;
    PixelSize m_size;
};

} // namespace kit
