#pragma once

#include "kit/core/Result.h"
#include "kit/image/Image.h"
#include "kit/image/ImageCodec.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The format-specific halves of decodeImage. Private to kit/image.
namespace kit::decoders {

class RowSink;

// Encoded bytes: all in memory, or read from an open file as the decoder needs them. `head`
// holds the first bytes either way (at least what sniffing and the PNG header need, when the
// file has them); a file is positioned at its start.
struct EncodedInput {
    std::span<const std::uint8_t> head;
    std::span<const std::uint8_t> bytes; // the whole input when in memory
    std::FILE* file = nullptr;
};

// With `handRows`, the rows go there (RowSink) and the picture returned has no pixels, only the
// orientation still to apply to them.
[[nodiscard]] Result<Image> decodeJpeg(const EncodedInput& input, std::string_view name,
                                       const DecodeOptions& options,
                                       const RowHandler& handRows = {});
[[nodiscard]] Result<Image> decodePng(const EncodedInput& input, std::string_view name,
                                      const DecodeOptions& options,
                                      const RowHandler& handRows = {});
[[nodiscard]] Result<Image> decodeTiff(const EncodedInput& input, std::string_view name,
                                       const DecodeOptions& options,
                                       const RowHandler& handRows = {});
[[nodiscard]] Result<ImageHeader> readTiffHeader(const EncodedInput& input, std::string_view name,
                                                 const DecodeOptions& options);
[[nodiscard]] Result<Image> decodeWebp(const EncodedInput& input, std::string_view name,
                                       const DecodeOptions& options,
                                       const RowHandler& handRows = {});
[[nodiscard]] Result<ImageHeader> readWebpHeader(const EncodedInput& input, std::string_view name,
                                                 const DecodeOptions& options);
[[nodiscard]] Result<ImageHeader> readJpegHeader(const EncodedInput& input, std::string_view name,
                                                 const DecodeOptions& options);
[[nodiscard]] Result<ImageHeader> readPngHeader(const EncodedInput& input, std::string_view name,
                                                const DecodeOptions& options);

// The whole encoded input, for decoders that read from memory only: the bytes given, or the
// file read into `storage` (files are bounded by readFileLimited's limit).
[[nodiscard]] Result<std::span<const std::uint8_t>>
wholeInput(const EncodedInput& input, std::string_view name, std::vector<std::uint8_t>& storage);

[[nodiscard]] Result<Image> decodeHeif(const EncodedInput& input, std::string_view name,
                                       const DecodeOptions& options,
                                       const RowHandler& handRows = {});
[[nodiscard]] Result<ImageHeader> readHeifHeader(const EncodedInput& input, std::string_view name,
                                                 const DecodeOptions& options);

// Camera RAW through LibRaw: demosaiced and upright, or the embedded preview for a reduced decode.
[[nodiscard]] Result<Image> decodeRaw(const EncodedInput& input, std::string_view name,
                                      const DecodeOptions& options,
                                      const RowHandler& handRows = {});
[[nodiscard]] Result<ImageHeader> readRawHeader(const EncodedInput& input, std::string_view name,
                                                const DecodeOptions& options);

// The rows of a PNG or TIFF at 16 bits a sample (decodeImageWideRows): those of 16 bits as
// stored, others widened. A decoder of deeper pictures adds its own here; the others' rows are
// widened through `widening`.
[[nodiscard]] Result<Orientation> decodePngWide(const EncodedInput& input, std::string_view name,
                                                const DecodeOptions& options,
                                                const WideRowHandler& handRows);
[[nodiscard]] Result<Orientation> decodeTiffWide(const EncodedInput& input, std::string_view name,
                                                 const DecodeOptions& options,
                                                 const WideRowHandler& handRows);

// A row handler that widens each ARGB32 row it takes (v * 257) and hands it to `handRows`;
// `scratch` holds the wide row and must outlive the handler.
[[nodiscard]] RowHandler widening(const WideRowHandler& handRows,
                                  std::vector<std::uint16_t>& scratch);

// One premultiplied ARGB32 row as 16-bit RGBA samples.
void widenRow(std::span<const std::uint32_t> row, std::uint16_t* out);

// Rounded c * a / 65535 for 16-bit c and a.
[[nodiscard]] constexpr std::uint32_t multiplyByAlpha16(std::uint32_t c, std::uint32_t a) {
    return static_cast<std::uint32_t>((std::uint64_t{c} * a + 32767) / 65535);
}

// "<name>: <reason>", the form of every decoding error.
[[nodiscard]] Error failure(std::string_view name, std::string_view reason);

// The picture a decode handed to `sink`, or the error of a sink its receiver stopped midway.
[[nodiscard]] Result<Image> finishedRows(RowSink& sink, std::string_view name);

// Whether a declared size may be decoded under `options`; the refusal's reason otherwise.
[[nodiscard]] std::optional<std::string>
sizeRefusal(unsigned long long width, unsigned long long height, const DecodeOptions& options);

// The stored-orientation size a decode of `stored` pixels reduces to under `options` (the
// eighth steps of JPEG aside): `minimumSize` keeps the aspect ratio, `maximumSize` caps each
// side of the picture as shown. Never larger than `stored`.
[[nodiscard]] PixelSize reducedSize(PixelSize stored, Orientation orientation,
                                    const DecodeOptions& options);

// Rounded c * a / 255 for bytes c and a, exact for every pair.
[[nodiscard]] constexpr std::uint32_t multiplyByAlpha(std::uint32_t c, std::uint32_t a) {
    const std::uint32_t t = c * a + 128;
    return (t + (t >> 8)) >> 8;
}

} // namespace kit::decoders
