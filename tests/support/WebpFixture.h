/*
 * Encodes BGRA pixels with libwebp's one-shot encoders; when an orientation is given, it reopens
 * the result with WebPMux to add an EXIF chunk and reassembles the file.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <vector>
#include <webp/encode.h>
#include <webp/mux.h>

namespace testsupport {

// A WebP of `width` x `height` straight (unpremultiplied) BGRA pixels, written by libwebp
// itself: lossless, or lossy at quality 90; with an EXIF chunk giving `orientation` when set.
// Empty when libwebp refuses.
inline std::vector<std::uint8_t> writeWebp(const std::vector<std::uint8_t>& bgra, int width,
                                           int height, bool lossless,
                                           std::optional<int> orientation = std::nullopt) {
    std::uint8_t* encoded = nullptr;
    // The stride is width * 4, so bgra must hold tightly packed rows of at least width * height *
    // 4 bytes; a size of 0 means libwebp refused.
    const std::size_t size =
        lossless ? WebPEncodeLosslessBGRA(bgra.data(), width, height, width * 4, &encoded)
                 : WebPEncodeBGRA(bgra.data(), width, height, width * 4, 90, &encoded);
    // The bytes are copied out before libwebp's buffer is freed; when encoding failed, file is
    // empty.
    std::vector<std::uint8_t> file(encoded, encoded + size);
    WebPFree(encoded);
    if (size == 0 || !orientation)
        return file;
    // A little-endian TIFF body whose first folder holds only the orientation.
    const std::uint8_t exif[] = {'I',
                                 'I',
                                 42,
                                 0,
                                 8,
                                 0,
                                 0,
                                 0,
                                 1,
                                 0,
                                 0x12,
                                 0x01,
                                 3,
                                 0,
                                 1,
                                 0,
                                 0,
                                 0,
                                 static_cast<std::uint8_t>(*orientation),
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 0};
    const WebPData image{file.data(), file.size()};
    const WebPData exifData{exif, sizeof exif};
    // With copy_data 1, the mux keeps its own copies of the image and the chunk.
    WebPMux* mux = WebPMuxCreate(&image, 1);
    // Zero-initialised, so WebPDataClear does nothing when assembly never ran.
    WebPData assembled{};
    std::vector<std::uint8_t> out;
    if (mux && WebPMuxSetChunk(mux, "EXIF", &exifData, 1) == WEBP_MUX_OK &&
        WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK)
        out.assign(assembled.bytes, assembled.bytes + assembled.size);
    // Cleanup runs whether or not the mux steps succeeded; a failure at any step returns an empty
    // vector, dropping the encoded image too.
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

} // namespace testsupport
