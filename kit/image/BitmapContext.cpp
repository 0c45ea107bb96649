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

// Read-only use of an image's pixels as a Cairo source. Cairo never writes to a source.
CairoSurfacePtr sourceSurface(const Image& image) {
    const PixelSize px = image.pixelSize();
    auto* data = const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(image.pixels()));
    return CairoSurfacePtr(cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, px.width,
                                                               px.height, px.width * 4));
}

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
    CairoSurfacePtr surface;
    CairoContextPtr cr;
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

    // Hand-written pixels must not hide behind Cairo's view of the surface, nor the reverse.
    void beginHandWrite() {
        if (surface)
            cairo_surface_flush(surface.get());
    }
    void endHandWrite() {
        if (surface)
            cairo_surface_mark_dirty(surface.get());
        written = true;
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
        beginHandWrite();
        compositeWhole(buffer.data(), pixelSize, layers,
                       written ? std::nullopt : std::optional(initialPixel()));
        endHandWrite();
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

    bool ensureCairo() {
        if (!materialize())
            return false;
        if (cr)
            return true;
        CairoSurfacePtr made(cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(buffer.data()), CAIRO_FORMAT_ARGB32, pixelSize.width,
            pixelSize.height, pixelSize.width * 4));
        if (cairo_surface_status(made.get()) != CAIRO_STATUS_SUCCESS)
            return fail("The image context is too large to draw scaled images into");
        CairoContextPtr context(cairo_create(made.get()));
        if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS)
            return fail("Not enough memory for the image context");
        cairo_scale(context.get(), scale, scale);
        surface = std::move(made);
        cr = std::move(context);
        return true;
    }

    void releaseCairo() {
        cr.reset();
        surface.reset();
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
        beginHandWrite();
        blend::composite(buffer.data() + static_cast<std::size_t>(y0) * stride + x0, stride,
                         static_cast<int>(area.width()), static_cast<int>(area.height()),
                         std::span(&layer, 1), std::nullopt);
        endHandWrite();
    }

    void drawWithCairo(const Image& image, const Rect& rect, BlendMode mode, double alpha) {
        cairo_matrix_t matrix = patternMatrix(image, rect);
        cairo_matrix_t inverse = matrix;
        if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS)
            return; // degenerate, invisible
        if (!ensureCairo())
            return;
        CairoSurfacePtr source = sourceSurface(image);
        if (cairo_surface_status(source.get()) != CAIRO_STATUS_SUCCESS) {
            fail("An image of " + std::to_string(image.pixelSize().width) + " x " +
                 std::to_string(image.pixelSize().height) + " pixels is too large to draw scaled");
            return;
        }
        CairoPatternPtr pattern(cairo_pattern_create_for_surface(source.get()));
        cairo_pattern_set_matrix(pattern.get(), &matrix);
        cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_GOOD);
        // Edge pixels repeat outwards, so a stretched image keeps hard edges at the rectangle.
        cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
        cairo_t* c = cr.get();
        {
            const CairoSavedState saved(c);
            cairo_set_operator(c, mode == BlendMode::difference ? CAIRO_OPERATOR_DIFFERENCE
                                                                : CAIRO_OPERATOR_OVER);
            cairo_set_source(c, pattern.get());
            cairo_rectangle(c, rect.minX(), rect.minY(), rect.width(), rect.height());
            cairo_clip(c);
            cairo_paint_with_alpha(c, alpha);
        }
        written = true;
        if (const auto status = cairoStatus(c, "Drawing into the image context failed"); !status)
            fail(status.error().message);
    }
};

Result<BitmapContext> BitmapContext::create(Size size, bool opaque, double scale, Drawing drawing) {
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
    state->opaque = opaque;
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
    s.releaseCairo();
    s.snapshot = Image(std::move(s.buffer), s.scale, Orientation::up);
    s.buffer = PixelBuffer();
    return *s.snapshot;
}

} // namespace kit
