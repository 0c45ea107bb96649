/*
 * Builds the trichrome merge out of one composite call. mergeFrames checks that the three frame
 * sizes agree and allocates the output. It then sends bands of rows through merge, which lays the
 * cyan pass normally and the other two with the difference mode, each masked to alpha and its own
 * colour. mergeRows feeds the same merge from raw row pointers with unrestricted masks. The two
 * channel helpers build opaque pixels or 16-bit RGB triples directly, with no blending.
 */
#include "composite/MergeKernel.h"

#include "kit/dispatch/ConcurrentPerform.h"
#include "kit/image/BlendKernels.h"
#include "kit/image/PixelBuffer.h"

#include <algorithm>
#include <array>
#include <string>

namespace prisel {

namespace {

constexpr std::uint32_t alphaBits = 0xff000000u;
constexpr std::uint32_t redBits = 0x00ff0000u, greenBits = 0x0000ff00u, blueBits = 0x000000ffu;

// Below this many pixels a merge runs on the calling thread alone.
constexpr long long bandedThreshold = 1LL << 20;
// A 4000-row frame makes (4000 + 63) / 64 = 63 bands; the last covers 4000 - 62 * 64 = 32 rows.
constexpr int rowsPerBand = 64;

// A frame's pixels as the kernel reads them: a channel-filtered image by its source and mask.
struct Source {
    const std::uint32_t* pixels;
    // The bits the blend may read from each pixel; all ones for an unfiltered image.
    std::uint32_t mask;
};

Source sourceOf(const kit::Image& image) {
    if (const auto channels = image.channelSource())
        return {channels->pixels, channels->mask};
    // An unfiltered image lets every channel through.
    return {image.pixels(), 0xffffffffu};
}

std::string sizeText(kit::PixelSize size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height) + " pixels";
}

// The one composite pass of the merge.
void merge(const std::array<Source, 3>& sources, std::size_t stride, int width, int height,
           std::uint32_t* out, std::size_t outStride) {
    // Each layer's mask is the source's mask ANDed with alpha plus that pass's colour, so a bit
    // that either leaves out is not read.
    const std::array<kit::blend::Layer, 3> layers{
        kit::blend::Layer{sources[0].pixels, stride, sources[0].mask & (alphaBits | redBits),
                          kit::BlendMode::normal},
        kit::blend::Layer{sources[1].pixels, stride, sources[1].mask & (alphaBits | greenBits),
                          kit::BlendMode::difference},
        kit::blend::Layer{sources[2].pixels, stride, sources[2].mask & (alphaBits | blueBits),
                          kit::BlendMode::difference}};
    // The backdrop starts as 0, that is transparent, so the cyan layer alone sets the red.
    kit::blend::composite(out, outStride, width, height, layers, 0u);
}

} // namespace

void mergeRows(const MergeRows& passes, int width, int height, std::uint32_t* out,
               std::size_t outStride) {
    constexpr std::uint32_t all = 0xffffffffu;
    merge({Source{passes.cyan, all}, Source{passes.magenta, all}, Source{passes.yellow, all}},
          passes.stride, width, height, out, outStride);
}

void mergeOpaqueChannels(const std::uint8_t* red, const std::uint8_t* green,
                         const std::uint8_t* blue, int width, std::uint32_t* out) {
    // Alpha is forced to 0xff, so the raw channels already are premultiplied values.
    for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x)
        out[x] = alphaBits | std::uint32_t{red[x]} << 16 | std::uint32_t{green[x]} << 8 | blue[x];
}

void interleaveChannels(const std::uint16_t* red, const std::uint16_t* green,
                        const std::uint16_t* blue, int width, std::uint16_t* out) {
    // out moves three samples per pixel, leaving red, green, blue triples in that order.
    for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x, out += 3) {
        out[0] = red[x];
        out[1] = green[x];
        out[2] = blue[x];
    }
}

kit::Result<kit::Image> mergeFrames(const kit::Image& cyan, const kit::Image& magenta,
                                    const kit::Image& yellow) {
    const kit::PixelSize size = cyan.pixelSize();
    if (magenta.pixelSize() != size || yellow.pixelSize() != size)
        return kit::Error{"the frames to merge differ in size"};
    // Uninitialized suffices: the bands cover every row, each row exactly once.
    auto buffer = kit::PixelBuffer::allocate(size, kit::PixelBuffer::Fill::uninitialized);
    if (!buffer)
        return kit::Error{"not enough memory for a merged picture of " + sizeText(size)};
    const std::array<Source, 3> sources{sourceOf(cyan), sourceOf(magenta), sourceOf(yellow)};
    const auto width = static_cast<std::size_t>(size.width);
    std::uint32_t* out = buffer->data();
    const auto mergeBand = [&](int y0, int rows) {
        // The sources are read with the output's width as their row stride, so one offset moves
        // every pointer to row y0.
        const std::size_t offset = static_cast<std::size_t>(y0) * width;
        std::array<Source, 3> band = sources;
        for (auto& source : band)
            source.pixels += offset;
        merge(band, width, size.width, rows, out + offset, width);
    };
    // Below 1,048,576 pixels, e.g. 1000 x 1000, a single call merges every row.
    if (size.area() < bandedThreshold) {
        mergeBand(0, size.height);
    } else {
        const int bands = (size.height + rowsPerBand - 1) / rowsPerBand;
        kit::concurrentPerform(static_cast<std::size_t>(bands), [&](std::size_t band) {
            const int y0 = static_cast<int>(band) * rowsPerBand;
            // The last band takes only the rows that remain.
            mergeBand(y0, std::min(rowsPerBand, size.height - y0));
        });
    }
    // The buffer's pixels move into the returned image.
    return kit::Image(std::move(*buffer));
}

} // namespace prisel
