/*
 * Two filters over a kit::Image, and both hand an empty input straight back. colorChannel only
 * validates its three factors and leaves the work to the image's own keepingChannels.
 * imageWithTint builds a new pixel buffer in which each pixel is the opaque premultiplied tint
 * scaled by a coverage: the source pixel's alpha times the tint's alpha.
 */
#include "ui-library/ImageFilters.h"

#include "kit/core/Fatal.h"

#include <algorithm>
#include <cmath>

namespace uilib {

std::optional<kit::Image> colorChannel(const kit::Image& image, int red, int green, int blue) {
    // Only 0 and 1 are accepted: red = 2 gives nullopt rather than counting as on.
    auto isFactor = [](int f) { return f == 0 || f == 1; };
    if (image.isEmpty() || !isFactor(red) || !isFactor(green) || !isFactor(blue))
        return std::nullopt;
    return image.keepingChannels({.red = red == 1, .green = green == 1, .blue = blue == 1});
}

kit::Image imageWithTint(const kit::Image& image, kit::Color tint) {
    if (image.isEmpty())
        return image;
    // Leaving the buffer uninitialized is fine because the loop writes every one of its pixels.
    auto out = kit::PixelBuffer::allocate(image.pixelSize(), kit::PixelBuffer::Fill::uninitialized);
    if (!out)
        kit::fatal("Out of memory for a tinted image");
    // Premultiplied tint at full alpha, scaled per pixel by that pixel's coverage.
    const kit::Color opaque = tint.withAlpha(1);
    const std::uint32_t full = opaque.premultipliedArgb();
    // The clamp keeps coverage within 0 to 1, so no channel can round past 255 or below 0.
    const double tintAlpha = std::clamp(tint.alpha, 0.0, 1.0);
    const std::uint32_t* in = image.pixels();
    std::uint32_t* dst = out->data();
    const std::size_t n = out->pixelCount();
    for (std::size_t i = 0; i < n; ++i) {
        // Example: source alpha 128 and tint alpha 0.5 give coverage 0.251, so a tint channel of
        // 200 becomes 50 and the alpha becomes 64.
        const double coverage = static_cast<double>(in[i] >> 24) / 255.0 * tintAlpha;
        std::uint32_t px = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const double channel =
                shift == 24 ? 255.0 : static_cast<double>((full >> shift) & 0xff);
            px |= static_cast<std::uint32_t>(std::lround(channel * coverage)) << shift;
        }
        dst[i] = px;
    }
    return kit::Image(std::move(*out), image.scale(), image.orientation());
}

} // namespace uilib
