#pragma once

#include <cstdint>
#include <cstring>
#include <libheif/heif.h>
#include <span>
#include <vector>

namespace testsupport {

// A HEIF (HEVC) or AVIF (AV1) of `width` x `height` straight RGBA pixels (alpha kept when
// `alpha`), encoded by libheif itself at quality 90. Empty when libheif has no encoder for it or
// refuses. `exif`, when given, is a TIFF-structured EXIF block stored with the picture. With
// `icc`, the file carries that profile; with `nclxPrimaries` (an H.273 code point), an nclx colour
// box naming those primaries and the sRGB curve.
inline std::vector<std::uint8_t> writeHeif(const std::vector<std::uint8_t>& rgba, int width,
                                           int height, bool avif, bool alpha = false,
                                           std::span<const std::uint8_t> exif = {},
                                           const std::vector<std::uint8_t>& icc = {},
                                           int nclxPrimaries = 0) {
    std::vector<std::uint8_t> out;
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    const auto format = avif ? heif_compression_AV1 : heif_compression_HEVC;
    if (heif_context_get_encoder_for_format(context, format, &encoder).code == heif_error_Ok &&
        heif_image_create(width, height, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          &image)
                .code == heif_error_Ok &&
        heif_image_add_plane(image, heif_channel_interleaved, width, height, 8).code ==
            heif_error_Ok) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        const int channels = alpha ? 4 : 3;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                std::memcpy(plane + y * stride + x * channels,
                            &rgba[(static_cast<std::size_t>(y) * width + x) * 4], channels);
        if (!icc.empty())
            heif_image_set_raw_color_profile(image, "prof", icc.data(), icc.size());
        // libheif leaves nclx boxes out unless told, for an old reader's sake.
        heif_encoding_options* options = heif_encoding_options_alloc();
        heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
        if (nclxPrimaries != 0) {
            heif_nclx_color_profile_set_color_primaries(nclx,
                                                        static_cast<std::uint16_t>(nclxPrimaries));
            nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
            heif_image_set_nclx_color_profile(image, nclx);
            options->output_nclx_profile = nclx;
            options->macOS_compatibility_workaround_no_nclx_profile = 0;
        }
        heif_encoder_set_lossy_quality(encoder, 90);
        heif_image_handle* handle = nullptr;
        const heif_error encoded =
            heif_context_encode_image(context, image, encoder, options, &handle);
        heif_encoding_options_free(options);
        heif_nclx_color_profile_free(nclx);
        if (encoded.code == heif_error_Ok) {
            const bool described =
                exif.empty() || heif_context_add_exif_metadata(context, handle, exif.data(),
                                                               static_cast<int>(exif.size()))
                                        .code == heif_error_Ok;
            heif_image_handle_release(handle);
            heif_writer writer{};
            writer.writer_api_version = 1;
            writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
                auto* bytes = static_cast<std::vector<std::uint8_t>*>(userdata);
                const auto* from = static_cast<const std::uint8_t*>(data);
                bytes->insert(bytes->end(), from, from + size);
                return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
            };
            if (!described || heif_context_write(context, &writer, &out).code != heif_error_Ok)
                out.clear();
        }
    }
    if (image)
        heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(context);
    return out;
}

} // namespace testsupport
