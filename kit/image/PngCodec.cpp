// PNG decoding with libpng (encoding is in PngEncoder.cpp).
//
// libpng reports errors through a function that longjmps back to the setjmp of the phase that
// called it. As with JPEG, each phase is a small function whose frame holds only plain C state;
// every C++ object lives in its caller.

#include "kit/image/ExifMetadata.h"
#include "kit/image/ImageCodec.h"
#include "kit/image/ImageDecoders.h"
#include "kit/image/LibpngHandlers.h"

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
    bool truncated;
    bool hasAlpha;
    char message[libpngMessageSize];
};

void readPngData(png_structp png, png_bytep out, std::size_t length) {
    auto* state = static_cast<PngDecoder*>(png_get_io_ptr(png));
    if (length > state->size - state->offset) {
        state->truncated = true;
        png_error(png, "truncated");
    }
    std::memcpy(out, state->data + state->offset, length);
    state->offset += length;
}

// Reads the header chunks and sets libpng up to deliver every colour type as 8-bit pixels laid
// out like native ARGB32 (alpha still straight).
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
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) !=
        static_cast<std::size_t>(png_get_image_width(png, info)) * 4) {
        png_error(png, "unsupported pixel layout");
    }
    return true;
}

// Reads all passes into `rows`, then the chunks after the image (an eXIf may sit there).
bool readPixels(PngDecoder& state, png_bytepp rows) {
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    png_read_image(state.png, rows);
    png_read_end(state.png, state.info);
    return true;
}

std::string reasonFor(const PngDecoder& state) {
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

void premultiplyInPlace(PixelBuffer& buffer) {
    std::uint32_t* pixels = buffer.data();
    const std::size_t n = buffer.pixelCount();
    for (std::size_t i = 0; i < n; ++i) {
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

} // namespace

namespace decoders {

Result<Image> decodePng(std::span<const std::uint8_t> data, std::string_view name) {
    if (data.size() < sizeof pngSignature ||
        std::memcmp(data.data(), pngSignature, sizeof pngSignature) != 0) {
        return failure(name, "not a PNG image");
    }
    if (const auto size = declaredSize(data)) {
        const auto [width, height] = *size;
        if (width > 0 && height > 0 &&
            (width > static_cast<png_uint_32>(maxImageSide) ||
             height > static_cast<png_uint_32>(maxImageSide) ||
             !isWithinPixelLimits({static_cast<int>(width), static_cast<int>(height)}))) {
            return failure(name, oversizeReason(width, height));
        }
    }

    auto state = std::make_unique<PngDecoder>();
    state->data = data.data();
    state->size = data.size();
    state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state->message, keepLibpngError,
                                        dropLibpngWarning);
    if (state->png)
        state->info = png_create_info_struct(state->png);
    struct Destroy {
        PngDecoder& state;
        ~Destroy() {
            if (state.png)
                png_destroy_read_struct(&state.png, state.info ? &state.info : nullptr, nullptr);
        }
    } destroy{*state};
    if (!state->png || !state->info)
        return failure(name, "not enough memory to decode");

    if (!readInfo(*state))
        return failure(name, reasonFor(*state));
    const PixelSize size{static_cast<int>(png_get_image_width(state->png, state->info)),
                         static_cast<int>(png_get_image_height(state->png, state->info))};
    if (!isWithinPixelLimits(size))
        return failure(name, oversizeReason(size.width, size.height));
    auto buffer = PixelBuffer::allocate(size, PixelBuffer::Fill::uninitialized);
    std::vector<png_bytep> rows;
    try {
        rows.resize(static_cast<std::size_t>(size.height));
    } catch (const std::bad_alloc&) {
        buffer.reset();
    }
    if (!buffer) {
        return failure(name, "not enough memory for " + std::to_string(size.width) + " x " +
                                 std::to_string(size.height) + " pixels");
    }
    for (int y = 0; y < size.height; ++y)
        rows[static_cast<std::size_t>(y)] = reinterpret_cast<png_bytep>(buffer->row(y));
    if (!readPixels(*state, rows.data()))
        return failure(name, reasonFor(*state));
    if (state->hasAlpha)
        premultiplyInPlace(*buffer);

    Orientation orientation = Orientation::up;
    png_uint_32 exifSize = 0;
    png_bytep exifData = nullptr;
    if (png_get_eXIf_1(state->png, state->info, &exifSize, &exifData) != 0 && exifData &&
        exifSize > 0) {
        // A PNG eXIf chunk holds the EXIF body without the marker a JPEG segment starts with.
        std::vector<std::uint8_t> block(std::begin(exif::header), std::end(exif::header));
        block.insert(block.end(), exifData, exifData + exifSize);
        orientation = exif::orientation(block).value_or(Orientation::up);
    }
    return Image(std::move(*buffer), 1.0, orientation);
}

} // namespace decoders

} // namespace kit
