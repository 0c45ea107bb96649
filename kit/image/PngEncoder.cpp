// PNG encoding through libpng; decoding is in PngCodec.cpp. (A writer of our own that deflated
// bands of rows on several threads took 1.59 times libpng's time for a 12-megapixel photograph
// of the same size on a two-core machine, and 1.10 times on one thread: codec_bench.)
//
// libpng reports errors through a function that longjmps back to the setjmp of the phase that
// called it, so the writing phase is a function whose frame holds only plain C state.

#include "kit/image/ImageCodec.h"
#include "kit/image/LibpngHandlers.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <functional>
#include <new>
#include <png.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace kit {

namespace {

// The filter every row gets: each byte minus the floored mean of the same channel in the pixel
// to its left and in the row above. It costs about as little as the sub filter, and on
// photographs the upper neighbour makes the data a few per cent smaller.
constexpr int rowFilter = PNG_FILTER_AVG;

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

// Plain C state of one libpng write; libpng's errors longjmp back into writeWithLibpng.
struct LibpngWriter {
    png_structp png;
    png_infop info;
    std::vector<std::uint8_t>* out;
    bool outOfMemory;
    char message[libpngMessageSize];
    bool stopped; // the rows' source said stop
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

// Writes the whole file; `row` is a buffer of one unpacked row. Its frame holds only plain C
// state, as a longjmp out of libpng requires.
bool writeWithLibpng(LibpngWriter& state, const Picture& picture, std::uint8_t* row) {
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    png_set_write_fn(state.png, &state, appendLibpngData, flushLibpngData);
    png_set_IHDR(state.png, state.info, static_cast<png_uint_32>(picture.width),
                 static_cast<png_uint_32>(picture.height), 8,
                 picture.opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(state.png, PNG_FILTER_TYPE_BASE, rowFilter);
    png_set_compression_level(state.png, picture.level);
    png_set_compression_strategy(state.png, Z_FILTERED);
    png_write_info(state.png, state.info);
    for (int y = 0; y < picture.height; ++y) {
        const std::uint32_t* pixels = (*picture.rowAt)(y);
        if (!pixels) {
            state.stopped = true;
            return false;
        }
        unpackRow(pixels, picture.width, picture.opaque, row);
        png_write_row(state.png, row);
    }
    png_write_end(state.png, nullptr);
    return true;
}

// The file of `picture`.
Result<std::vector<std::uint8_t>> writePng(const Picture& picture) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> row;
    try {
        row.resize(picture.rowBytes());
        out.reserve(static_cast<std::size_t>(picture.width) * picture.height *
                    (picture.opaque ? 3 : 4) / 2);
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
    const bool written = state.info && writeWithLibpng(state, picture, row.data());
    png_destroy_write_struct(&state.png, &state.info);
    if (!written) {
        if (state.stopped)
            return Error{"stopped"};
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
