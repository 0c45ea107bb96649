// HEIF (HEVC) and AVIF (AV1) through libheif. libheif applies the container's turn and mirror
// as it decodes, so the picture comes out upright.

#include "kit/image/ImageCodec.h"
#include "kit/image/ImageDecoders.h"
#include "kit/image/PixelBuffer.h"
#include "kit/image/RowSink.h"

#include <libheif/heif.h>
#include <memory>
#include <string>
#include <vector>

namespace kit::decoders {

namespace {

// Deleters that let a unique_ptr hand each libheif object back through its own release call when
// the pointer goes out of scope, including on every early return below.
struct HeifContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HeifImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};

// An allocation failure gets a plain memory message; every other code becomes "invalid HEIF data"
// with libheif's own message in parentheses, or empty parentheses when libheif gave none.
std::string reasonFor(const heif_error& error) {
    if (error.code == heif_error_Memory_allocation_error)
        return "not enough memory to decode";
    return std::string("invalid HEIF data (") + (error.message ? error.message : "") + ")";
}

// The primary picture of a file, its size checked against the limits before any pixel is
// decoded.
struct OpenedHeif {
    // Declared first so it is destroyed last: members go in reverse order, so the handle and then
    // the context are released while the bytes they were read from without copying still exist.
    std::vector<std::uint8_t> storage;
    std::unique_ptr<heif_context, HeifContextFree> context;
    std::unique_ptr<heif_image_handle, HeifHandleRelease> handle;
    PixelSize size;
};

Result<std::unique_ptr<OpenedHeif>> openHeif(const EncodedInput& input, std::string_view name,
                                             const DecodeOptions& options) {
    auto opened = std::make_unique<OpenedHeif>();
    // For in-memory input this is the caller's span and `storage` stays empty; for a file the
    // whole file is read into `storage` and the span points into it.
    const auto data = wholeInput(input, name, opened->storage);
    if (!data)
        return data.error();
    opened->context.reset(heif_context_alloc());
    if (!opened->context)
        return failure(name, "not enough memory to decode");
    // libheif itself refuses a picture with a side over maxImageSide while reading, before
    // sizeRefusal below sees the size.
    heif_context_set_maximum_image_size_limit(opened->context.get(), maxImageSide);
    // libheif keeps pointing into `data` instead of copying it, so those bytes must outlive the
    // context: the file case keeps them in `storage`, the memory case relies on the caller's span.
    heif_error error = heif_context_read_from_memory_without_copy(
        opened->context.get(), data.value().data(), data.value().size(), nullptr);
    if (error.code != heif_error_Ok)
        return failure(name, reasonFor(error));
    heif_image_handle* handle = nullptr;
    error = heif_context_get_primary_image_handle(opened->context.get(), &handle);
    if (error.code != heif_error_Ok)
        return failure(name, reasonFor(error));
    opened->handle.reset(handle);
    const int width = heif_image_handle_get_width(handle);
    const int height = heif_image_handle_get_height(handle);
    // Only negative sizes stop here; zero passes on to sizeRefusal, which reports it as an empty
    // image.
    if (width < 0 || height < 0)
        return failure(name, "invalid HEIF data (no image size)");
    if (const auto refused = sizeRefusal(static_cast<unsigned long long>(width),
                                         static_cast<unsigned long long>(height), options))
        return failure(name, *refused);
    opened->size = {width, height};
    return opened;
}

} // namespace

Result<ImageHeader> readHeifHeader(const EncodedInput& input, std::string_view name,
                                   const DecodeOptions& options) {
    auto opened = openHeif(input, name, options);
    if (!opened)
        return opened.error();
    // The header reports up because the decoded rows are already turned, so a caller must not turn
    // them a second time.
    return ImageHeader{ImageFormat::heif, opened.value()->size, Orientation::up};
}

Result<Image> decodeHeif(const EncodedInput& input, std::string_view name,
                         const DecodeOptions& options, const RowHandler& handRows) {
    auto opened = openHeif(input, name, options);
    if (!opened)
        return opened.error();
    const PixelSize size = opened.value()->size;
    // The sink is told the stored size, the size it may reduce to under the options, and
    // orientation up, so it only scales and never turns the rows.
    auto sink = RowSink::create(size, reducedSize(size, Orientation::up, options), Orientation::up,
                                options.upright, RowSink::Order::topToBottom, handRows);
    if (!sink)
        return failure(name, sink.error().message);
    heif_image* decoded = nullptr;
    const heif_error error =
        heif_decode_image(opened.value()->handle.get(), &decoded, heif_colorspace_RGB,
                          heif_chroma_interleaved_RGBA, nullptr);
    // Owned at once, before the error check, so an image libheif handed back together with an
    // error is still released.
    const std::unique_ptr<heif_image, HeifImageRelease> image(decoded);
    if (error.code != heif_error_Ok)
        return failure(name, reasonFor(error));
    int stride = 0;
    const std::uint8_t* pixels =
        heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    // The loop below reads size.width * 4 bytes from each of size.height rows of this plane, so a
    // plane of any other size is refused before reading.
    if (!pixels || heif_image_get_width(decoded, heif_channel_interleaved) != size.width ||
        heif_image_get_height(decoded, heif_channel_interleaved) != size.height)
        return failure(name, "invalid HEIF data (the picture is not of its declared size)");
    // Image pixels are premultiplied; when libheif delivers straight alpha, each colour channel is
    // multiplied by alpha here.
    const bool premultiplied = heif_image_is_premultiplied_alpha(decoded) != 0;
    // Leaves the loop early once the sink reports stopped; finishedRows then turns that into a
    // "stopped" failure.
    for (int y = 0; y < size.height && !sink.value().stopped(); ++y) {
        // The stride is in bytes and may be larger than width * 4, so each row is found from the
        // stride and not from the width.
        const std::uint8_t* from = pixels + static_cast<std::size_t>(y) * stride;
        std::uint32_t* row = sink.value().scratchRow();
        for (int x = 0; x < size.width; ++x, from += 4) {
            std::uint32_t r = from[0], g = from[1], b = from[2];
            const std::uint32_t a = from[3];
            if (!premultiplied) {
                r = multiplyByAlpha(r, a);
                g = multiplyByAlpha(g, a);
                b = multiplyByAlpha(b, a);
            }
            // Packs the RGBA bytes into one ARGB word: r 0x10, g 0x20, b 0x30, a 0xff give
            // 0xff102030.
            row[x] = a << 24 | r << 16 | g << 8 | b;
        }
        sink.value().push(row);
    }
    return finishedRows(sink.value(), name);
}

} // namespace kit::decoders
