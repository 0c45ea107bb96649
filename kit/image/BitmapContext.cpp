#include "kit/image/BitmapContext.h"

#include "kit/dispatch/ConcurrentPerform.h"
#include "kit/image/BlendKernels.h"
#include "kit/image/CairoHandles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kit {

namespace {

// Cairo's pattern matrix for drawing `image` upright into `rect`: it maps context points to
// stored pixels of the image.
cairo_matrix_t patternMatrix(const Image& image, const Rect& rect) {
    const PixelSize stored = image.pixelSize();
    const bool swap = swapsAxes(image.orientation());
    const double shownW = swap ? stored.height : stored.width;
    const double shownH = swap ? stored.width : stored.height;
    // Shown pixel (u, v) comes from stored pixel (a*u + b*v + e, c*u + d*v + f).
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    switch (image.orientation()) {
    case Orientation::up:
        break;
    case Orientation::upMirrored:
        a = -1, e = shownW;
        break;
    case Orientation::down:
        a = -1, d = -1, e = shownW, f = shownH;
        break;
    case Orientation::downMirrored:
        d = -1, f = shownH;
        break;
    case Orientation::leftMirrored:
        a = 0, b = 1, c = 1, d = 0;
        break;
    case Orientation::right:
        a = 0, b = 1, c = -1, d = 0, f = shownW;
        break;
    case Orientation::rightMirrored:
        a = 0, b = -1, c = -1, d = 0, e = shownH, f = shownW;
        break;
    case Orientation::left:
        a = 0, b = -1, c = 1, d = 0, e = shownH;
        break;
    }
    // Point (x, y) lies at shown pixel (su * (x - rect.x), sv * (y - rect.y)).
    const double su = shownW / rect.width(), sv = shownH / rect.height();
    cairo_matrix_t m;
    cairo_matrix_init(&m, a * su, c * su, b * sv, d * sv,
                      e - a * su * rect.minX() - b * sv * rect.minY(),
                      f - c * su * rect.minX() - d * sv * rect.minY());
    return m;
}

bool isWhole(double v) {
    return std::abs(v - std::round(v)) < 1e-6;
}

bool isFinite(const Rect& r) {
    return std::isfinite(r.minX()) && std::isfinite(r.minY()) && std::isfinite(r.width()) &&
           std::isfinite(r.height());
}

// Cairo's image surfaces stop at 32,767 pixels a side, and its drawing refuses work whose source
// coordinates reach that range, so bitmaps are drawn in tiles, each a surface over part of the
// same memory, reading sources through windows well inside it. Its box filter spans at most 16
// source pixels, so a source shrunk more than that is first averaged down by hand (as is one
// past the window size that a draw shrinks at least twofold).
constexpr int maxSourceSide = 16384;
constexpr int tileSide = 8192;
constexpr double maxBackendShrink = 16;

// The pixels a scaled draw reads: the image's own, or a reduced or channel-masked copy.
struct SourcePixels {
    const std::uint32_t* pixels = nullptr;
    PixelSize size;
    std::size_t stride = 0; // in pixels
    PixelBuffer owned;
};

// Averages blocks of `kx` x `ky` pixels (premultiplied channels, rounded), then applies `mask`.
// Blocks at the right and bottom edges may be smaller. None when memory is short.
std::optional<PixelBuffer> boxReduced(const std::uint32_t* in, PixelSize size, std::size_t stride,
                                      std::uint32_t mask, int kx, int ky) {
    const PixelSize outSize{(size.width + kx - 1) / kx, (size.height + ky - 1) / ky};
    auto out = PixelBuffer::allocate(outSize, PixelBuffer::Fill::uninitialized);
    if (!out)
        return std::nullopt;
    std::vector<std::uint64_t> sums;
    try {
        sums.resize(static_cast<std::size_t>(outSize.width) * 4);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    for (int y = 0; y < outSize.height; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        const int y0 = y * ky, y1 = std::min(y0 + ky, size.height);
        for (int sy = y0; sy < y1; ++sy) {
            const std::uint32_t* row = in + static_cast<std::size_t>(sy) * stride;
            for (int sx = 0; sx < size.width; ++sx) {
                std::uint64_t* to = sums.data() + static_cast<std::size_t>(sx / kx) * 4;
                const std::uint32_t p = row[sx];
                to[0] += p & 0xff;
                to[1] += (p >> 8) & 0xff;
                to[2] += (p >> 16) & 0xff;
                to[3] += p >> 24;
            }
        }
        std::uint32_t* row = out->row(y);
        for (int x = 0; x < outSize.width; ++x) {
            const int x0 = x * kx, x1 = std::min(x0 + kx, size.width);
            const auto n =
                static_cast<std::uint64_t>(x1 - x0) * static_cast<std::uint64_t>(y1 - y0);
            const std::uint64_t* from = sums.data() + static_cast<std::size_t>(x) * 4;
            std::uint32_t p = 0;
            for (int c = 0; c < 4; ++c)
                p |= static_cast<std::uint32_t>((from[c] + n / 2) / n) << (8 * c);
            row[x] = p & mask;
        }
    }
    return out;
}

// A copy of `size` pixels with `mask` applied; none when memory is short.
std::optional<PixelBuffer> masked(const std::uint32_t* in, PixelSize size, std::uint32_t mask) {
    auto out = PixelBuffer::allocate(size, PixelBuffer::Fill::uninitialized);
    if (!out)
        return std::nullopt;
    std::uint32_t* to = out->data();
    const std::size_t n = out->pixelCount();
    for (std::size_t i = 0; i < n; ++i)
        to[i] = in[i] & mask;
    return out;
}

// Below this many pixels a composite pass runs on the calling thread alone.
constexpr long long bandedPassThreshold = 1LL << 20;
constexpr int rowsPerBand = 64;

// Composites over the whole of `out`, spreading row bands over the global queue when the
// bitmap is large. Returns once every pixel is written.
void compositeWhole(std::uint32_t* out, PixelSize size, const std::vector<blend::Layer>& layers,
                    std::optional<std::uint32_t> backdrop) {
    if (size.area() < bandedPassThreshold) {
        blend::composite(out, static_cast<std::size_t>(size.width), size.width, size.height, layers,
                         backdrop);
        return;
    }
    const int bandCount = (size.height + rowsPerBand - 1) / rowsPerBand;
    concurrentPerform(static_cast<std::size_t>(bandCount), [&](std::size_t band) {
        const int y0 = static_cast<int>(band) * rowsPerBand;
        const int rows = std::min(rowsPerBand, size.height - y0);
        std::vector<blend::Layer> shifted = layers;
        for (auto& layer : shifted)
            layer.pixels += static_cast<std::size_t>(y0) * layer.stride;
        blend::composite(out + static_cast<std::size_t>(y0) * size.width,
                         static_cast<std::size_t>(size.width), size.width, rows, shifted, backdrop);
    });
}

} // namespace

struct BitmapContext::State {
    struct PendingDraw {
        Image image;
        BlendMode mode;
    };

    Size size;
    double scale = 1;
    PixelSize pixelSize;
    bool opaque = false;
    Drawing drawing = Drawing::fastest;

    // The pixels being drawn into; empty while `snapshot` owns them.
    PixelBuffer buffer;
    // False until the first pixel is written: until then every pixel reads as `initialPixel()`
    // and the memory is untouched, so a pass that overwrites everything pays no clearing.
    bool written = false;
    // The last image taken, which owns the pixels until the next draw copies them.
    std::optional<Image> snapshot;
    // Whole-context draws not yet run; they run together in one pass.
    std::vector<PendingDraw> pending;
    std::optional<std::string> failure;

    [[nodiscard]] std::uint32_t initialPixel() const { return opaque ? 0xff000000u : 0u; }

    bool fail(std::string message) {
        if (!failure)
            failure = std::move(message);
        return false;
    }

    // Makes `buffer` hold the current picture, taking it back from the snapshot by a copy.
    bool ensureBuffer() {
        if (!buffer.isEmpty())
            return true;
        auto made = PixelBuffer::allocate(pixelSize, PixelBuffer::Fill::uninitialized);
        if (!made)
            return fail("Not enough memory for the image context");
        buffer = std::move(*made);
        if (snapshot) {
            std::memcpy(buffer.data(), snapshot->pixels(), buffer.pixelCount() * 4);
            snapshot.reset();
        }
        return true;
    }

    bool runPending() {
        if (pending.empty())
            return true;
        if (!ensureBuffer())
            return false;
        std::vector<blend::Layer> layers;
        layers.reserve(pending.size());
        for (const PendingDraw& draw : pending) {
            blend::Layer layer;
            if (const auto source = draw.image.channelSource()) {
                layer.pixels = source->pixels;
                layer.mask = source->mask;
            } else {
                layer.pixels = draw.image.pixels();
            }
            layer.stride = static_cast<std::size_t>(pixelSize.width);
            layer.mode = draw.mode;
            layers.push_back(layer);
        }
        compositeWhole(buffer.data(), pixelSize, layers,
                       written ? std::nullopt : std::optional(initialPixel()));
        written = true;
        pending.clear();
        return true;
    }

    // Makes every pixel of `buffer` real: pending draws run, untouched memory is cleared.
    bool materialize() {
        if (!runPending() || !ensureBuffer())
            return false;
        if (!written) {
            std::fill_n(buffer.data(), buffer.pixelCount(), initialPixel());
            written = true;
        }
        return true;
    }

    // Where a draw lands when it needs no resampling: the image upright and its pixels falling
    // one to one on whole context pixels. None when the draw needs the general route.
    [[nodiscard]] std::optional<Rect> alignedPixelRect(const Image& image, const Rect& rect,
                                                       double alpha) const {
        if (drawing != Drawing::fastest || alpha != 1.0 || image.orientation() != Orientation::up)
            return std::nullopt;
        const double x = rect.minX() * scale, y = rect.minY() * scale;
        const double w = rect.width() * scale, h = rect.height() * scale;
        if (!isWhole(x) || !isWhole(y) || !isWhole(w) || !isWhole(h))
            return std::nullopt;
        const PixelSize px = image.pixelSize();
        if (std::lround(w) != px.width || std::lround(h) != px.height)
            return std::nullopt;
        return Rect(std::round(x), std::round(y), px.width, px.height);
    }

    void drawAligned(const Image& image, const Rect& pixelRect, BlendMode mode) {
        if (pixelRect == Rect(0, 0, pixelSize.width, pixelSize.height)) {
            pending.push_back({image, mode});
            return;
        }
        const Rect area = pixelRect.intersection(Rect(0, 0, pixelSize.width, pixelSize.height));
        if (area.isEmpty() || !materialize())
            return;
        const int x0 = static_cast<int>(area.minX()), y0 = static_cast<int>(area.minY());
        const int sx = x0 - static_cast<int>(pixelRect.minX());
        const int sy = y0 - static_cast<int>(pixelRect.minY());
        const std::size_t sourceStride = static_cast<std::size_t>(image.pixelSize().width);
        blend::Layer layer;
        layer.stride = sourceStride;
        layer.mode = mode;
        if (const auto source = image.channelSource()) {
            layer.pixels = source->pixels;
            layer.mask = source->mask;
        } else {
            layer.pixels = image.pixels();
        }
        layer.pixels += static_cast<std::size_t>(sy) * sourceStride + static_cast<std::size_t>(sx);
        const std::size_t stride = static_cast<std::size_t>(pixelSize.width);
        blend::composite(buffer.data() + static_cast<std::size_t>(y0) * stride + x0, stride,
                         static_cast<int>(area.width()), static_cast<int>(area.height()),
                         std::span(&layer, 1), std::nullopt);
        written = true;
    }

    // The pixels `image` is read from for a draw mapped by `matrix` (user space to stored
    // pixels), averaged down first along each axis that the draw shrinks past what the backend
    // filters well, or that is past the window size and shrunk at least twofold; `matrix` is
    // changed to map onto the pixels returned. None when memory is short.
    std::optional<SourcePixels> sourceFor(const Image& image, cairo_matrix_t& matrix) const {
        SourcePixels source;
        std::uint32_t mask = 0xffffffffu;
        if (const auto channels = image.channelSource()) {
            source.pixels = channels->pixels;
            mask = channels->mask;
        } else {
            source.pixels = image.pixels();
        }
        source.size = image.pixelSize();
        source.stride = static_cast<std::size_t>(source.size.width);
        // Stored pixels per context pixel along each stored axis.
        const double perPixelX = (std::abs(matrix.xx) + std::abs(matrix.xy)) / scale;
        const double perPixelY = (std::abs(matrix.yx) + std::abs(matrix.yy)) / scale;
        // Leaves the backend a shrink of two to four.
        const auto factor = [](int side, double perPixel) {
            if (perPixel > maxBackendShrink || (side > maxSourceSide && perPixel >= 2))
                return std::max(1, static_cast<int>(perPixel / 2));
            return 1;
        };
        const int kx = factor(source.size.width, perPixelX);
        const int ky = factor(source.size.height, perPixelY);
        std::optional<PixelBuffer> copy;
        if (kx > 1 || ky > 1) {
            copy = boxReduced(source.pixels, source.size, source.stride, mask, kx, ky);
            matrix.xx /= kx, matrix.xy /= kx, matrix.x0 /= kx;
            matrix.yx /= ky, matrix.yy /= ky, matrix.y0 /= ky;
        } else if (mask != 0xffffffffu) {
            copy = masked(source.pixels, source.size, mask);
        } else {
            return source;
        }
        if (!copy)
            return std::nullopt;
        source.owned = std::move(*copy);
        source.pixels = source.owned.data();
        source.size = source.owned.size();
        source.stride = static_cast<std::size_t>(source.size.width);
        return source;
    }

    // Draws through Cairo, tile by tile over the covered part of the bitmap; each tile reads
    // the window of the source that its filter can reach, so the tiles join without seams.
    void drawWithCairo(const Image& image, const Rect& rect, BlendMode mode, double alpha) {
        cairo_matrix_t matrix = patternMatrix(image, rect);
        cairo_matrix_t inverse = matrix;
        if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS)
            return; // degenerate, invisible
        const int left = static_cast<int>(
            std::clamp(std::floor(rect.minX() * scale), 0.0, static_cast<double>(pixelSize.width)));
        const int top = static_cast<int>(std::clamp(std::floor(rect.minY() * scale), 0.0,
                                                    static_cast<double>(pixelSize.height)));
        const int right = static_cast<int>(
            std::clamp(std::ceil(rect.maxX() * scale), 0.0, static_cast<double>(pixelSize.width)));
        const int bottom = static_cast<int>(
            std::clamp(std::ceil(rect.maxY() * scale), 0.0, static_cast<double>(pixelSize.height)));
        if (left >= right || top >= bottom)
            return;
        if (!materialize())
            return;
        auto source = sourceFor(image, matrix);
        if (!source) {
            fail("Not enough memory to draw an image of " +
                 std::to_string(image.pixelSize().width) + " x " +
                 std::to_string(image.pixelSize().height) + " pixels scaled");
            return;
        }

        // The filter reads at most this many source pixels beyond a tile's own.
        const double perPixelX = (std::abs(matrix.xx) + std::abs(matrix.xy)) / scale;
        const double perPixelY = (std::abs(matrix.yx) + std::abs(matrix.yy)) / scale;
        // A degenerate matrix (a near-zero scale) makes it huge; no window is larger than the
        // limit.
        const int margin = 2 + static_cast<int>(std::fmin(std::ceil(std::max(perPixelX, perPixelY)),
                                                          static_cast<double>(maxSourceSide)));
        int tileWidth = tileSide, tileHeight = tileSide;
        const auto windowFits = [&](int w, int h) {
            const double sw = (std::abs(matrix.xx) * w + std::abs(matrix.xy) * h) / scale;
            const double sh = (std::abs(matrix.yx) * w + std::abs(matrix.yy) * h) / scale;
            return std::min<double>(sw + 2 * margin + 2, source->size.width) <= maxSourceSide &&
                   std::min<double>(sh + 2 * margin + 2, source->size.height) <= maxSourceSide;
        };
        while (!windowFits(tileWidth, tileHeight) && (tileWidth > 1 || tileHeight > 1)) {
            if (tileWidth >= tileHeight)
                tileWidth = (tileWidth + 1) / 2;
            else
                tileHeight = (tileHeight + 1) / 2;
        }

        const std::size_t stride = static_cast<std::size_t>(pixelSize.width);
        for (int ty = top; ty < bottom; ty += tileHeight) {
            for (int tx = left; tx < right; tx += tileWidth) {
                const int w = std::min(tileWidth, right - tx),
                          h = std::min(tileHeight, bottom - ty);
                if (!drawTile(*source, matrix, {tx, ty, w, h}, margin, stride, rect, mode, alpha))
                    return;
            }
        }
        written = true;
    }

    struct Tile {
        int x, y, width, height;
    };

    bool drawTile(const SourcePixels& source, const cairo_matrix_t& matrix, Tile tile, int margin,
                  std::size_t stride, const Rect& rect, BlendMode mode, double alpha) {
        // The source window: the tile's corners in source pixels, widened by the margin.
        double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
        for (const auto& [cx, cy] :
             {std::pair{tile.x, tile.y}, std::pair{tile.x + tile.width, tile.y},
              std::pair{tile.x, tile.y + tile.height},
              std::pair{tile.x + tile.width, tile.y + tile.height}}) {
            double x = cx / scale, y = cy / scale;
            cairo_matrix_transform_point(&matrix, &x, &y);
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
        const auto clampTo = [](double v, int high) {
            return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(high)));
        };
        const int sx0 = clampTo(std::floor(minX) - margin, source.size.width - 1);
        const int sy0 = clampTo(std::floor(minY) - margin, source.size.height - 1);
        const int sx1 = std::max(sx0 + 1, clampTo(std::ceil(maxX) + margin, source.size.width));
        const int sy1 = std::max(sy0 + 1, clampTo(std::ceil(maxY) + margin, source.size.height));

        auto* windowData = const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(
            source.pixels + static_cast<std::size_t>(sy0) * source.stride + sx0));
        // Cairo never writes to a source.
        CairoSurfacePtr window(
            cairo_image_surface_create_for_data(windowData, CAIRO_FORMAT_ARGB32, sx1 - sx0,
                                                sy1 - sy0, static_cast<int>(source.stride * 4)));
        CairoSurfacePtr target(cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(buffer.data() +
                                             static_cast<std::size_t>(tile.y) * stride + tile.x),
            CAIRO_FORMAT_ARGB32, tile.width, tile.height, static_cast<int>(stride * 4)));
        if (auto status = cairoStatus(window.get(), "Reading an image to draw it failed"); !status)
            return fail(status.error().message);
        if (auto status = cairoStatus(target.get(), "Drawing into the image context failed");
            !status)
            return fail(status.error().message);

        CairoContextPtr cr(cairo_create(target.get()));
        cairo_t* c = cr.get();
        cairo_translate(c, -tile.x, -tile.y);
        cairo_scale(c, scale, scale);
        CairoPatternPtr pattern(cairo_pattern_create_for_surface(window.get()));
        cairo_matrix_t windowMatrix = matrix;
        windowMatrix.x0 -= sx0;
        windowMatrix.y0 -= sy0;
        cairo_pattern_set_matrix(pattern.get(), &windowMatrix);
        cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_GOOD);
        // Edge pixels repeat outwards, so a stretched image keeps hard edges at the rectangle.
        cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
        cairo_set_operator(c, mode == BlendMode::difference ? CAIRO_OPERATOR_DIFFERENCE
                                                            : CAIRO_OPERATOR_OVER);
        cairo_set_source(c, pattern.get());
        cairo_rectangle(c, rect.minX(), rect.minY(), rect.width(), rect.height());
        cairo_clip(c);
        cairo_paint_with_alpha(c, alpha);
        cairo_surface_flush(target.get());
        if (const auto status = cairoStatus(c, "Drawing into the image context failed"); !status)
            return fail(status.error().message);
        return true;
    }
};

Result<BitmapContext> BitmapContext::create(Size size, Backdrop backdrop, double scale,
                                            Drawing drawing) {
    if (!std::isfinite(scale) || scale <= 0)
        return Error{"An image context needs a positive scale"};
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.isEmpty())
        return Error{"An image context needs a size that is not empty"};
    const double w = std::ceil(size.width * scale - 1e-6),
                 h = std::ceil(size.height * scale - 1e-6);
    if (w > maxImageSide || h > maxImageSide || w * h > static_cast<double>(maxImagePixels))
        return Error{"An image context of " + std::to_string(w) + " x " + std::to_string(h) +
                     " pixels is over the image size limit"};
    auto state = std::make_unique<State>();
    state->size = size;
    state->scale = scale;
    state->pixelSize = {std::max(1, static_cast<int>(w)), std::max(1, static_cast<int>(h))};
    state->opaque = backdrop == Backdrop::opaqueBlack;
    state->drawing = drawing;
    auto buffer = PixelBuffer::allocate(state->pixelSize, PixelBuffer::Fill::uninitialized);
    if (!buffer)
        return Error{"Not enough memory for the image context"};
    state->buffer = std::move(*buffer);
    return BitmapContext(std::move(state));
}

BitmapContext::BitmapContext(std::unique_ptr<State> state) : m_state(std::move(state)) {}
BitmapContext::BitmapContext(BitmapContext&&) noexcept = default;
BitmapContext& BitmapContext::operator=(BitmapContext&&) noexcept = default;
BitmapContext::~BitmapContext() = default;

Size BitmapContext::size() const {
    return m_state->size;
}
double BitmapContext::scale() const {
    return m_state->scale;
}
PixelSize BitmapContext::pixelSize() const {
    return m_state->pixelSize;
}
bool BitmapContext::isOpaque() const {
    return m_state->opaque;
}

void BitmapContext::draw(const Image& image, const Rect& rect, BlendMode mode, double alpha) {
    State& s = *m_state;
    if (s.failure || image.isEmpty() || !isFinite(rect) || rect.isEmpty() || !(alpha > 0))
        return;
    alpha = std::min(alpha, 1.0);
    if (const auto pixelRect = s.alignedPixelRect(image, rect, alpha))
        s.drawAligned(image, *pixelRect, mode);
    else
        s.drawWithCairo(image, rect, mode, alpha);
}

Result<Image> BitmapContext::image() {
    State& s = *m_state;
    if (!s.failure && s.snapshot && s.pending.empty())
        return *s.snapshot;
    if (!s.failure)
        s.materialize();
    if (s.failure)
        return Error{*s.failure};
    s.snapshot = Image(std::move(s.buffer), s.scale, Orientation::up);
    s.buffer = PixelBuffer();
    return *s.snapshot;
}

} // namespace kit
