// WebP through libwebp: lossy and lossless, with alpha, its EXIF orientation read from the
// container. libwebp scales a reduced decode itself, so a thumbnail never holds the picture.

#include "kit/image/ExifMetadata.h"
#include "kit/image/ImageCodec.h"
#include "kit/image/ImageDecoders.h"
#include "kit/image/PixelBuffer.h"
#include "kit/image/RowSink.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>
#include <webp/decode.h>
#include <webp/demux.h>

namespace kit::decoders {

namespace {

// Only three statuses get their own message; every other one, a bitstream error among them, is
// reported as invalid data.
std::string reasonFor(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return "truncated WebP data";
    case VP8_STATUS_OUT_OF_MEMORY:
        return "not enough memory to decode";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return "unsupported WebP image";
    default:
        return "invalid WebP data";
    }
}

// The orientation the container's EXIF chunk gives; up without one.
Orientation containerOrientation(std::span<const std::uint8_t> data) {
    const WebPData whole{data.data(), data.size()};
    // WebPDemuxPartial accepts incomplete data instead of refusing it, and the demuxer reads
    // `data` in place through `whole`, so both must outlive `demux`.
    std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(
        WebPDemuxPartial(&whole, nullptr), &WebPDemuxDelete);
    // The format flags tell whether any EXIF chunk exists, which saves a chunk search on most
    // files.
    if (!demux || !(WebPDemuxGetI(demux.get(), WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG))
        return Orientation::up;
    WebPChunkIterator chunk{};
    // Chunk number 1 is the first EXIF chunk; any later ones are ignored.
    if (!WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk))
        return Orientation::up;
    const std::span<const std::uint8_t> payload(chunk.chunk.bytes, chunk.chunk.size);
    // `block` always begins with exif::header: a payload lacking it gets it put in front, and a
    // payload that has it is copied unchanged, so it is never doubled.
    std::vector<std::uint8_t> block;
    // Some writers keep the mark of a JPEG segment in front of the EXIF, most do not.
    if (payload.size() < sizeof exif::header ||
        std::memcmp(payload.data(), exif::header, sizeof exif::header) != 0)
        block.assign(std::begin(exif::header), std::end(exif::header));
    block.insert(block.end(), payload.begin(), payload.end());
    // The iterator is released only after its payload has been copied into `block`.
    WebPDemuxReleaseChunkIterator(&chunk);
    return exif::orientation(block).value_or(Orientation::up);
}

// What the header yields: the stored size, before any reduction, and the orientation to apply.
struct WebpHeader {
    PixelSize size;
    Orientation orientation = Orientation::up;
};

Result<WebpHeader> readHeader(std::span<const std::uint8_t> data, std::string_view name,
                              const DecodeOptions& options) {
    WebPBitstreamFeatures features{};
    const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
    if (status != VP8_STATUS_OK)
        return failure(name, reasonFor(status));
    // The size limit is checked before the animation test, so an oversized animation is refused
    // for its size.
    if (const auto refused = sizeRefusal(static_cast<unsigned long long>(features.width),
                                         static_cast<unsigned long long>(features.height), options))
        return failure(name, *refused);
    if (features.has_animation)
        return failure(name, "animated WebP images are not supported");
    // Orientation comes from a second, demuxer-based pass over the same bytes.
    return WebpHeader{{features.width, features.height}, containerOrientation(data)};
}

} // namespace

Result<ImageHeader> readWebpHeader(const EncodedInput& input, std::string_view name,
                                   const DecodeOptions& options) {
    // `storage` is handed to wholeInput and stays alive for as long as `data` is used below.
    std::vector<std::uint8_t> storage;
    const auto data = wholeInput(input, name, storage);
    if (!data)
        return data.error();
    const auto header = readHeader(data.value(), name, options);
    if (!header)
        return header.error();
    return ImageHeader{ImageFormat::webp, header.value().size, header.value().orientation};
}

Result<Image> decodeWebp(const EncodedInput& input, std::string_view name,
                         const DecodeOptions& options, const RowHandler& handRows) {
    std::vector<std::uint8_t> storage;
    const auto data = wholeInput(input, name, storage);
    if (!data)
        return data.error();
    const auto header = readHeader(data.value(), name, options);
    if (!header)
        return header.error();
    const PixelSize size = header.value().size;
    const Orientation orientation = header.value().orientation;
    // When `reduced` equals `size` no scaling is asked for and libwebp decodes at full size.
    const PixelSize reduced = reducedSize(size, orientation, options);

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return failure(name, "unsupported libwebp version");
    // Premultiplied, in the byte order of native ARGB32.
    config.output.colorspace = std::endian::native == std::endian::little ? MODE_bgrA : MODE_Argb;
    // libwebp scales while decoding, so the full-size picture is never held.
    if (reduced != size) {
        config.options.use_scaling = 1;
        config.options.scaled_width = reduced.width;
        config.options.scaled_height = reduced.height;
    }
    // The sink gets the reduced size for both its sizes, since the rows already arrive scaled.
    auto sink = RowSink::create(reduced, reduced, orientation, options.upright,
                                RowSink::Order::topToBottom, handRows);
    if (!sink)
        return failure(name, sink.error().message);
    // Straight into the picture when it is neither turned nor handed over row by row.
    std::uint32_t* direct = handRows ? nullptr : sink.value().directRow(0);
    // Decoding in place needs the rows to be contiguous: for a width of 100, row 1 must start
    // exactly 100 pixels after row 0. A single-row picture skips the check.
    if (direct && reduced.height > 1 && sink.value().directRow(1) != direct + reduced.width)
        direct = nullptr;
    if (direct) {
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = reinterpret_cast<std::uint8_t*>(direct);
        config.output.u.RGBA.stride = reduced.width * 4;
        // The buffer size is width × 4 × height, e.g. 100 × 50 gives 20000 bytes.
        config.output.u.RGBA.size =
            static_cast<std::size_t>(reduced.width) * 4 * static_cast<std::size_t>(reduced.height);
    }
    const VP8StatusCode status = WebPDecode(data.value().data(), data.value().size(), &config);
    // The decode buffer is freed on every return from here on, whether the decode failed or not;
    // WebPFreeDecBuffer leaves external memory to its owner.
    const std::unique_ptr<WebPDecBuffer, decltype(&WebPFreeDecBuffer)> output(&config.output,
                                                                              &WebPFreeDecBuffer);
    if (status != VP8_STATUS_OK)
        return failure(name, reasonFor(status));
    if (direct) {
        // The rows are already in place, so the sink is only told how many there are.
        sink.value().directRowsDone(reduced.height);
    } else {
        const std::uint8_t* rows = config.output.u.RGBA.rgba;
        // Otherwise each row is copied out at libwebp's stride into a scratch row and pushed,
        // ending early once the sink reports it has stopped.
        for (int y = 0; y < reduced.height && !sink.value().stopped(); ++y) {
            std::uint32_t* row = sink.value().scratchRow();
            std::memcpy(row, rows + static_cast<std::size_t>(y) * config.output.u.RGBA.stride,
                        static_cast<std::size_t>(reduced.width) * 4);
            sink.value().push(row);
        }
    }
    // finishedRows turns the sink's end state into the result.
    return finishedRows(sink.value(), name);
}

} // namespace kit::decoders
