#include "kit/image/BlendKernels.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace kit::blend {

namespace {

constexpr std::uint32_t alphaMask = 0xff000000u;

// x / 255 rounded to nearest, exact for every x up to 255 * 255 + 255.
constexpr std::uint32_t div255(std::uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

constexpr std::uint32_t byteAt(std::uint32_t pixel, int shift) {
    return (pixel >> shift) & 0xffu;
}

// Four pixels at a time. The vector types are the compiler's portable ones, so the same code
// becomes SSE2 on x86-64 and NEON on ARM.
using Pixels4 = std::uint32_t __attribute__((vector_size(16)));
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));

Pixels4 load(const std::uint32_t* p) {
    Pixels4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store(std::uint32_t* p, Pixels4 v) {
    std::memcpy(p, &v, sizeof v);
}

Pixels4 absoluteDifference(Pixels4 a, Pixels4 b) {
    const auto x = std::bit_cast<Bytes16>(a);
    const auto y = std::bit_cast<Bytes16>(b);
    const Bytes16 high = x > y ? x : y;
    const Bytes16 low = x > y ? y : x;
    return std::bit_cast<Pixels4>(Bytes16(high - low));
}

bool allOpaque(Pixels4 v) {
    return (v[0] & v[1] & v[2] & v[3] & alphaMask) == alphaMask;
}
bool allZero(Pixels4 v) {
    return (v[0] | v[1] | v[2] | v[3]) == 0;
}

// What a block of backdrop pixels is, as far as the fast path cares.
enum class Backdrop { transparent, opaque, mixed };

Backdrop classify(Pixels4 v) {
    if (allOpaque(v))
        return Backdrop::opaque;
    if (allZero(v))
        return Backdrop::transparent;
    return Backdrop::mixed;
}

std::uint32_t compositePixel(std::uint32_t b, std::span<const Layer> layers, std::size_t offset) {
    for (const Layer& layer : layers)
        b = blend(layer.mode, layer.pixels[offset] & layer.mask, b);
    return b;
}

// The four pixels from `offset` on, composited onto `b`. When every source pixel is opaque
// and the backdrop is all opaque or all transparent, the modes reduce to exact byte
// operations: normal gives the source, difference gives |cb - cs| per colour with alpha 1
// (or the source itself over a transparent backdrop). Otherwise the pixels take the general
// route one by one.
Pixels4 compositeBlock(Pixels4 b, Backdrop kind, std::span<const Layer> layers,
                       std::size_t offset) {
    if (kind != Backdrop::mixed) {
        Pixels4 result = b;
        Pixels4 alphas = Pixels4{} + alphaMask;
        bool opaque = kind == Backdrop::opaque;
        for (const Layer& layer : layers) {
            const Pixels4 s = load(layer.pixels + offset) & layer.mask;
            alphas &= s;
            if (layer.mode == BlendMode::difference && opaque)
                result = absoluteDifference(s, result) | alphaMask;
            else
                result = s;
            opaque = true;
        }
        if (allOpaque(alphas))
            return result;
    }
    Pixels4 result;
    for (std::size_t i = 0; i < 4; ++i)
        result[i] = compositePixel(b[i], layers, offset + i);
    return result;
}

} // namespace

std::uint32_t over(std::uint32_t s, std::uint32_t b) {
    const std::uint32_t inverse = 255 - (s >> 24);
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t c = byteAt(s, shift) + div255(byteAt(b, shift) * inverse);
        out |= std::min(c, 255u) << shift;
    }
    return out;
}

std::uint32_t difference(std::uint32_t s, std::uint32_t b) {
    const std::uint32_t as = s >> 24, ab = b >> 24;
    std::uint32_t out = div255(255 * as + 255 * ab - as * ab) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t cs = byteAt(s, shift), cb = byteAt(b, shift);
        const std::uint32_t sab = cs * ab, bas = cb * as;
        // 255 * (cs + cb) - 2 * min(cs * ab, cb * as), written without going negative.
        const std::uint32_t sum =
            (255 - as) * cb + (255 - ab) * cs + (sab > bas ? sab - bas : bas - sab);
        out |= div255(std::min(sum, 255u * 255u)) << shift;
    }
    return out;
}

std::uint32_t blend(BlendMode mode, std::uint32_t s, std::uint32_t b) {
    switch (mode) {
    case BlendMode::normal:
        return over(s, b);
    case BlendMode::difference:
        return difference(s, b);
    }
    return b;
}

void composite(std::uint32_t* out, std::size_t outStride, int width, int height,
               std::span<const Layer> layers, std::optional<std::uint32_t> backdrop) {
    if (width <= 0 || height <= 0)
        return;
    const std::size_t w = static_cast<std::size_t>(width);
    const Pixels4 constant = Pixels4{} + backdrop.value_or(0);
    const Backdrop constantKind = classify(constant);
    std::vector<Layer> rowLayers(layers.begin(), layers.end());
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = out + static_cast<std::size_t>(y) * outStride;
        for (std::size_t i = 0; i < rowLayers.size(); ++i)
            rowLayers[i].pixels = layers[i].pixels + static_cast<std::size_t>(y) * layers[i].stride;
        std::size_t x = 0;
        for (; x + 4 <= w; x += 4) {
            const Pixels4 b = backdrop ? constant : load(row + x);
            const Backdrop kind = backdrop ? constantKind : classify(b);
            store(row + x, compositeBlock(b, kind, rowLayers, x));
        }
        for (; x < w; ++x)
            row[x] = compositePixel(backdrop ? *backdrop : row[x], rowLayers, x);
    }
}

} // namespace kit::blend
