#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tiffio.h>
#include <vector>

namespace testsupport {

// A linear-light colour, each component 0 to 1.
using LinearRgb = std::array<double, 3>;

// How a test DNG is made: a sensor of `width` x `height` behind an RGGB colour filter whose
// native colours are linear sRGB's (so the picture's colours are known without a camera's
// matrix), 12 bits over a black level.
struct DngLayout {
    int width = 0;
    int height = 0;
    int orientation = 1; // the TIFF tag
    // The camera's white balance: what a neutral surface records in R, G and B.
    LinearRgb asShotNeutral = {1, 1, 1};
    std::uint16_t blackLevel = 256;
    std::uint16_t whiteLevel = 4095;
    std::optional<std::string> dateTimeOriginal; // "YYYY:MM:DD HH:MM:SS"
    // When set, an 8-bit RGB preview of this size and flat colour comes first (as cameras store
    // theirs) and the sensor's data moves to a sub-folder.
    std::optional<std::array<int, 2>> previewSize;
    std::array<std::uint8_t, 3> previewColour = {255, 255, 0};
};

// Linear sRGB's primaries from CIE XYZ (D65), the matrix a DNG's ColorMatrix1 holds for a camera
// that sees exactly those primaries.
inline constexpr float xyzToLinearSrgb[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                             0.0415f, 0.0557f,  -0.2040f, 1.0570f};

// Writes a DNG through libtiff with its colour filter tags, the scene's linear colour at pixel
// (x, y) being scene(x, y) (under a neutral light: the camera's balance scales what the sensor
// records). False when libtiff refuses.
inline bool writeDng(const std::filesystem::path& path, const DngLayout& layout,
                     const std::function<LinearRgb(int x, int y)>& scene) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff)
        return false;
    static const TIFFFieldInfo dateField[] = {
        {36867, 20, 20, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("DateTimeOriginal")}};
    TIFFMergeFieldInfo(tiff, dateField, 1);

    const auto identify = [&] {
        static const std::uint8_t version[4] = {1, 4, 0, 0};
        static const std::uint8_t backward[4] = {1, 1, 0, 0};
        TIFFSetField(tiff, TIFFTAG_DNGVERSION, version);
        TIFFSetField(tiff, TIFFTAG_DNGBACKWARDVERSION, backward);
        TIFFSetField(tiff, TIFFTAG_MAKE, "Prisel");
        TIFFSetField(tiff, TIFFTAG_MODEL, "Test Sensor");
        TIFFSetField(tiff, TIFFTAG_UNIQUECAMERAMODEL, "Prisel Test Sensor");
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(layout.orientation));
        TIFFSetField(tiff, TIFFTAG_COLORMATRIX1, 9, xyzToLinearSrgb);
        TIFFSetField(tiff, TIFFTAG_CALIBRATIONILLUMINANT1, std::uint16_t{21}); // D65
        const float neutral[3] = {static_cast<float>(layout.asShotNeutral[0]),
                                  static_cast<float>(layout.asShotNeutral[1]),
                                  static_cast<float>(layout.asShotNeutral[2])};
        TIFFSetField(tiff, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
        if (layout.dateTimeOriginal)
            TIFFSetField(tiff, 36867, layout.dateTimeOriginal->c_str());
    };

    bool ok = true;
    if (layout.previewSize) {
        const auto [width, height] = *layout.previewSize;
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t{8});
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t{3});
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height));
        identify();
        std::uint64_t subFolder = 0;
        TIFFSetField(tiff, TIFFTAG_SUBIFD, std::uint16_t{1}, &subFolder);
        std::vector<std::uint8_t> row;
        for (int x = 0; x < width; ++x)
            row.insert(row.end(), layout.previewColour.begin(), layout.previewColour.end());
        for (int y = 0; y < height && ok; ++y)
            ok = TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0) >= 0;
        ok = ok && TIFFWriteDirectory(tiff);
    }

    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, std::uint32_t{0});
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(layout.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(layout.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, std::uint16_t{16});
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t{1});
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, std::uint16_t{32803}); // colour filter array
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(layout.height));
    static const std::uint16_t repeat[2] = {2, 2};
    static const std::uint8_t rggb[4] = {0, 1, 1, 2};
    TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, rggb);
    const float black = layout.blackLevel;
    const std::uint32_t white = layout.whiteLevel;
    TIFFSetField(tiff, TIFFTAG_BLACKLEVEL, 1, &black);
    TIFFSetField(tiff, TIFFTAG_WHITELEVEL, 1, &white);
    if (!layout.previewSize)
        identify();
    // The folder goes before the data, as cameras write it, so that a file cut short keeps it.
    ok = ok && TIFFCheckpointDirectory(tiff);
    std::vector<std::uint16_t> row(static_cast<std::size_t>(layout.width));
    const double range = layout.whiteLevel - layout.blackLevel;
    for (int y = 0; y < layout.height && ok; ++y) {
        for (int x = 0; x < layout.width; ++x) {
            const int filter = (y % 2) + (x % 2); // 0 red, 1 green, 2 blue
            const double seen = scene(x, y)[filter] * layout.asShotNeutral[filter];
            row[x] = static_cast<std::uint16_t>(layout.blackLevel +
                                                std::lround(std::clamp(seen, 0.0, 1.0) * range));
        }
        ok = TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0) >= 0;
    }
    ok = ok && TIFFWriteDirectory(tiff);
    TIFFClose(tiff);
    return ok;
}

// The 8-bit sRGB value of a linear-light component, as a decoder should give it.
inline int srgbByte(double linear) {
    const double encoded =
        linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return static_cast<int>(std::lround(encoded * 255));
}

} // namespace testsupport
