/*
 * Implements Image as one immutable Storage shared by every copy through a shared_ptr, plus a
 * scale and an orientation kept in each copy. withScale and withOrientation only copy the pointer,
 * while cropped, upright and scaled allocate new pixel buffers. keepingChannels makes a Storage
 * that points at a plain source and carries a mask; its pixels are computed on the first read
 * under std::call_once, so concurrent readers all get the same buffer. Equality compares metadata
 * first and compares pixels only when the two images hold different storages.
 */
#include "kit/image/Image.h"

#include "kit/core/Fatal.h"
#include "kit/image/BitmapContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace kit {

// Either plain pixels, or a lazily masked view of another storage.
struct Image::Storage {
    PixelSize size;
    std::shared_ptr<const Storage> source; // set for a masked view
    // All bits set means every bit of the source pixel is kept.
    std::uint32_t mask = 0xffffffffu;
    // Both are mutable because the lazy fill happens inside the const pixels(); `once` makes sure
    // only one thread fills `buffer` and that the others wait for it.
    mutable std::once_flag once;
    mutable PixelBuffer buffer; // plain pixels, or the masked pixels once computed

    const std::uint32_t* pixels() const {
        if (source) {
            // Runs at most once per storage; later calls go straight to `buffer`. A failed
            // allocation is fatal because pixels() returns a bare pointer and has no way to report
            // an error.
            std::call_once(once, [this] {
                auto made = PixelBuffer::allocate(size, PixelBuffer::Fill::uninitialized);
                if (!made)
                    fatal("Out of memory for an image");
                // keepingChannels always points `source` at a plain storage, so this call returns
                // that storage's pixels directly and never starts a second lazy fill.
                const std::uint32_t* in = source->pixels();
                std::uint32_t* out = made->data();
                const std::size_t n = made->pixelCount();
                // With mask 0xffff0000 (red kept), a pixel 0x80402010 becomes 0x80400000.
                for (std::size_t i = 0; i < n; ++i)
                    out[i] = in[i] & mask;
                buffer = std::move(*made);
            });
        }
        return buffer.data();
    }
};

Orientation orientationFromExif(int tag) {
    // The enum values are the EXIF tags themselves, so 1 to 8 cast directly; 0, 9 or a negative
    // tag read as up.
    if (tag < 1 || tag > 8)
        return Orientation::up;
    return static_cast<Orientation>(tag);
}

Image::Image(PixelBuffer pixels, double scale, Orientation orientation)
    : m_scale(scale > 0 ? scale : 1.0), m_orientation(orientation) {
    // An empty buffer leaves m_storage null, which is exactly what isEmpty tests.
    if (pixels.isEmpty())
        return;
    auto storage = std::make_shared<Storage>();
    storage->size = pixels.size();
    storage->buffer = std::move(pixels);
    m_storage = std::move(storage);
}

PixelSize Image::pixelSize() const {
    return m_storage ? m_storage->size : PixelSize{};
}

Size Image::size() const {
    const PixelSize px = pixelSize();
    // A 4000 x 3000 bitmap at scale 2 gives 2000 x 1500 points, which orientation right turns into
    // 1500 x 2000.
    Size s{px.width / m_scale, px.height / m_scale};
    if (swapsAxes(m_orientation))
        std::swap(s.width, s.height);
    return s;
}

const std::uint32_t* Image::pixels() const {
    return m_storage ? m_storage->pixels() : nullptr;
}

std::uint32_t Image::pixel(int x, int y) const {
    const PixelSize px = pixelSize();
    // Any coordinate outside the bitmap, and every coordinate of an empty image, reads as 0.
    if (x < 0 || y < 0 || x >= px.width || y >= px.height)
        return 0;
    return pixels()[static_cast<std::size_t>(y) * px.width + x];
}

Image Image::withScale(double scale) const {
    Image copy = *this;
    copy.m_scale = scale > 0 ? scale : 1.0;
    return copy;
}

Image Image::withOrientation(Orientation orientation) const {
    Image copy = *this;
    copy.m_orientation = orientation;
    return copy;
}

std::optional<Image> Image::cropped(const Rect& pixelRect) const {
    if (isEmpty())
        return std::nullopt;
    const PixelSize px = pixelSize();
    // Each edge is rounded on its own rather than the origin and size: minX 0.4 and maxX 2.6 round
    // to 0 and 3, giving a width of 3.
    const Rect clipped = Rect(std::round(pixelRect.minX()), std::round(pixelRect.minY()),
                              std::round(pixelRect.maxX()) - std::round(pixelRect.minX()),
                              std::round(pixelRect.maxY()) - std::round(pixelRect.minY()))
                             .intersection(Rect(0, 0, px.width, px.height));
    if (clipped.isEmpty())
        return std::nullopt;
    const int x0 = static_cast<int>(clipped.minX()), y0 = static_cast<int>(clipped.minY());
    const PixelSize outSize{static_cast<int>(clipped.width()), static_cast<int>(clipped.height())};
    auto out = PixelBuffer::allocate(outSize, PixelBuffer::Fill::uninitialized);
    if (!out)
        return std::nullopt;
    const std::uint32_t* in = pixels();
    for (int y = 0; y < outSize.height; ++y) {
        // Copied one row at a time because the source rows are px.width pixels apart, while the
        // output rows are only outSize.width apart.
        std::memcpy(out->row(y), in + static_cast<std::size_t>(y0 + y) * px.width + x0,
                    static_cast<std::size_t>(outSize.width) * 4);
    }
    // The default arguments give the copy scale 1 and orientation up, whatever the source had.
    return Image(std::move(*out));
}

Result<Image> Image::upright() const {
    // An empty image also takes this path and comes back empty, marked up.
    if (isEmpty() || m_orientation == Orientation::up)
        return withOrientation(Orientation::up);
    const PixelSize in = pixelSize();
    const bool swap = swapsAxes(m_orientation);
    const PixelSize outSize = swap ? PixelSize{in.height, in.width} : in;
    auto out = PixelBuffer::allocate(outSize, PixelBuffer::Fill::uninitialized);
    if (!out)
        return Error{notEnoughMemoryFor(outSize)};
    const std::uint32_t* src = pixels();
    const int W = outSize.width, H = outSize.height;
    // For each shown pixel (x, y), the stored pixel it comes from.
    for (int y = 0; y < H; ++y) {
        std::uint32_t* row = out->row(y);
        for (int x = 0; x < W; ++x) {
            // With orientation right, out W is the stored height; shown pixel (0, 0) takes stored
            // (0, W - 1), the bottom-left stored pixel, which is what turning clockwise puts at
            // the top left.
            int sx = x, sy = y;
            switch (m_orientation) {
            case Orientation::up:
                break;
            case Orientation::upMirrored:
                sx = W - 1 - x;
                break;
            case Orientation::down:
                sx = W - 1 - x;
                sy = H - 1 - y;
                break;
            case Orientation::downMirrored:
                sy = H - 1 - y;
                break;
            case Orientation::leftMirrored:
                sx = y;
                sy = x;
                break;
            case Orientation::right:
                sx = y;
                sy = W - 1 - x;
                break;
            case Orientation::rightMirrored:
                sx = H - 1 - y;
                sy = W - 1 - x;
                break;
            case Orientation::left:
                sx = H - 1 - y;
                sy = x;
                break;
            }
            // The shown coordinates were mapped back to stored ones, so the index uses the stored
            // width, not W.
            row[x] = src[static_cast<std::size_t>(sy) * in.width + sx];
        }
    }
    return Image(std::move(*out), m_scale, Orientation::up);
}

std::optional<Image> Image::scaled(PixelSize size) const {
    if (isEmpty() || !isWithinPixelLimits(size))
        return std::nullopt;
    const PixelSize px = pixelSize();
    // When the image is upright and already at the asked size, it returns itself and shares its
    // pixels without drawing anything.
    const PixelSize shown = swapsAxes(m_orientation) ? PixelSize{px.height, px.width} : px;
    if (shown == size && m_orientation == Orientation::up)
        return *this;
    // The resampling is done by drawing the image into a transparent context of the target size at
    // scale 1; the original scale is put back on the result afterwards.
    auto context = BitmapContext::create(
        Size{static_cast<double>(size.width), static_cast<double>(size.height)},
        Backdrop::transparent, 1.0);
    if (!context)
        return std::nullopt;
    context.value().draw(*this, Rect(0, 0, size.width, size.height));
    auto out = context.value().image();
    if (!out)
        return std::nullopt;
    return out.value().withScale(m_scale);
}

Image Image::keepingChannels(Channels channels) const {
    if (isEmpty())
        return *this;
    // Alpha is always kept: {.red = true} gives 0xffff0000 and an empty selection gives
    // 0xff000000.
    const std::uint32_t mask = 0xff000000u | (channels.red ? 0x00ff0000u : 0u) |
                               (channels.green ? 0x0000ff00u : 0u) |
                               (channels.blue ? 0x000000ffu : 0u);
    auto storage = std::make_shared<Storage>();
    storage->size = m_storage->size;
    // Masks stack on the plain source by AND: keeping red and green (0xffffff00) and then only
    // green gives 0xff00ff00, still one level above the source.
    if (m_storage->source) {
        storage->source = m_storage->source;
        storage->mask = m_storage->mask & mask;
    } else {
        storage->source = m_storage;
        storage->mask = mask;
    }
    Image out = *this;
    out.m_storage = std::move(storage);
    return out;
}

std::optional<Image::ChannelSource> Image::channelSource() const {
    if (!m_storage || !m_storage->source)
        return std::nullopt;
    // The pixels given are the unmasked source; the caller applies the mask itself, so the lazy
    // buffer is never filled.
    return ChannelSource{m_storage->source->pixels(), m_storage->mask};
}

bool operator==(const Image& a, const Image& b) {
    if (a.pixelSize() != b.pixelSize() || a.m_scale != b.m_scale ||
        a.m_orientation != b.m_orientation)
        return false;
    // A shared storage means the same pixels, so memcmp is skipped; otherwise reading the pixels
    // may fill a masked view's lazy buffer.
    if (a.m_storage == b.m_storage)
        return true;
    return std::memcmp(a.pixels(), b.pixels(),
                       static_cast<std::size_t>(a.pixelSize().area()) * 4) == 0;
}

} // namespace kit
