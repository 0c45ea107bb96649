// Writes the decoders' fuzzers' seed corpora into the folder given first, one sub-folder a format
// (jpeg, png, tiff, webp, heif, raw): small JPEGs and PNGs in each EXIF orientation, TIFFs of each
// depth, model, layout and compression, WebPs, HEICs and AVIFs, DNGs with and without a preview,
// with and without dates, each behind the selector byte the fuzzers read first. With a
// second folder, the merge fuzzer's seeds go there: triplets of passes in both formats and at 16
// bits, whole, cut short, transparent and with a sink that fills up (see MergeCheck.h).
#include "fuzz/DecodeCheck.h"
#include "fuzz/MergeCheck.h"
#include "kit/image/ImageCodec.h"
#include "tests/support/DngFixture.h"
#include "tests/support/HeifFixture.h"
#include "tests/support/WebpFixture.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tiffio.h>
#include <vector>
#include <zlib.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A little-endian TIFF body holding one IFD0 entry: the orientation tag.
Bytes tiffWithOrientation(int orientation) {
    // Little-endian TIFF header ("II", 42, first IFD at offset 8), then one 12-byte entry: tag
    // 0x0112 (orientation), type 3 (SHORT), count 1, the value held inline in the entry's first
    // two bytes, and a zero next-IFD offset; 26 bytes in all.
    return {'I',  'I',  42, 0, 8, 0, 0, 0, // header, IFD at 8
            1,    0,                       // one entry
            0x12, 0x01, 3,  0, 1, 0, 0, 0, static_cast<std::uint8_t>(orientation), 0, 0, 0, //
            0,    0,    0,  0}; // no next IFD
}

// Takes the JPEG by value and returns a copy with an APP1 segment added right after the two-byte
// start-of-image marker, which encodeJpeg's output is expected to begin with.
Bytes jpegWithOrientation(Bytes jpeg, int orientation) {
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes tiff = tiffWithOrientation(orientation);
    exif.insert(exif.end(), tiff.begin(), tiff.end());
    // The segment length counts its own two length bytes plus the payload: 6 bytes of "Exif\0\0"
    // plus the 26-byte TIFF body gives 32, so the length is 34, written big-endian.
    const std::size_t length = exif.size() + 2;
    Bytes segment = {0xff, 0xe1, static_cast<std::uint8_t>(length >> 8),
                     static_cast<std::uint8_t>(length & 0xff)};
    segment.insert(segment.end(), exif.begin(), exif.end());
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

void putBigEndian32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Inserts an eXIf chunk right after IHDR (signature 8 bytes, IHDR 25 bytes).
Bytes pngWithOrientation(Bytes png, int orientation) {
    // The PNG chunk length counts only the data (the 26 TIFF bytes), not the type; the CRC covers
    // type and data, as the PNG format requires.
    const Bytes tiff = tiffWithOrientation(orientation);
    Bytes chunk;
    putBigEndian32(chunk, static_cast<std::uint32_t>(tiff.size()));
    const Bytes typeAndData = [&] {
        Bytes b = {'e', 'X', 'I', 'f'};
        b.insert(b.end(), tiff.begin(), tiff.end());
        return b;
    }();
    chunk.insert(chunk.end(), typeAndData.begin(), typeAndData.end());
    putBigEndian32(chunk, static_cast<std::uint32_t>(
                              crc32(0, typeAndData.data(), static_cast<uInt>(typeAndData.size()))));
    // Offset 33 places the chunk after IHDR and ahead of any chunk the encoder wrote later.
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    return png;
}

// An opaque test picture: red ramps with x, green with y, blue fixed at 0x40; since x < width, x *
// 255 / width stays below 255 (width 24, x 23 gives 244).
kit::Image pattern(int width, int height) {
    auto buffer = kit::PixelBuffer::allocate({width, height});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            buffer->row(y)[x] = 0xff000000u | static_cast<std::uint32_t>(x * 255 / width) << 16 |
                                static_cast<std::uint32_t>(y * 255 / height) << 8 | 0x40;
    return kit::Image(std::move(*buffer));
}

// Writes a seed into the sub-folder of its format, beside `path`.
void write(const std::filesystem::path& path, std::uint8_t selector, const Bytes& bytes) {
    // The format is sniffed on the file bytes alone, before the selector is prepended; bytes no
    // decoder recognises land in an "unknown" folder. folder / "dated.jpg" with JPEG bytes becomes
    // folder/jpeg/dated.jpg.
    const auto format = kit::sniffImageFormat(bytes);
    const auto folder = path.parent_path() / (format ? fuzzing::formatName(*format) : "unknown");
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / path.filename(), std::ios::binary);
    out.put(static_cast<char>(selector));
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Unlike write, adds no selector and does not sniff, because merge seeds already carry their
// selector from joinMergeInput; the folder must exist.
void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A small TIFF written through libtiff: `bits` per sample, `samples` per pixel, in strips of
// three rows or in 16 x 16 tiles, under `compression`, with an orientation tag. Empty on failure.
Bytes tiffSeed(const std::filesystem::path& scratch, int bits, int samples, bool tiled,
               std::uint16_t compression, int orientation) {
    // 11 rows in strips of 3 leave a last strip of 2 rows, and 19 columns need a second 16-wide
    // tile, so partial strips and tiles are always exercised.
    constexpr int width = 19, height = 11;
    // libtiff writes to a real file, so the seed goes through `scratch` and is read back after
    // TIFFClose.
    TIFF* tiff = TIFFOpen(scratch.c_str(), "w");
    if (!tiff)
        return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    // Two samples (grey plus alpha) or four (RGB plus alpha) mark the last sample as unassociated
    // alpha.
    if (samples == 4 || samples == 2) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    const int side = tiled ? 16 : 3;
    // One band serves every strip or tile: 8-bit RGB strips take 19 * 3 * 3 = 171 bytes, a 16-bit
    // grey tile 16 * 16 * 1 * 2 = 512.
    Bytes band(static_cast<std::size_t>(tiled ? 16 : width) * side * samples * bits / 8);
    for (std::size_t i = 0; i < band.size(); ++i)
        band[i] = static_cast<std::uint8_t>(i * 37 + 11);
    bool ok = true;
    if (tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        // With height 11 only y = 0 runs; x takes 0 and 16, so two tiles are written.
        for (int y = 0; y < height && ok; y += 16)
            for (int x = 0; x < width && ok; x += 16)
                ok = TIFFWriteTile(tiff, band.data(), static_cast<std::uint32_t>(x),
                                   static_cast<std::uint32_t>(y), 0, 0) >= 0;
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, side);
        // strip * 3 < 11 holds for strips 0 to 3, so four strips are written.
        for (int strip = 0; strip * side < height && ok; ++strip)
            ok = TIFFWriteEncodedStrip(tiff, static_cast<std::uint32_t>(strip), band.data(),
                                       static_cast<tmsize_t>(band.size())) >= 0;
    }
    // Closing writes the directory, so the file is complete only after this call.
    TIFFClose(tiff);
    std::ifstream in(scratch, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(scratch);
    // Any failed strip or tile write discards the file and returns empty, which main reports as a
    // failure.
    return ok ? bytes : Bytes{};
}

// A pass whose channels all differ from the other passes', with detail that JPEG keeps coarsely.
kit::Image passPattern(int pass, int width, int height, std::uint32_t alpha = 0xff) {
    auto buffer = kit::PixelBuffer::allocate({width, height});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A byte that differs per pass: pass 0 gives 3x + 5y, pass 2 gives 5x + 3y, times 7,
            // kept to 8 bits.
            const auto v = static_cast<std::uint32_t>((x * (pass + 3) + y * (5 - pass)) * 7) & 0xff;
            // Alpha 0x80, pass 1, x 1, y 0: v is 28, premultiplied 14, green (14 + 85) * 128 / 255
            // = 49, blue 241 * 128 / 255 = 120.
            const std::uint32_t premultiplied = v * alpha / 255;
            buffer->row(y)[x] = alpha << 24 | premultiplied << 16 |
                                ((premultiplied + 85 * std::uint32_t(pass)) & 0xff) * alpha / 255
                                    << 8 |
                                (255 - premultiplied) * alpha / 255;
        }
    return kit::Image(std::move(*buffer));
}

// 16-bit passes, as 16-bit TIFF and PNG, whole, beside an 8-bit pass, cut short and with a sink
// that fills up: the merge runs at 16 bits into PNG, or into TIFF where the selector asks for
// JPEG (see MergeCheck.h).
bool writeDeepMergeSeeds(const std::filesystem::path& folder, const Bytes& narrow) {
    // Each pass is 48 x 40 pixels of three 16-bit samples, spread over the whole 16-bit range so
    // no pass fits in 8 bits.
    constexpr int width = 48, height = 40;
    std::array<Bytes, 3> tiff, png;
    for (int p = 0; p < 3; ++p) {
        const kit::WideRowSource source{
            {width, height}, [p](int first, int count, std::uint16_t* out) {
                for (int y = first; y < first + count; ++y)
                    for (int x = 0; x < width; ++x)
                        for (int s = 0; s < 3; ++s)
                            *out++ = static_cast<std::uint16_t>(
                                (x * 4099 + y * 7919 + s * 12345 + p * 20011) % 65536);
                return true;
            }};
        auto encodedTiff = kit::encodeTiff(source);
        Bytes encodedPng;
        // encodePng streams into this sink, which collects every chunk and never refuses one.
        const auto written = kit::encodePng(source, {}, [&](std::span<const std::uint8_t> b) {
            encodedPng.insert(encodedPng.end(), b.begin(), b.end());
            return true;
        });
        if (!encodedTiff || !written)
            return false;
        tiff[std::size_t(p)] = std::move(encodedTiff).value();
        png[std::size_t(p)] = std::move(encodedPng);
    }
    // Selector 0 gives a 16-bit PNG merge; selector 1 asks for JPEG, and because the passes are
    // deep, checkMerge switches it to TIFF, as the names say.
    for (const std::uint8_t output : {0, 1}) {
        const std::string suffix = output ? "-to-tiff" : "-to-png16";
        writeFile(folder / ("tiff16" + suffix), fuzzing::joinMergeInput(output, tiff));
        writeFile(folder / ("png16" + suffix), fuzzing::joinMergeInput(output, png));
        // The 8-bit magenta pass sits between two 16-bit ones; checkMerge runs deep when any pass
        // header reports more than 8 bits, so the narrow pass is read through the wide path.
        writeFile(folder / ("deep-mixed" + suffix),
                  fuzzing::joinMergeInput(output, {tiff[0], narrow, png[2]}));
        for (std::size_t cut = 0; cut < 3; ++cut) {
            // A copy of the whole set, so only pass `cut` is shortened to three fifths of its
            // bytes; the magenta cut comes from the PNGs, the others from the TIFFs.
            auto passes = cut == 1 ? png : tiff;
            passes[cut].resize(passes[cut].size() * 3 / 5);
            writeFile(folder / ("deep-cut" + std::to_string(cut) + suffix),
                      fuzzing::joinMergeInput(output, passes));
        }
        // output | 2 | 8 sets the sink-limit bit, and selector >> 2 is 2, so splitMergeInput
        // refuses bytes after 2 * 256 = 512.
        writeFile(folder / ("deep-full-disk" + suffix),
                  fuzzing::joinMergeInput(static_cast<std::uint8_t>(output | 2 | 2 << 2), tiff));
    }
    return true;
}

// The folder is created here because writeFile does not create it; the 8-bit seeds come first,
// then the deep ones.
bool writeMergeSeeds(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    constexpr int width = 48, height = 40;
    std::array<Bytes, 3> png, jpeg;
    for (int p = 0; p < 3; ++p) {
        auto encodedPng = kit::encodePng(passPattern(p, width, height));
        auto encodedJpeg = kit::encodeJpeg(passPattern(p, width, height), {});
        if (!encodedPng || !encodedJpeg)
            return false;
        png[std::size_t(p)] = std::move(encodedPng).value();
        jpeg[std::size_t(p)] = std::move(encodedJpeg).value();
    }
    // A magenta pass at alpha 0x80; checkMerge still expects an opaque merged pixel whose green is
    // this pass's decoded green.
    const auto translucent = kit::encodePng(passPattern(1, width, height, 0x80));
    if (!translucent)
        return false;
    for (const std::uint8_t output : {0, 1}) {
        const std::string suffix = output ? "-to-jpeg" : "-to-png";
        writeFile(folder / ("png" + suffix), fuzzing::joinMergeInput(output, png));
        writeFile(folder / ("jpeg" + suffix), fuzzing::joinMergeInput(output, jpeg));
        writeFile(folder / ("mixed" + suffix),
                  fuzzing::joinMergeInput(output, {jpeg[0], png[1], jpeg[2]}));
        writeFile(folder / ("translucent" + suffix),
                  fuzzing::joinMergeInput(output, {png[0], translucent.value(), png[2]}));
        for (std::size_t cut = 0; cut < 3; ++cut) {
            // The magenta cut comes from the PNG set, cyan and yellow cuts from the JPEG set; each
            // loop copies the set, so the full ones stay whole for later seeds.
            auto passes = cut == 1 ? png : jpeg;
            passes[cut].resize(passes[cut].size() * 3 / 5);
            writeFile(folder / ("cut" + std::to_string(cut) + suffix),
                      fuzzing::joinMergeInput(output, passes));
        }
        // A sink that takes 512 bytes and refuses the rest.
        writeFile(folder / ("full-disk" + suffix),
                  fuzzing::joinMergeInput(static_cast<std::uint8_t>(output | 2 | 2 << 2), jpeg));
    }
    // The PNG magenta pass serves as the 8-bit pass among the deep ones.
    return writeDeepMergeSeeds(folder, png[1]);
}

} // namespace

// Exit status 2 for a wrong argument count, 1 when any seed cannot be made, 0 once every seed is
// written.
int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER [MERGE-FOLDER]\n", argv[0]);
        return 2;
    }
    // The merge seeds are written first, so a failure there stops before any decoder seed is
    // written.
    if (argc == 3 && !writeMergeSeeds(argv[2])) {
        std::fprintf(stderr, "could not encode the merge seeds\n");
        return 1;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const kit::Image image = pattern(24, 16);
    kit::JpegOptions dated;
    // A dated JPEG gives the EXIF date reader in checkDecode a value to parse.
    dated.dateTimeOriginal = "2021:06:30 12:34:56";
    const auto jpeg = kit::encodeJpeg(image, {});
    const auto datedJpeg = kit::encodeJpeg(pattern(17, 9), dated);
    const auto png = kit::encodePng(image);
    if (!jpeg || !datedJpeg || !png) {
        std::fprintf(stderr, "could not encode the seeds\n");
        return 1;
    }
    // Selector 3: bit 0 sets a minimum size of {1 + (3 >> 1) % 64, 1 + (3 >> 3) % 48} = {2, 1};
    // bit 7 is clear, so no upright decode.
    write(folder / "dated.jpg", 3, datedJpeg.value());
    // Orientation 1 to 8 in each format; the selectors (31 to 248 for JPEG, 29 to 232 for PNG)
    // reach 0x80 from orientation 5 on, so those decode upright, while odd selectors also ask for
    // a minimum size.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const auto n = std::to_string(orientation);
        write(folder / ("o" + n + ".jpg"), static_cast<std::uint8_t>(orientation * 31),
              jpegWithOrientation(jpeg.value(), orientation));
        write(folder / ("o" + n + ".png"), static_cast<std::uint8_t>(orientation * 29),
              pngWithOrientation(png.value(), orientation));
    }
    struct TiffSeed {
        int bits, samples;
        bool tiled;
        std::uint16_t compression;
        int orientation;
    };
    int number = 0;
    // Seven combinations covering 8 and 16 bits, one to four samples, strips and tiles, four
    // compressions and orientations 1, 3, 6 and 8.
    for (const TiffSeed seed :
         {TiffSeed{8, 3, false, COMPRESSION_NONE, 1}, TiffSeed{8, 3, true, COMPRESSION_LZW, 6},
          TiffSeed{16, 3, false, COMPRESSION_ADOBE_DEFLATE, 1},
          TiffSeed{16, 1, true, COMPRESSION_LZW, 8}, TiffSeed{8, 1, false, COMPRESSION_PACKBITS, 3},
          TiffSeed{8, 4, false, COMPRESSION_LZW, 1},
          TiffSeed{16, 2, true, COMPRESSION_ADOBE_DEFLATE, 1}}) {
        // Each seed reuses the same scratch path, and tiffSeed removes it before returning.
        const Bytes tiff = tiffSeed(folder / "scratch.tif", seed.bits, seed.samples, seed.tiled,
                                    seed.compression, seed.orientation);
        if (tiff.empty()) {
            std::fprintf(stderr, "could not write the TIFF seeds\n");
            return 1;
        }
        ++number;
        // Selectors run 23, 46, ... 161, one per seed number 1 to 7.
        write(folder / ("t" + std::to_string(number) + ".tif"),
              static_cast<std::uint8_t>(number * 23), tiff);
    }
    // WebP, lossless and lossy, opaque and translucent, with and without an EXIF orientation.
    Bytes bgra;
    // 13 x 7 = 91 pixels of four bytes; odd pixels are opaque, even ones take alpha i * 2 (at most
    // 180), and the casts keep only the low byte of the larger products.
    for (int i = 0; i < 13 * 7; ++i)
        bgra.insert(bgra.end(), {static_cast<std::uint8_t>(i * 3), static_cast<std::uint8_t>(i * 7),
                                 static_cast<std::uint8_t>(i * 11),
                                 static_cast<std::uint8_t>(i % 2 ? 255 : i * 2)});
    for (int variant = 0; variant < 4; ++variant) {
        // Even variants pass true as the fourth argument; variants 2 and 3 add orientation 6.
        const Bytes webp = testsupport::writeWebp(
            bgra, 13, 7, variant % 2 == 0, variant >= 2 ? std::optional<int>(6) : std::nullopt);
        if (webp.empty()) {
            std::fprintf(stderr, "could not write the WebP seeds\n");
            return 1;
        }
        write(folder / ("w" + std::to_string(variant) + ".webp"),
              static_cast<std::uint8_t>(variant * 41 + 5), webp);
    }
    // HEIC and AVIF, opaque and with alpha (RGBA samples: the same bytes serve).
    for (int variant = 0; variant < 4; ++variant) {
        // Variants 2 and 3 are written as AVIF, the others as HEIC; odd variants set the last
        // flag, which the comment above ties to alpha.
        const Bytes heif = testsupport::writeHeif(bgra, 13, 7, variant >= 2, variant % 2 == 1);
        if (heif.empty()) {
            std::fprintf(stderr, "could not write the HEIF seeds\n");
            return 1;
        }
        write(folder / ("h" + std::to_string(variant) + (variant >= 2 ? ".avif" : ".heic")),
              static_cast<std::uint8_t>(variant * 53 + 9), heif);
    }
    // DNGs: the sensor's data alone or behind a preview, turned, dated, and at sizes that leave a
    // partial colour filter cell.
    for (int variant = 0; variant < 4; ++variant) {
        testsupport::DngLayout layout;
        // Sizes run 12 x 8, 15 x 9, 18 x 10 and 21 x 11.
        layout.width = 12 + variant * 3;
        layout.height = 8 + variant;
        // Variant 1 is turned with orientation 6, variant 3 with 3, the others stay at 1.
        layout.orientation = variant == 1 ? 6 : variant == 3 ? 3 : 1;
        layout.asShotNeutral = {0.6, 1, 0.8};
        if (variant >= 2)
            layout.previewSize = std::array{6, 4};
        if (variant == 0)
            layout.dateTimeOriginal = "2021:06:30 12:34:56";
        const auto scratch = folder / "scratch.dng";
        // The callback gives a linear RGB value per sensor position, rising with x, y and their
        // sum.
        const bool written = testsupport::writeDng(scratch, layout, [](int x, int y) {
            return testsupport::LinearRgb{x * 0.05, y * 0.07, (x + y) * 0.02};
        });
        // The scratch file is read and removed even when writeDng reports failure, so no scratch
        // file is left behind; the failure is reported just after.
        std::ifstream in(scratch, std::ios::binary);
        const Bytes dng((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(scratch);
        if (!written || dng.empty()) {
            std::fprintf(stderr, "could not write the DNG seeds\n");
            return 1;
        }
        // Selectors 1, 68, 135 and 202; the last two reach 0x80 and decode upright.
        write(folder / ("r" + std::to_string(variant) + ".dng"),
              static_cast<std::uint8_t>(variant * 67 + 1), dng);
    }
    return 0;
}
