#include "kit/image/BlendKernels.h"

#include <algorithm>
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

// Four pixels in one vector of the compiler's portable kind, so that the same code becomes
// SSE2 on x86-64 and NEON on ARM. The fast path works on blocks of four such vectors.
using Pixels4 = std::uint32_t __attribute__((vector_size(16)));
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t vectorsPerBlock = 4;
constexpr std::size_t blockPixels = 4 * vectorsPerBlock;

Pixels4 load(const std::uint32_t* p) {
    Pixels4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store(std::uint32_t* p, Pixels4 v) {
    std::memcpy(p, &v, sizeof v);
}

// Per byte |a - b|.
Pixels4 absoluteDifference(Pixels4 a, Pixels4 b) {
    Bytes16 x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    const Bytes16 d = (x > y ? x : y) - (x > y ? y : x);
    Pixels4 out;
    std::memcpy(&out, &d, sizeof out);
    return out;
}

bool allOpaque(Pixels4 v) {
    std::uint64_t halves[2];
    std::memcpy(halves, &v, sizeof halves);
    constexpr std::uint64_t alphas = 0xff000000ff000000u;
    return (halves[0] & halves[1] & alphas) == alphas;
}

std::uint32_t compositePixel(std::uint32_t b, std::span<const Layer> layers, std::size_t offset) {
    for (const Layer& layer : layers)
        b = blend(layer.mode, layer.pixels[offset] & layer.mask, b);
    return b;
}

// A layer as the fast path uses it: the row being read, the mask in every lane, and whether
// the step is a byte-wise difference (else the source replaces what is there).
struct FastLayer {
    const std::uint32_t* row;
    Pixels4 mask;
    bool difference;
};

// One row. Where every source pixel of a block is opaque, the modes reduce to exact byte
// operations on a backdrop that is all transparent or all opaque: normal gives the source;
// difference gives |cb - cs| per colour with alpha 1 over an opaque backdrop, and the source
// itself over a transparent one. Blocks with any other pixel, and the row's tail, take the
// general per-pixel route. `Count` is the number of layers when known at compile time, so
// that the common cases unroll; 0 reads it from `fast.size()`.
template <std::size_t Count>
void compositeRow(std::uint32_t* out, std::size_t width, std::span<const FastLayer> fast,
                  std::span<const Layer> layers, std::uint32_t backdrop) {
    const std::size_t count = Count != 0 ? Count : fast.size();
    std::size_t x = 0;
    for (; x + blockPixels <= width; x += blockPixels) {
        Pixels4 result[vectorsPerBlock];
        Pixels4 alphas = Pixels4{} + alphaMask;
        for (std::size_t v = 0; v < vectorsPerBlock; ++v)
            result[v] = Pixels4{} + backdrop;
        for (std::size_t i = 0; i < count; ++i) {
            const FastLayer& layer = fast[i];
            for (std::size_t v = 0; v < vectorsPerBlock; ++v) {
                const Pixels4 s = load(layer.row + x + 4 * v) & layer.mask;
                alphas &= s;
                result[v] = layer.difference ? absoluteDifference(s, result[v]) | alphaMask : s;
            }
        }
        if (allOpaque(alphas)) {
            for (std::size_t v = 0; v < vectorsPerBlock; ++v)
                store(out + x + 4 * v, result[v]);
        } else {
            for (std::size_t i = x; i < x + blockPixels; ++i)
                out[i] = compositePixel(backdrop, layers, i);
        }
    }
    for (; x < width; ++x)
        out[x] = compositePixel(backdrop, layers, x);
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
    // A backdrop read from `out` is one more layer, drawn normally onto transparent pixels,
    // which leaves it unchanged; then every row starts from a constant.
    std::vector<Layer> all;
    all.reserve(layers.size() + 1);
    if (!backdrop)
        all.push_back({out, outStride, 0xffffffffu, BlendMode::normal});
    all.insert(all.end(), layers.begin(), layers.end());
    const std::uint32_t start = backdrop.value_or(0);
    // The fast path needs a backdrop that is all transparent or all opaque.
    const bool fastPath = start == 0 || (start & alphaMask) == alphaMask;

    std::vector<Layer> rowLayers = all;
    std::vector<FastLayer> fast(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The first step onto a transparent backdrop gives the source in either mode.
        const bool onOpaque = i > 0 || start != 0;
        fast[i].mask = Pixels4{} + all[i].mask;
        fast[i].difference = all[i].mode == BlendMode::difference && onOpaque;
    }
    const std::size_t w = static_cast<std::size_t>(width);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            rowLayers[i].pixels = all[i].pixels + y * all[i].stride;
            fast[i].row = rowLayers[i].pixels;
        }
        std::uint32_t* row = out + y * outStride;
        if (!fastPath) {
            for (std::size_t x = 0; x < w; ++x)
                row[x] = compositePixel(start, rowLayers, x);
            continue;
        }
        switch (fast.size()) {
        case 1:
            compositeRow<1>(row, w, fast, rowLayers, start);
            break;
        case 2:
            compositeRow<2>(row, w, fast, rowLayers, start);
            break;
        case 3:
            compositeRow<3>(row, w, fast, rowLayers, start);
            break;
        case 4:
            compositeRow<4>(row, w, fast, rowLayers, start);
            break;
        default:
            compositeRow<0>(row, w, fast, rowLayers, start);
            break;
        }
    }
}

} // namespace kit::blend
