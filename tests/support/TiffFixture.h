#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <tiffio.h>
#include <vector>

namespace testsupport {

// How a test TIFF is laid out.
struct TiffLayout {
    int width = 0;
    int height = 0;
    int bits = 8;    // 8 or 16 per sample
    int samples = 3; // 1 grey, 3 RGB, 4 RGB with unassociated alpha
    std::uint16_t compression = COMPRESSION_NONE;
    int tileSide = 0;     // tiles of this side (a multiple of 16); strips when 0
    int rowsPerStrip = 0; // strips: rows in each; the whole picture when 0
    int orientation = 1;
    bool whiteIsZero = false;        // grey stored as MINISWHITE
    bool fullRange = false;          // 16-bit files: sample() gives 0 to 65535, stored as it is
    std::vector<std::uint8_t> icc{}; // an ICC profile, if any
};

// Writes a TIFF through libtiff itself, sample `s` of pixel (x, y) being sample(x, y, s) (0 to
// 255; 16-bit files store it times 257, so that any reduction to 8 bits gives it back, unless
// the layout asks for the full range). False when libtiff refuses.
inline bool writeTiff(const std::filesystem::path& path, const TiffLayout& layout,
                      const std::function<int(int x, int y, int s)>& sample) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(layout.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(layout.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(layout.bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(layout.samples));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 layout.samples > 1   ? PHOTOMETRIC_RGB
                 : layout.whiteIsZero ? PHOTOMETRIC_MINISWHITE
                                      : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(layout.orientation));
    if (!layout.icc.empty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(layout.icc.size()),
                     layout.icc.data());
    if (layout.samples == 4) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    const int bytesPerSample = layout.bits / 8;
    const auto fill = [&](std::vector<std::uint8_t>& out, int x0, int y0, int w, int h) {
        out.assign(static_cast<std::size_t>(w) * h * layout.samples * bytesPerSample, 0);
        std::size_t at = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                for (int s = 0; s < layout.samples; ++s) {
                    const int v = x < layout.width && y < layout.height ? sample(x, y, s) : 0;
                    if (bytesPerSample == 1) {
                        out[at++] = static_cast<std::uint8_t>(v);
                    } else {
                        const std::uint16_t wide =
                            static_cast<std::uint16_t>(layout.fullRange ? v : v * 257);
                        std::memcpy(&out[at], &wide, 2);
                        at += 2;
                    }
                }
    };
    std::vector<std::uint8_t> buffer;
    bool ok = true;
    if (layout.tileSide > 0) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(layout.tileSide));
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(layout.tileSide));
        for (int y = 0; y < layout.height && ok; y += layout.tileSide)
            for (int x = 0; x < layout.width && ok; x += layout.tileSide) {
                fill(buffer, x, y, layout.tileSide, layout.tileSide);
                ok = TIFFWriteTile(tiff, buffer.data(), static_cast<std::uint32_t>(x),
                                   static_cast<std::uint32_t>(y), 0, 0) >= 0;
            }
    } else {
        const int rows = layout.rowsPerStrip > 0 ? layout.rowsPerStrip : layout.height;
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rows));
        for (int y = 0, strip = 0; y < layout.height && ok; y += rows, ++strip) {
            const int count = std::min(rows, layout.height - y);
            fill(buffer, 0, y, layout.width, count);
            ok = TIFFWriteEncodedStrip(tiff, static_cast<std::uint32_t>(strip), buffer.data(),
                                       static_cast<tmsize_t>(buffer.size())) >= 0;
        }
    }
    TIFFClose(tiff);
    return ok;
}

} // namespace testsupport
