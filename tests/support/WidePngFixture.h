#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <png.h>
#include <vector>

namespace testsupport {

// The writing phase, whose frame holds only C state for libpng's longjmp.
inline bool writeWidePngRows(png_structp png, png_infop info, std::FILE* file, png_uint_32 width,
                             png_uint_32 height, int type, int interlace, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 16, type, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

// Writes a PNG of 16 bits a sample through libpng itself: `channels` 1 (grey), 2 (grey and
// alpha), 3 (RGB) or 4 (RGBA), sample `s` of pixel (x, y) being sample(x, y, s) (0 to 65535),
// Adam7-interlaced when asked. False when libpng refuses.
inline bool writeWidePng(const std::filesystem::path& path, int width, int height, int channels,
                         bool interlaced, const std::function<int(int x, int y, int s)>& sample) {
    static constexpr int types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                    PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * channels * 2);
    std::size_t at = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int s = 0; s < channels; ++s) {
                const int v = sample(x, y, s);
                pixels[at++] = static_cast<std::uint8_t>(v >> 8);
                pixels[at++] = static_cast<std::uint8_t>(v);
            }
    std::vector<png_bytep> rows;
    for (int y = 0; y < height; ++y)
        rows.push_back(pixels.data() + static_cast<std::size_t>(y) * width * channels * 2);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool ok =
        png && info &&
        writeWidePngRows(png, info, file, static_cast<png_uint_32>(width),
                         static_cast<png_uint_32>(height), types[channels - 1],
                         interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, rows.data());
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

} // namespace testsupport
