#pragma once

#include "kit/core/Result.h"
#include "kit/image/Image.h"
#include "kit/image/ImageCodec.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The format-specific halves of decodeImage. Private to kit/image.
namespace kit::decoders {

[[nodiscard]] Result<Image> decodeJpeg(std::span<const std::uint8_t> data, std::string_view name,
                                       const DecodeOptions& options);
[[nodiscard]] Result<Image> decodePng(std::span<const std::uint8_t> data, std::string_view name);

// "<name>: <reason>", the form of every decoding error.
[[nodiscard]] Error failure(std::string_view name, std::string_view reason);

// The reason given for a declared size over the pixel limits.
[[nodiscard]] std::string oversizeReason(unsigned long long width, unsigned long long height);

// Rounded c * a / 255 for bytes c and a, exact for every pair.
[[nodiscard]] constexpr std::uint32_t multiplyByAlpha(std::uint32_t c, std::uint32_t a) {
    const std::uint32_t t = c * a + 128;
    return (t + (t >> 8)) >> 8;
}

} // namespace kit::decoders
