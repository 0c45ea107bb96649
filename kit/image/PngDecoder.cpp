// PNG decoding with libpng (encoding is in PngEncoder.cpp).
//
// libpng reports errors through a function that longjmps back to the setjmp of the phase that
// called it. As with JPEG, each phase is a small function whose frame holds only plain C state;
// every C++ object lives in its caller.

#include "kit/image/ExifMetadata.h"
#include "kit/image/ImageCodec.h"
#include "kit/image/ImageDecoders.h"
#include "kit/image/LibpngHandlers.h"
#include "kit/image/RowSink.h"

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <png.h>
#include <string>
#include <vector>

namespace kit {

namespace {

constexpr bool littleEndian = std::endian::native == std::endian::little;

// Ancillary chunks are few in honest files; these bounds keep a crafted one from making libpng
// store thousands of text chunks or inflate a compressed profile to gigabytes.
constexpr png_uint_32 maxCachedChunks = 1000;
constexpr png_alloc_size_t maxChunkBytes = 16u << 20;

constexpr std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Plain C state of one decoding.
struct PngDecoder {
    png_structp png;
    png_infop info;
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset;
    std::FILE* file;
    bool truncated;
    bool stopped; // by the row handler
    bool hasAlpha;
    bool wide; // 16-bit RGBA rows in native byte order, for decodePngWide
    char message[libpngMessageSize];
};

void readPngData(png_structp png, png_bytep out, std::size_t length) {
    auto* state = static_cast<PngDecoder*>(png_get_io_ptr(png));
    if (state->file) {
        if (std::fread(out, 1, length, state->file) != length) {
            state->truncated = true;
            png_error(png, "truncated");
        }
        return;
    }
    if (length > state->size - state->offset) {
        state->truncated = true;
        png_error(png, "truncated");
    }
    std::memcpy(out, state->data + state->offset, length);
    state->offset += length;
}

// Reads the header chunks and sets libpng up to deliver every colour type as 8-bit pixels laid
// out like native ARGB32 (alpha still straight). Interlacing is set up by startRows.
bool readInfo(PngDecoder& state) {
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    png_structp png = state.png;
    png_infop info = state.info;
    png_set_user_limits(png, maxImageSide, maxImageSide);
    png_set_chunk_cache_max(png, maxCachedChunks);
    png_set_chunk_malloc_max(png, maxChunkBytes);
    png_set_read_fn(png, &state, readPngData);
    png_read_info(png, info);

    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    const bool hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    state.hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || hasTransparency;
    if (state.wide) {
        // Every layout as straight RGBA of 16 bits; 8-bit samples v become v * 257.
        png_set_expand(png);
        if (bitDepth < 16)
            png_set_expand_16(png);
        if ((colorType & PNG_COLOR_MASK_COLOR) == 0)
            png_set_gray_to_rgb(png);
        if (!state.hasAlpha)
            png_set_filler(png, 0xffff, PNG_FILLER_AFTER);
        if (littleEndian)
            png_set_swap(png);
        return true;
    }
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (hasTransparency)
        png_set_tRNS_to_alpha(png);
    if (bitDepth == 16)
        png_set_scale_16(png);
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0)
        png_set_gray_to_rgb(png);
    if (littleEndian) {
        png_set_bgr(png);
        if (!state.hasAlpha)
            png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    } else {
        if (state.hasAlpha)
            png_set_swap_alpha(png);
        else
            png_set_filler(png, 0xff, PNG_FILLER_BEFORE);
    }
    return true;
}

// Finishes the set-up: libpng either merges the passes of an interlaced file itself (into
// whole rows held together) or hands them over one by one.
bool startRows(PngDecoder& state, bool mergePasses) {
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    if (mergePasses)
        png_set_interlace_handling(state.png);
    png_read_update_info(state.png, state.info);
    if (png_get_rowbytes(state.png, state.info) !=
        static_cast<std::size_t>(png_get_image_width(state.png, state.info)) *
            (state.wide ? 8 : 4)) {
        png_error(state.png, "unsupported pixel layout");
    }
    return true;
}

void premultiplyRow(std::uint32_t* pixels, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t p = pixels[i];
        const std::uint32_t a = p >> 24;
        if (a == 255)
            continue;
        if (a == 0) {
            pixels[i] = 0;
            continue;
        }
        pixels[i] = a << 24 | decoders::multiplyByAlpha((p >> 16) & 0xff, a) << 16 |
                    decoders::multiplyByAlpha((p >> 8) & 0xff, a) << 8 |
                    decoders::multiplyByAlpha(p & 0xff, a);
    }
}

// Reads every row into the sink, then the chunks after the image (an eXIf may sit there).
// `wholeRows` holds a row pointer per row when libpng merges interlaced passes into the sink's
// own pixels; otherwise rows (or, interlaced, each pass's rows) go one by one through the sink.
bool readPixels(PngDecoder& state, decoders::RowSink& sink, png_bytepp wholeRows, bool interlaced) {
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    png_structp png = state.png;
    const png_uint_32 width = png_get_image_width(png, state.info);
    const png_uint_32 height = png_get_image_height(png, state.info);
    if (wholeRows) {
        png_read_image(png, wholeRows);
        if (state.hasAlpha)
            for (png_uint_32 y = 0; y < height; ++y)
                premultiplyRow(reinterpret_cast<std::uint32_t*>(wholeRows[y]), width);
    } else if (!interlaced) {
        for (png_uint_32 y = 0; y < height; ++y) {
            std::uint32_t* direct = sink.directRow(static_cast<int>(y));
            std::uint32_t* row = direct ? direct : sink.scratchRow();
            png_read_row(png, reinterpret_cast<png_bytep>(row), nullptr);
            if (state.hasAlpha)
                premultiplyRow(row, width);
            if (!direct)
                sink.push(row);
            else if ((y + 1) % 16 == 0 || y + 1 == height)
                sink.directRowsDone(static_cast<int>(y + 1));
            if (sink.stopped()) {
                state.stopped = true;
                return false;
            }
        }
    } else {
        std::uint32_t* row = sink.scratchRow();
        for (int pass = 0; pass < 7; ++pass) {
            const png_uint_32 rows = PNG_PASS_ROWS(height, pass);
            const png_uint_32 columns = PNG_PASS_COLS(width, pass);
            if (rows == 0 || columns == 0)
                continue; // libpng skips empty passes
            for (png_uint_32 j = 0; j < rows; ++j) {
                png_read_row(png, reinterpret_cast<png_bytep>(row), nullptr);
                if (state.hasAlpha)
                    premultiplyRow(row, columns);
                sink.pushSparse(
                    static_cast<int>(PNG_PASS_START_ROW(pass) + (j << PNG_PASS_ROW_SHIFT(pass))),
                    row, static_cast<int>(PNG_PASS_START_COL(pass)), 1 << PNG_PASS_COL_SHIFT(pass),
                    static_cast<int>(columns));
            }
        }
    }
    png_read_end(png, state.info);
    return true;
}

void premultiplyWideRow(std::uint16_t* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, samples += 4) {
        const std::uint32_t a = samples[3];
        if (a == 65535)
            continue;
        for (int c = 0; c < 3; ++c)
            samples[c] = static_cast<std::uint16_t>(decoders::multiplyByAlpha16(samples[c], a));
    }
}

// Reads every row at 16 bits and hands it over, then the chunks after the image. `whole` holds
// the picture when libpng merges interlaced passes (rows `rowBytes` apart), else it is null and
// `row` takes one row at a time.
bool readWidePixels(PngDecoder& state, const WideRowHandler& handRows, std::uint16_t* row,
                    png_bytepp whole) {
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    png_structp png = state.png;
    const png_uint_32 width = png_get_image_width(png, state.info);
    const png_uint_32 height = png_get_image_height(png, state.info);
    const std::size_t samples = static_cast<std::size_t>(width) * 4;
    if (whole)
        png_read_image(png, whole);
    for (png_uint_32 y = 0; y < height; ++y) {
        std::uint16_t* pixels = whole ? reinterpret_cast<std::uint16_t*>(whole[y]) : row;
        if (!whole)
            png_read_row(png, reinterpret_cast<png_bytep>(pixels), nullptr);
        if (state.hasAlpha)
            premultiplyWideRow(pixels, width);
        if (!handRows(static_cast<int>(y), std::span<const std::uint16_t>(pixels, samples))) {
            state.stopped = true;
            return false;
        }
    }
    png_read_end(png, state.info);
    return true;
}

std::string reasonFor(const PngDecoder& state) {
    if (state.stopped)
        return "stopped";
    if (state.truncated)
        return "truncated PNG data";
    return std::string("invalid PNG data (") + state.message + ")";
}

// The size IHDR declares, read straight from the bytes so that an oversized picture is refused
// with its size named, before libpng is even set up.
std::optional<std::pair<png_uint_32, png_uint_32>>
declaredSize(std::span<const std::uint8_t> data) {
    if (data.size() < 24 || std::memcmp(data.data() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    const auto word = [&](std::size_t at) {
        return static_cast<png_uint_32>(data[at]) << 24 |
               static_cast<png_uint_32>(data[at + 1]) << 16 |
               static_cast<png_uint_32>(data[at + 2]) << 8 | data[at + 3];
    };
    return std::pair{word(16), word(20)};
}

// The orientation an eXIf chunk read so far gives, if any.
std::optional<Orientation> exifOrientation(png_structp png, png_infop info) {
    png_uint_32 exifSize = 0;
    png_bytep exifData = nullptr;
    if (png_get_eXIf_1(png, info, &exifSize, &exifData) == 0 || !exifData || exifSize == 0)
        return std::nullopt;
    // A PNG eXIf chunk holds the EXIF body without the marker a JPEG segment starts with.
    std::vector<std::uint8_t> block(std::begin(exif::header), std::end(exif::header));
    block.insert(block.end(), exifData, exifData + exifSize);
    return exif::orientation(block).value_or(Orientation::up);
}

} // namespace

namespace decoders {

namespace {

// libpng's state for one input, destroyed with its owner, which must not move.
struct OwnedPng {
    std::unique_ptr<PngDecoder> state = std::make_unique<PngDecoder>();
    explicit OwnedPng(const EncodedInput& input) {
        state->data = input.bytes.data();
        state->size = input.bytes.size();
        state->file = input.file;
        state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state->message, keepLibpngError,
                                            dropLibpngWarning);
        if (state->png)
            state->info = png_create_info_struct(state->png);
    }
    ~OwnedPng() {
        if (state->png)
            png_destroy_read_struct(&state->png, state->info ? &state->info : nullptr, nullptr);
    }
    OwnedPng(const OwnedPng&) = delete;
    OwnedPng& operator=(const OwnedPng&) = delete;
};

// Refuses, from the bytes of IHDR, a size over the limits before libpng is even set up, then
// reads the header chunks. The size on success.
Result<PixelSize> readPngInfo(OwnedPng& owned, const EncodedInput& input, std::string_view name,
                              const DecodeOptions& options) {
    if (input.head.size() < sizeof pngSignature ||
        std::memcmp(input.head.data(), pngSignature, sizeof pngSignature) != 0) {
        return failure(name, "not a PNG image");
    }
    if (const auto size = declaredSize(input.head)) {
        const auto [width, height] = *size;
        if (width > 0 && height > 0) {
            if (const auto refused = sizeRefusal(width, height, options))
                return failure(name, *refused);
        }
    }
    PngDecoder& state = *owned.state;
    if (!state.png || !state.info)
        return failure(name, "not enough memory to decode");
    if (!readInfo(state))
        return failure(name, reasonFor(state));
    const PixelSize size{static_cast<int>(png_get_image_width(state.png, state.info)),
                         static_cast<int>(png_get_image_height(state.png, state.info))};
    if (const auto refused = sizeRefusal(static_cast<unsigned long long>(size.width),
                                         static_cast<unsigned long long>(size.height), options))
        return failure(name, *refused);
    return size;
}

} // namespace

Result<ImageHeader> readPngHeader(const EncodedInput& input, std::string_view name,
                                  const DecodeOptions& options) {
    OwnedPng owned(input);
    const auto size = readPngInfo(owned, input, name, options);
    if (!size)
        return size.error();
    return ImageHeader{
        ImageFormat::png, size.value(),
        exifOrientation(owned.state->png, owned.state->info).value_or(Orientation::up),
        png_get_bit_depth(owned.state->png, owned.state->info) == 16 ? 16 : 8};
}

Result<Image> decodePng(const EncodedInput& input, std::string_view name,
                        const DecodeOptions& options, const RowHandler& handRows) {
    OwnedPng owned(input);
    const auto read = readPngInfo(owned, input, name, options);
    if (!read)
        return read.error();
    const PixelSize size = read.value();
    PngDecoder* state = owned.state.get();
    const bool interlaced = png_get_interlace_type(state->png, state->info) == PNG_INTERLACE_ADAM7;
    // An eXIf after the pixels is only seen at the end; the picture is then turned afterwards.
    const std::optional<Orientation> early = exifOrientation(state->png, state->info);
    const Orientation orientation = early.value_or(Orientation::up);
    const PixelSize reduced = reducedSize(size, orientation, options);
    const bool reduces = reduced != size;
    const bool turns = options.upright && orientation != Orientation::up;
    // libpng merges the passes of an interlaced file only into whole rows held together, which
    // is what an unreduced, unturned picture is anyway (unless its rows are handed over);
    // otherwise each pass is spread by hand.
    const bool mergePasses = interlaced && !reduces && !turns && !handRows;
    auto sink = RowSink::create(size, reduced, orientation, options.upright,
                                interlaced && !mergePasses ? RowSink::Order::anyOrder
                                                           : RowSink::Order::topToBottom,
                                handRows);
    if (!sink)
        return failure(name, sink.error().message);
    std::vector<png_bytep> rows;
    if (mergePasses) {
        try {
            rows.resize(static_cast<std::size_t>(size.height));
        } catch (const std::bad_alloc&) {
            return failure(name, notEnoughMemoryFor(size));
        }
        for (int y = 0; y < size.height; ++y)
            rows[static_cast<std::size_t>(y)] =
                reinterpret_cast<png_bytep>(sink.value().directRow(y));
    }
    if (!startRows(*state, mergePasses))
        return failure(name, reasonFor(*state));
    if (!readPixels(*state, sink.value(), mergePasses ? rows.data() : nullptr, interlaced))
        return failure(name, reasonFor(*state));

    Image image = sink.value().finish();
    if (sink.value().stopped())
        return failure(name, "stopped");
    if (early)
        return image;
    const Orientation late = exifOrientation(state->png, state->info).value_or(Orientation::up);
    if (late == Orientation::up)
        return image;
    // Rows handed over are gone: what they still need is told instead.
    if (!options.upright || handRows)
        return image.withOrientation(late);
    auto turned = image.withOrientation(late).upright();
    if (!turned)
        return failure(name, turned.error().message);
    return std::move(turned).value();
}

Result<Orientation> decodePngWide(const EncodedInput& input, std::string_view name,
                                  const DecodeOptions& options, const WideRowHandler& handRows) {
    OwnedPng owned(input);
    owned.state->wide = true;
    const auto read = readPngInfo(owned, input, name, options);
    if (!read)
        return read.error();
    const PixelSize size = read.value();
    PngDecoder* state = owned.state.get();
    const bool interlaced = png_get_interlace_type(state->png, state->info) == PNG_INTERLACE_ADAM7;
    const auto width = static_cast<std::size_t>(size.width);
    // An interlaced picture is whole only once its last pass is read.
    std::vector<std::uint16_t> pixels;
    std::vector<png_bytep> rows;
    try {
        pixels.resize(width * 4 * (interlaced ? static_cast<std::size_t>(size.height) : 1));
        if (interlaced)
            for (int y = 0; y < size.height; ++y)
                rows.push_back(reinterpret_cast<png_bytep>(
                    pixels.data() + static_cast<std::size_t>(y) * width * 4));
    } catch (const std::bad_alloc&) {
        return failure(name, notEnoughMemoryFor(interlaced ? size : PixelSize{size.width, 1}));
    }
    if (!startRows(*state, interlaced))
        return failure(name, reasonFor(*state));
    if (!readWidePixels(*state, handRows, pixels.data(), interlaced ? rows.data() : nullptr))
        return failure(name, reasonFor(*state));
    return exifOrientation(state->png, state->info).value_or(Orientation::up);
}

} // namespace decoders

} // namespace kit
