// TIFF through libtiff: 8 and 16 bits, grey and RGB with or without alpha read from their strips
// and tiles directly, other colour models (palette, CMYK, YCbCr...) through libtiff's RGBA
// interface; every compression libtiff reads; premultiplied ARGB32 band by band.

#include "kit/image/ImageCodec.h"
#include "kit/image/ImageDecoders.h"
#include "kit/image/PixelBuffer.h"
#include "kit/image/RowSink.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <tiffio.h>
#include <vector>

namespace kit::decoders {

namespace {

// libtiff reads through these, from memory or from the open file.
struct TiffSource {
    // Input held in memory; read only when `file` is null.
    std::span<const std::uint8_t> bytes;
    // When set, reads go through the file, seeking to `at` first, so the position lives in `at`
    // and not in the FILE.
    std::FILE* file = nullptr;
    // Shared by reads and seeks and may pass `size`; memory reads from there return 0 bytes.
    std::uint64_t at = 0;
    std::uint64_t size = 0;
    // Once it is set, readDirect and decodeTiff treat the read that follows as failed, even if
    // libtiff returned data.
    std::string message; // libtiff's first error
};

// A count of zero or less reads nothing. In memory, it copies what is left: with size 100, at 90
// and count 32, it copies 10 bytes and `at` becomes 100.
tmsize_t readSource(thandle_t handle, void* buffer, tmsize_t count) {
    auto* source = static_cast<TiffSource*>(handle);
    if (count <= 0)
        return 0;
    if (source->file) {
        // A failed seek is reported to libtiff as a read error.
        if (::fseeko(source->file, static_cast<off_t>(source->at), SEEK_SET) != 0)
            return -1;
        const std::size_t got =
            std::fread(buffer, 1, static_cast<std::size_t>(count), source->file);
        source->at += got;
        return static_cast<tmsize_t>(got);
    }
    const std::uint64_t left = source->at < source->size ? source->size - source->at : 0;
    const auto got = static_cast<std::size_t>(std::min<std::uint64_t>(left, count));
    if (got > 0)
        std::memcpy(buffer, source->bytes.data() + source->at, got);
    source->at += got;
    return static_cast<tmsize_t>(got);
}

// The TIFF is opened for reading only.
tmsize_t refuseWrite(thandle_t, void*, tmsize_t) {
    return -1;
}

// SEEK_SET counts from 0, SEEK_CUR from `at`, SEEK_END from `size`. Returns the new position,
// which is not checked against `size`.
toff_t seekSource(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<TiffSource*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = source->at;
    else if (whence == SEEK_END)
        base = source->size;
    source->at = base + offset;
    return source->at;
}

// Closes nothing: the bytes or file stay with the EncodedInput.
int closeSource(thandle_t) {
    return 0;
}
toff_t sourceSize(thandle_t handle) {
    return static_cast<TiffSource*>(handle)->size;
}
// Returning 0 refuses mapping, so every byte goes through readSource.
int noMapping(thandle_t, void**, toff_t*) {
    return 0;
}
void noUnmapping(thandle_t, void*, toff_t) {}

// Keeps only the first error, formatted into at most 511 characters; later ones are dropped.
int keepError(TIFF*, void* userData, const char*, const char* format, va_list arguments) {
    auto* source = static_cast<TiffSource*>(userData);
    if (source->message.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        source->message = text;
    }
    return 1;
}

// Warnings are discarded and never fail a decode.
int dropWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct CloseTiff {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// An open TIFF, its first directory read.
struct OpenedTiff {
    // libtiff keeps pointers to the source as its handle and as error handler data. Being declared
    // before `tiff`, it is destroyed after the TIFF is closed.
    std::unique_ptr<TiffSource> source = std::make_unique<TiffSource>();
    std::unique_ptr<TIFF, CloseTiff> tiff;
    PixelSize size;
    Orientation orientation = Orientation::up;
};

// The most libtiff may allocate at once: a strip or tile of the largest picture the limits let
// through, and far less than a damaged header could ask for.
constexpr tmsize_t maxSingleAllocation = tmsize_t{1} << 30;

// For message "x", this gives "invalid TIFF data (x)"; with no message, the fallback as given.
std::string reasonFor(const TiffSource& source, const char* fallback) {
    if (source.message.empty())
        return fallback;
    return std::string("invalid TIFF data (") + source.message + ")";
}

// With a file, the size comes from fstat, with a negative size read as 0. Errors go to keepError,
// and single allocations are capped. After opening, the size is checked by sizeRefusal before it
// is cast to int. The orientation defaults to top-left and is converted from its EXIF value.
Result<std::unique_ptr<OpenedTiff>> openTiff(const EncodedInput& input, std::string_view name,
                                             const DecodeOptions& options) {
    auto opened = std::make_unique<OpenedTiff>();
    TiffSource& source = *opened->source;
    source.bytes = input.bytes;
    source.file = input.file;
    source.size = input.bytes.size();
    if (input.file) {
        struct stat info {};
        if (::fstat(::fileno(input.file), &info) != 0)
            return failure(name, "cannot tell the file's size");
        source.size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    }
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> tiffOptions(
        TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
    if (!tiffOptions)
        return failure(name, "not enough memory to decode");
    TIFFOpenOptionsSetMaxSingleMemAlloc(tiffOptions.get(), maxSingleAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(tiffOptions.get(), keepError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(tiffOptions.get(), dropWarning, &source);
    // "m": no memory mapping; "h": only the header's first directory is read here.
    opened->tiff.reset(TIFFClientOpenExt(std::string(name).c_str(), "rm", &source, readSource,
                                         refuseWrite, seekSource, closeSource, sourceSize,
                                         noMapping, noUnmapping, tiffOptions.get()));
    if (!opened->tiff)
        return failure(name, reasonFor(source, "not a TIFF image"));
    TIFF* tiff = opened->tiff.get();
    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height))
        return failure(name, reasonFor(source, "invalid TIFF data (no image size)"));
    if (const auto refused = sizeRefusal(width, height, options))
        return failure(name, *refused);
    opened->size = {static_cast<int>(width), static_cast<int>(height)};
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    opened->orientation = orientationFromExif(orientation);
    return opened;
}

// libtiff's packed A B G R (red in the low byte), already premultiplied, as native ARGB32.
void toArgb(const std::uint32_t* from, std::uint32_t* to, int count) {
    // Swaps bytes 0 and 2 and keeps 1 and 3: 0x80112233 becomes 0x80332211.
    for (int x = 0; x < count; ++x) {
        const std::uint32_t p = from[x];
        to[x] = (p & 0xff00ff00u) | (p & 0xffu) << 16 | (p >> 16 & 0xffu);
    }
}

// How the samples of the common layouts are stored: contiguous grey or RGB of 8 or 16 bits,
// with or without alpha. These are read straight from their strips and tiles; anything else
// goes through libtiff's RGBA interface.
struct SampleLayout {
    int bytes = 1;   // per sample
    int samples = 1; // per pixel
    int colours = 1; // 1 grey, 3 RGB
    // When present, alpha is the sample right after the colours.
    int alpha = -1;  // the alpha sample, if any
    // True when the stored colours are already premultiplied.
    bool associated = false;
};

// Only 8- or 16-bit unsigned contiguous grey or RGB with at most one extra sample qualifies, and a
// missing photometric tag rules a file out. An extra sample counts as associated alpha only when
// it is the single one listed as ASSOCALPHA. When it is listed as UNSPECIFIED, it is ignored.
// Otherwise it is unassociated alpha, for example RGB with 4 samples marked UNASSALPHA gives alpha
// 3.
std::optional<SampleLayout> directLayout(TIFF* tiff) {
    std::uint16_t bits = 0, samples = 0, photometric = 0, planar = 0, format = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
        return std::nullopt;
    if ((bits != 8 && bits != 16) || planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT)
        return std::nullopt;
    SampleLayout layout;
    layout.bytes = bits / 8;
    layout.samples = samples;
    if (photometric == PHOTOMETRIC_MINISBLACK)
        layout.colours = 1;
    else if (photometric == PHOTOMETRIC_RGB)
        layout.colours = 3;
    else
        return std::nullopt;
    if (samples < layout.colours || samples > layout.colours + 1)
        return std::nullopt;
    if (samples == layout.colours + 1) {
        std::uint16_t extraCount = 0;
        std::uint16_t* extra = nullptr;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
        layout.alpha = layout.colours;
        layout.associated = extraCount == 1 && extra && extra[0] == EXTRASAMPLE_ASSOCALPHA;
        // An unspecified extra sample is no alpha: the picture is opaque.
        if (extraCount == 1 && extra && extra[0] == EXTRASAMPLE_UNSPECIFIED)
            layout.alpha = -1;
    }
    return layout;
}

// One row of stored samples as premultiplied ARGB32.
void convertRow(const std::uint8_t* from, std::uint32_t* to, int width,
                const SampleLayout& layout) {
    // Sample s of pixel x sits at (x * samples + s) * bytes. 16-bit samples are read in native
    // order and scaled to the nearest 8-bit value: 65535 gives 255, 32768 gives 128.
    const auto sample = [&](int x, int s) -> std::uint32_t {
        const std::uint8_t* at = from + (static_cast<std::size_t>(x) * layout.samples + s) *
                                            static_cast<std::size_t>(layout.bytes);
        if (layout.bytes == 1)
            return *at;
        std::uint16_t wide = 0;
        std::memcpy(&wide, at, 2);
        return (wide * 255u + 32767u) / 65535u;
    };
    // Grey copies its one sample into all three colours. Associated colours are capped at alpha to
    // keep them premultiplied; unassociated ones are multiplied by it.
    for (int x = 0; x < width; ++x) {
        std::uint32_t r = sample(x, 0);
        std::uint32_t g = layout.colours == 3 ? sample(x, 1) : r;
        std::uint32_t b = layout.colours == 3 ? sample(x, 2) : r;
        std::uint32_t a = 255;
        if (layout.alpha >= 0) {
            a = sample(x, layout.alpha);
            if (!layout.associated) {
                r = multiplyByAlpha(r, a);
                g = multiplyByAlpha(g, a);
                b = multiplyByAlpha(b, a);
            } else {
                r = std::min(r, a);
                g = std::min(g, a);
                b = std::min(b, a);
            }
        }
        to[x] = a << 24 | r << 16 | g << 8 | b;
    }
}

// One row of stored samples as premultiplied 16-bit RGBA.
void convertWideRow(const std::uint8_t* from, std::uint16_t* to, int width,
                    const SampleLayout& layout) {
    // 8-bit samples are widened by 257, so 255 becomes 65535.
    const auto sample = [&](int x, int s) -> std::uint32_t {
        const std::uint8_t* at = from + (static_cast<std::size_t>(x) * layout.samples + s) *
                                            static_cast<std::size_t>(layout.bytes);
        if (layout.bytes == 1)
            return *at * 257u;
        std::uint16_t wide = 0;
        std::memcpy(&wide, at, 2);
        return wide;
    };
    // Four values per pixel, so `to` needs width * 4 entries.
    for (int x = 0; x < width; ++x, to += 4) {
        std::uint32_t r = sample(x, 0);
        std::uint32_t g = layout.colours == 3 ? sample(x, 1) : r;
        std::uint32_t b = layout.colours == 3 ? sample(x, 2) : r;
        std::uint32_t a = 65535;
        if (layout.alpha >= 0) {
            a = sample(x, layout.alpha);
            if (!layout.associated) {
                r = multiplyByAlpha16(r, a);
                g = multiplyByAlpha16(g, a);
                b = multiplyByAlpha16(b, a);
            } else {
                r = std::min(r, a);
                g = std::min(g, a);
                b = std::min(b, a);
            }
        }
        to[0] = static_cast<std::uint16_t>(r);
        to[1] = static_cast<std::uint16_t>(g);
        to[2] = static_cast<std::uint16_t>(b);
        to[3] = static_cast<std::uint16_t>(a);
    }
}

// Takes one stored row of samples, top to bottom; false stops the reading.
using StoredRow = std::function<bool(const std::uint8_t* samples)>;

// Reads the common layouts band by band (a strip, or a row of tiles, at a time).
std::optional<std::string> readDirect(TIFF* tiff, TiffSource& source, PixelSize size,
                                      const SampleLayout& layout, const StoredRow& takeRow) {
    // Each stored row is passed to takeRow in order, so a false return stops the reading quietly,
    // with no error. Tiled files fill a band of tileHeight rows tile by tile before the band's
    // rows go out. A read fails when libtiff returns an error or reports a message.
    const std::size_t rowBytes =
        static_cast<std::size_t>(size.width) * layout.samples * layout.bytes;
    std::vector<std::uint8_t> band;
    if (TIFFIsTiled(tiff)) {
        std::uint32_t tileWidth = 0, tileHeight = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
        const tmsize_t tileBytes = TIFFTileSize(tiff);
        if (tileWidth == 0 || tileHeight == 0 || tileBytes <= 0)
            return reasonFor(source, "invalid TIFF data (no tile size)");
        const std::size_t tileRowBytes =
            static_cast<std::size_t>(tileWidth) * layout.samples * layout.bytes;
        std::vector<std::uint8_t> tile;
        try {
            band.resize(rowBytes * tileHeight);
            tile.resize(static_cast<std::size_t>(tileBytes));
        } catch (const std::bad_alloc&) {
            return notEnoughMemoryFor({size.width, static_cast<int>(tileHeight)});
        }
        for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(size.height); y += tileHeight) {
            const std::uint32_t rows =
                std::min<std::uint32_t>(tileHeight, static_cast<std::uint32_t>(size.height) - y);
            for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(size.width); x += tileWidth) {
                if (TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, 0), tile.data(),
                                        tileBytes) < 0 ||
                    !source.message.empty())
                    return reasonFor(source, "truncated TIFF data");
                // Edge tiles are clipped: with width 100, tileWidth 64 and x = 64, only 36 columns
                // are copied.
                const std::size_t columns =
                    std::min<std::uint32_t>(tileWidth, static_cast<std::uint32_t>(size.width) - x);
                const std::size_t offset =
                    static_cast<std::size_t>(x) * layout.samples * layout.bytes;
                for (std::uint32_t r = 0; r < rows; ++r)
                    std::memcpy(band.data() + r * rowBytes + offset, tile.data() + r * tileRowBytes,
                                columns * layout.samples * layout.bytes);
            }
            for (std::uint32_t r = 0; r < rows; ++r)
                if (!takeRow(band.data() + r * rowBytes))
                    return std::nullopt;
        }
        return std::nullopt;
    }
    std::uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // A missing or oversized value makes one strip of the whole picture, and zero becomes 1.
    rowsPerStrip =
        std::clamp<std::uint32_t>(rowsPerStrip, 1, static_cast<std::uint32_t>(size.height));
    try {
        band.resize(rowBytes * rowsPerStrip);
    } catch (const std::bad_alloc&) {
        return notEnoughMemoryFor({size.width, static_cast<int>(rowsPerStrip)});
    }
    for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(size.height); y += rowsPerStrip) {
        const std::uint32_t rows =
            std::min<std::uint32_t>(rowsPerStrip, static_cast<std::uint32_t>(size.height) - y);
        // The last strip may be shorter, so only its rows' bytes are asked for; anything less
        // counts as truncated.
        const tmsize_t wanted = static_cast<tmsize_t>(rowBytes * rows);
        if (TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, y, 0), band.data(), wanted) !=
                wanted ||
            !source.message.empty())
            return reasonFor(source, "truncated TIFF data");
        for (std::uint32_t r = 0; r < rows; ++r)
            if (!takeRow(band.data() + r * rowBytes))
                return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

// Reports 16 bits only for the direct layouts with 16-bit samples; everything else decodes at 8.
Result<ImageHeader> readTiffHeader(const EncodedInput& input, std::string_view name,
                                   const DecodeOptions& options) {
    auto opened = openTiff(input, name, options);
    if (!opened)
        return opened.error();
    const auto layout = directLayout(opened.value()->tiff.get());
    return ImageHeader{ImageFormat::tiff, opened.value()->size, opened.value()->orientation,
                       layout && layout->bytes == 2 ? 16 : 8};
}

// The block closes the opened TIFF before the fallback opens it again through decodeTiff. On the
// direct path, rows are neither reduced nor turned; each is converted into one reused row, and the
// stored orientation is returned.
Result<Orientation> decodeTiffWide(const EncodedInput& input, std::string_view name,
                                   const DecodeOptions& options, const WideRowHandler& handRows) {
    {
        auto opened = openTiff(input, name, options);
        if (!opened)
            return opened.error();
        if (const auto layout = directLayout(opened.value()->tiff.get())) {
            const PixelSize size = opened.value()->size;
            std::vector<std::uint16_t> row;
            try {
                row.resize(static_cast<std::size_t>(size.width) * 4);
            } catch (const std::bad_alloc&) {
                return failure(name, notEnoughMemoryFor({size.width, 1}));
            }
            int y = 0;
            bool stopped = false;
            const StoredRow takeRow = [&](const std::uint8_t* samples) {
                convertWideRow(samples, row.data(), size.width, *layout);
                stopped = !handRows(y++, row);
                return !stopped;
            };
            if (const auto problem = readDirect(opened.value()->tiff.get(), *opened.value()->source,
                                                size, *layout, takeRow))
                return failure(name, *problem);
            // A handler that asked to stop is reported as a failure.
            if (stopped)
                return failure(name, "stopped");
            return opened.value()->orientation;
        }
    }
    // Other colour models are read at 8 bits, through libtiff's RGBA interface.
    std::vector<std::uint16_t> scratch;
    const auto image = decodeTiff(input, name, options, widening(handRows, scratch));
    if (!image)
        return image.error();
    return image.value().orientation();
}

// The sink reduces and, when options.upright asks, turns the picture. Direct layouts are converted
// straight into the sink's scratch row; other colour models are read through libtiff's RGBA
// interface a band at a time.
Result<Image> decodeTiff(const EncodedInput& input, std::string_view name,
                         const DecodeOptions& options, const RowHandler& handRows) {
    auto opened = openTiff(input, name, options);
    if (!opened)
        return opened.error();
    TIFF* tiff = opened.value()->tiff.get();
    TiffSource& source = *opened.value()->source;
    const PixelSize size = opened.value()->size;
    const Orientation orientation = opened.value()->orientation;

    auto sink = RowSink::create(size, reducedSize(size, orientation, options), orientation,
                                options.upright, RowSink::Order::topToBottom, handRows);
    if (!sink)
        return failure(name, sink.error().message);
    if (const auto layout = directLayout(tiff)) {
        RowSink& rows = sink.value();
        const StoredRow takeRow = [&](const std::uint8_t* samples) {
            convertRow(samples, rows.scratchRow(), size.width, *layout);
            rows.push(rows.scratchRow());
            return !rows.stopped();
        };
        if (const auto problem = readDirect(tiff, source, size, *layout, takeRow))
            return failure(name, *problem);
        return finishedRows(rows, name);
    }

    char problem[1024] = {};
    if (!TIFFRGBAImageOK(tiff, problem))
        return failure(name, std::string("unsupported TIFF image (") + problem + ")");
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageBegin(&image, tiff, 1, problem))
        return failure(name, reasonFor(source, "unsupported TIFF image"));
    const std::unique_ptr<TIFFRGBAImage, decltype(&TIFFRGBAImageEnd)> ending(&image,
                                                                             &TIFFRGBAImageEnd);
    // The rows as stored: the sink applies the orientation (libtiff would turn only some).
    image.req_orientation = image.orientation;

    // Whole strips or tile rows at a time, so that none is decoded twice.
    std::uint32_t stored = 0;
    // The band height is the tile height or rows per strip.
    if (TIFFIsTiled(tiff))
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &stored);
    else
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &stored);
    // Bands under 16 rows are raised to the smallest multiple reaching 16: 3 gives 18, 5 gives 20,
    // 1 gives 16. The band is then cut to the picture's height.
    int band = static_cast<int>(std::clamp<std::uint32_t>(stored, 1, 1u << 20));
    if (band < 16)
        band *= (16 + band - 1) / band;
    band = std::min(band, size.height);
    std::vector<std::uint32_t> raster;
    try {
        raster.resize(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(band));
    } catch (const std::bad_alloc&) {
        return failure(name, notEnoughMemoryFor({size.width, band}));
    }
    for (int y = 0; y < size.height && !sink.value().stopped(); y += band) {
        const int rows = std::min(band, size.height - y);
        // Selects the first row TIFFRGBAImageGet returns.
        image.row_offset = y;
        image.col_offset = 0;
        if (!TIFFRGBAImageGet(&image, raster.data(), static_cast<std::uint32_t>(size.width),
                              static_cast<std::uint32_t>(rows)) ||
            !source.message.empty())
            return failure(name, reasonFor(source, "truncated TIFF data"));
        // Raster row r starts r * width pixels in.
        for (int r = 0; r < rows && !sink.value().stopped(); ++r) {
            std::uint32_t* row = sink.value().scratchRow();
            toArgb(raster.data() + static_cast<std::size_t>(r) * size.width, row, size.width);
            sink.value().push(row);
        }
    }
    return finishedRows(sink.value(), name);
}

} // namespace kit::decoders
