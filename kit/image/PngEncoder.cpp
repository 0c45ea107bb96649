// PNG encoding: the rows are filtered and deflated here, in strips on every core, and libpng
// writes the file around them (signature, header, chunks and their checksums); decoding is in
// PngCodec.cpp.
//
// libpng reports errors through a function that longjmps back to the setjmp of the phase that
// called it, so the writing phase is a function whose frame holds only plain C state.

#include "kit/dispatch/ConcurrentPerform.h"
#include "kit/image/ImageCodec.h"
#include "kit/image/LibpngHandlers.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <png.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace kit {

namespace {

bool isOpaque(const std::uint32_t* pixels, std::size_t count) {
    std::uint32_t all = 0xffffffffu;
    for (std::size_t i = 0; i < count; ++i)
        all &= pixels[i];
    return (all >> 24) == 0xff;
}

// One row as straight RGB, or RGBA when the picture has transparency, from premultiplied ARGB.
void unpackRow(const std::uint32_t* in, int width, bool opaque, std::uint8_t* out) {
    if (opaque) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = in[x];
            out[0] = static_cast<std::uint8_t>(p >> 16);
            out[1] = static_cast<std::uint8_t>(p >> 8);
            out[2] = static_cast<std::uint8_t>(p);
            out += 3;
        }
        return;
    }
    for (int x = 0; x < width; ++x) {
        const std::uint32_t p = in[x];
        const std::uint32_t a = p >> 24;
        std::uint32_t r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        if (a != 255 && a != 0) {
            r = std::min<std::uint32_t>(255, (r * 255 + a / 2) / a);
            g = std::min<std::uint32_t>(255, (g * 255 + a / 2) / a);
            b = std::min<std::uint32_t>(255, (b * 255 + a / 2) / a);
        }
        out[0] = static_cast<std::uint8_t>(r);
        out[1] = static_cast<std::uint8_t>(g);
        out[2] = static_cast<std::uint8_t>(b);
        out[3] = static_cast<std::uint8_t>(a);
        out += 4;
    }
}

// Row `y` of the picture, asked for top to bottom; null stops the writing.
using RowAt = std::function<const std::uint32_t*(int y)>;

struct Picture {
    const RowAt* rowAt;
    int width;
    int height;
    bool opaque;
    int level;

    [[nodiscard]] std::size_t rowBytes() const {
        return static_cast<std::size_t>(width) * (opaque ? 3 : 4);
    }
};

// The image data is deflated in strips of rows, each strip on its own (a run of rows on every
// core), and the strips are joined into the one zlib stream the file holds: the first strip
// carries the zlib header, every strip but the last ends on a byte boundary (a sync flush), and
// the checksum of the whole is combined from the strips'. A strip starts with an empty window,
// which costs a few bytes in a strip of 64 rows.
constexpr int stripRows = 64;
constexpr int stripsPerBatch = 8;

struct Strip {
    // Deflated bytes: `size` of `capacity`, never zeroed first (a strip's bound is about its
    // raw size, of which deflate writes a part).
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;
    uLong adler = 1;        // of the filtered rows, as zlib's trailer wants it
    std::size_t length = 0; // the filtered rows' bytes
    bool ok = false;
};

// The average filter: each byte minus the floored mean of the same channel in the pixel to its
// left and in the row above (none above the first row).
void filterRow(const std::uint8_t* row, const std::uint8_t* above, std::size_t bytes, int bpp,
               std::uint8_t* out) {
    out[0] = PNG_FILTER_VALUE_AVG;
    ++out;
    const auto step = static_cast<std::size_t>(bpp);
    for (std::size_t i = 0; i < bytes; ++i) {
        const unsigned left = i >= step ? row[i - step] : 0;
        const unsigned up = above ? above[i] : 0;
        out[i] = static_cast<std::uint8_t>(row[i] - ((left + up) >> 1));
    }
}

// Filters and deflates `count` unpacked rows; `above` is the row before them, null at the top.
void deflateStrip(const std::uint8_t* above, const std::uint8_t* rows, int count,
                  std::size_t rowBytes, int bpp, int level, bool first, bool last, Strip& strip) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, first ? 15 : -15, 8, Z_FILTERED) != Z_OK)
        return;
    try {
        std::vector<std::uint8_t> filtered(rowBytes + 1);
        strip.capacity = deflateBound(&z, (rowBytes + 1) * static_cast<std::size_t>(count)) + 64;
        strip.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(strip.capacity);
        z.next_out = strip.bytes.get();
        z.avail_out = static_cast<uInt>(strip.capacity);
        bool ok = true;
        for (int r = 0; ok && r < count; ++r) {
            const std::uint8_t* row = rows + static_cast<std::size_t>(r) * rowBytes;
            filterRow(row, r == 0 ? above : row - rowBytes, rowBytes, bpp, filtered.data());
            strip.adler = adler32(strip.adler, filtered.data(), static_cast<uInt>(filtered.size()));
            strip.length += filtered.size();
            z.next_in = filtered.data();
            z.avail_in = static_cast<uInt>(filtered.size());
            const int flush = r + 1 < count ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
            for (;;) {
                if (z.avail_out == 0) {
                    const std::size_t used = strip.capacity;
                    auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(used * 2);
                    std::memcpy(larger.get(), strip.bytes.get(), used);
                    strip.bytes = std::move(larger);
                    strip.capacity = used * 2;
                    z.next_out = strip.bytes.get() + used;
                    z.avail_out = static_cast<uInt>(strip.capacity - used);
                }
                const int result = deflate(&z, flush);
                if (result == Z_STREAM_ERROR) {
                    ok = false;
                    break;
                }
                if (flush == Z_FINISH ? result == Z_STREAM_END
                                      : z.avail_in == 0 && z.avail_out != 0)
                    break;
            }
        }
        strip.size = strip.capacity - z.avail_out;
        // Room for the zlib trailer after the last strip.
        strip.ok = ok && strip.capacity - strip.size >= 4;
    } catch (const std::bad_alloc&) {
        strip.ok = false;
    }
    deflateEnd(&z);
}

// Plain C state of one libpng write; libpng's errors longjmp back into writeWithLibpng.
struct LibpngWriter {
    png_structp png;
    png_infop info;
    std::vector<std::uint8_t>* out;
    bool outOfMemory;
    char message[libpngMessageSize];
};

void appendLibpngData(png_structp png, png_bytep data, std::size_t length) {
    auto* state = static_cast<LibpngWriter*>(png_get_io_ptr(png));
    try {
        state->out->insert(state->out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        state->outOfMemory = true;
        png_error(png, "out of memory");
    }
}

void flushLibpngData(png_structp) {}

struct Piece {
    const std::uint8_t* data;
    std::size_t size;
};

// Writes the file around the deflated image data, one IDAT chunk a piece. Its frame holds only
// plain C state, as a longjmp out of libpng requires.
bool writeWithLibpng(LibpngWriter& state, int width, int height, bool opaque, const Piece* pieces,
                     std::size_t count) {
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    png_set_write_fn(state.png, &state, appendLibpngData, flushLibpngData);
    png_set_IHDR(state.png, state.info, static_cast<png_uint_32>(width),
                 static_cast<png_uint_32>(height), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(state.png, state.info);
    static constexpr png_byte idat[5] = {'I', 'D', 'A', 'T', 0};
    static constexpr png_byte iend[5] = {'I', 'E', 'N', 'D', 0};
    for (std::size_t i = 0; i < count; ++i)
        if (pieces[i].size > 0)
            png_write_chunk(state.png, idat, pieces[i].data, pieces[i].size);
    png_write_chunk(state.png, iend, nullptr, 0);
    return true;
}

// The file of `picture`.
Result<std::vector<std::uint8_t>> writePng(const Picture& picture) {
    const std::size_t rowBytes = picture.rowBytes();
    const int bpp = picture.opaque ? 3 : 4;
    const auto stripCount = static_cast<std::size_t>((picture.height + stripRows - 1) / stripRows);
    constexpr int batchRows = stripRows * stripsPerBatch;
    std::vector<Strip> strips;
    std::vector<std::uint8_t> batch; // the row above the batch, then the batch's rows
    std::vector<std::uint8_t> out;
    try {
        strips.resize(stripCount);
        batch.resize(rowBytes * (batchRows + 1));
    } catch (const std::bad_alloc&) {
        return Error{"not enough memory to write PNG"};
    }
    for (int top = 0; top < picture.height; top += batchRows) {
        const int rows = std::min(batchRows, picture.height - top);
        if (top > 0) // the last row of the batch before
            std::memcpy(batch.data(), batch.data() + rowBytes * batchRows, rowBytes);
        for (int r = 0; r < rows; ++r) {
            const std::uint32_t* pixels = (*picture.rowAt)(top + r);
            if (!pixels)
                return Error{"stopped"};
            unpackRow(pixels, picture.width, picture.opaque,
                      batch.data() + rowBytes * static_cast<std::size_t>(r + 1));
        }
        const auto first = static_cast<std::size_t>(top / stripRows);
        const auto count = static_cast<std::size_t>((rows + stripRows - 1) / stripRows);
        concurrentPerform(count, [&](std::size_t i) {
            const std::size_t strip = first + i;
            const std::uint8_t* start = batch.data() + rowBytes * (1 + i * stripRows);
            deflateStrip(strip == 0 ? nullptr : start - rowBytes, start,
                         std::min(stripRows, rows - static_cast<int>(i) * stripRows), rowBytes, bpp,
                         picture.level, strip == 0, strip + 1 == stripCount, strips[strip]);
        });
    }
    uLong adler = 1;
    std::size_t total = 0;
    for (const Strip& strip : strips) {
        if (!strip.ok)
            return Error{"not enough memory to write PNG"};
        adler = adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.length));
        total += strip.size;
    }
    std::vector<Piece> pieces;
    try {
        if (stripCount > 1) { // the zlib trailer; a lone strip is a whole zlib stream already
            Strip& last = strips.back();
            for (int shift = 24; shift >= 0; shift -= 8)
                last.bytes[last.size++] = static_cast<std::uint8_t>(adler >> shift);
        }
        // Chunks of a size every reader takes.
        constexpr std::size_t chunkBytes = std::size_t{128} << 10;
        for (const Strip& strip : strips)
            for (std::size_t at = 0; at < strip.size; at += chunkBytes)
                pieces.push_back({strip.bytes.get() + at, std::min(chunkBytes, strip.size - at)});
        out.reserve(total + 1024);
    } catch (const std::bad_alloc&) {
        return Error{"not enough memory to write PNG"};
    }
    LibpngWriter state{};
    state.out = &out;
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state.message, keepLibpngError,
                                        dropLibpngWarning);
    if (!state.png)
        return Error{"not enough memory to write PNG"};
    state.info = png_create_info_struct(state.png);
    const bool written =
        state.info && writeWithLibpng(state, picture.width, picture.height, picture.opaque,
                                      pieces.data(), pieces.size());
    png_destroy_write_struct(&state.png, &state.info);
    if (!written) {
        if (state.outOfMemory || !state.info)
            return Error{"not enough memory to write PNG"};
        return Error{std::string("could not write PNG: ") + state.message};
    }
    return out;
}

} // namespace

Result<std::vector<std::uint8_t>> encodePng(const Image& image, const PngOptions& options) {
    if (image.isEmpty())
        return Error{"cannot write an empty image as PNG"};
    const auto turned = image.upright();
    if (!turned)
        return turned.error();
    const Image& upright = turned.value();
    const PixelSize size = upright.pixelSize();
    const std::uint32_t* pixels = upright.pixels();
    const RowAt rowAt = [&](int y) {
        return pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width);
    };
    return writePng({&rowAt, size.width, size.height,
                     isOpaque(pixels, static_cast<std::size_t>(size.area())),
                     std::clamp(options.compressionLevel, 0, 9)});
}

Result<std::vector<std::uint8_t>> encodePng(const RowSource& source, const PngOptions& options) {
    if (source.size.isEmpty() || !source.fill)
        return Error{"cannot write an empty image as PNG"};
    constexpr int bandRows = 16;
    std::vector<std::uint32_t> band;
    try {
        band.resize(static_cast<std::size_t>(source.size.width) * bandRows);
    } catch (const std::bad_alloc&) {
        return Error{"not enough memory to write PNG"};
    }
    const auto stride = static_cast<std::size_t>(source.size.width);
    const RowAt rowAt = [&](int y) -> const std::uint32_t* {
        if (y % bandRows == 0 &&
            !source.fill(y, std::min(bandRows, source.size.height - y), band.data()))
            return nullptr;
        return band.data() + static_cast<std::size_t>(y % bandRows) * stride;
    };
    return writePng({&rowAt, source.size.width, source.size.height, true,
                     std::clamp(options.compressionLevel, 0, 9)});
}

} // namespace kit
