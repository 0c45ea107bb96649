// TIFF encoding through libtiff: RGB strips of 8 or 16 bits a sample with the horizontal
// predictor, deflated or LZW-compressed, written into memory (decoding is in TiffDecoder.cpp).
//
// libtiff compresses strips one after another on the writing thread. Deflated strips are
// independent zlib streams, so they are made here instead, a batch of strips at a time on the
// global queue's threads and the calling one, and handed to libtiff as raw strips in order.

#include "kit/dispatch/ConcurrentPerform.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ImageCodec.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <tiffio.h>
#include <vector>
#include <zlib.h>

namespace kit {

namespace {

// The file as libtiff writes it: it seeks back to patch offsets, so it is held in memory.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    std::uint64_t at = 0;
    bool outOfMemory = false;
    std::string message; // libtiff's first error
};

tmsize_t readMemory(thandle_t handle, void* buffer, tmsize_t count) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (count <= 0 || file->at >= file->bytes.size())
        return 0;
    const auto got =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(count), file->bytes.size() - file->at);
    std::memcpy(buffer, file->bytes.data() + file->at, got);
    file->at += got;
    return static_cast<tmsize_t>(got);
}

tmsize_t writeMemory(thandle_t handle, void* buffer, tmsize_t count) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (count <= 0)
        return 0;
    const std::uint64_t end = file->at + static_cast<std::uint64_t>(count);
    try {
        if (end > file->bytes.size()) {
            // Doubling keeps a file written strip by strip from being copied at every strip.
            if (end > file->bytes.capacity())
                file->bytes.reserve(std::max<std::size_t>(end, file->bytes.capacity() * 2));
            file->bytes.resize(end);
        }
    } catch (const std::bad_alloc&) {
        file->outOfMemory = true;
        return -1;
    }
    std::memcpy(file->bytes.data() + file->at, buffer, static_cast<std::size_t>(count));
    file->at = end;
    return count;
}

toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = file->at;
    else if (whence == SEEK_END)
        base = file->bytes.size();
    file->at = base + offset;
    return file->at;
}

int closeMemory(thandle_t) {
    return 0;
}
toff_t memorySize(thandle_t handle) {
    return static_cast<MemoryFile*>(handle)->bytes.size();
}
int noMapping(thandle_t, void**, toff_t*) {
    return 0;
}
void noUnmapping(thandle_t, void*, toff_t) {}

int keepError(TIFF*, void* userData, const char*, const char* format, va_list arguments) {
    auto* file = static_cast<MemoryFile*>(userData);
    if (file->message.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        file->message = text;
    }
    return 1;
}

int dropWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct CloseTiff {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// Rows a strip holds: 64, fewer for very wide pictures so that a strip stays near 8 MB.
int stripRowsFor(std::size_t rowBytes) {
    return static_cast<int>(std::clamp<std::size_t>((std::size_t{8} << 20) / rowBytes, 1, 64));
}

// The horizontal predictor over one row of samples, in place: each sample less the same
// channel's sample of the pixel to its left, modulo the sample's range.
template <typename Sample> void differenceRow(Sample* row, std::size_t samples) {
    for (std::size_t i = samples; i-- > 3;)
        row[i] = static_cast<Sample>(row[i] - row[i - 3]);
}

// One strip as the zlib stream a Deflate TIFF holds, into `out` (of compressBound's size). The
// fast levels (1 to 3) match runs only, as the PNG encoder's do: on differenced photographs
// that costs a few per cent of size (1.5 % on 16-bit samples, whose low bits are noise) for a
// fraction of full matching's time.
bool deflateStrip(const std::uint8_t* samples, std::size_t size, int level,
                  std::vector<std::uint8_t>& out, uLongf& made) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, level <= 3 ? Z_RLE : Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(samples);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
    made = static_cast<uLongf>(z.total_out);
    deflateEnd(&z);
    return done;
}

// Rows `first` ... `first + count - 1` (count at most 16) of samples in native byte order.
using FillSamples = std::function<bool(int first, int count, std::uint8_t* out)>;

Result<std::vector<std::uint8_t>> writeTiff(PixelSize size, int bits, const TiffOptions& options,
                                            const FillSamples& fill) {
    if (size.isEmpty() || !fill)
        return Error{"cannot write an empty image as TIFF"};
    const Error noMemory{"not enough memory to write TIFF"};
    const std::size_t rowBytes = static_cast<std::size_t>(size.width) * 3 * (bits / 8);
    const int stripRows = std::min(stripRowsFor(rowBytes), size.height);
    const std::size_t stripBytes = rowBytes * static_cast<std::size_t>(stripRows);
    const int stripCount = (size.height + stripRows - 1) / stripRows;
    const bool deflates = options.compression == TiffCompression::deflate;
    const int level = std::clamp(options.deflateLevel, 1, 9);

    MemoryFile file;
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> tiffOptions(
        TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
    if (!tiffOptions)
        return noMemory;
    TIFFOpenOptionsSetErrorHandlerExtR(tiffOptions.get(), keepError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(tiffOptions.get(), dropWarning, &file);
    std::unique_ptr<TIFF, CloseTiff> tiff(
        TIFFClientOpenExt("TIFF", "w", &file, readMemory, writeMemory, seekMemory, closeMemory,
                          memorySize, noMapping, noUnmapping, tiffOptions.get()));
    const auto failed = [&file, &noMemory]() -> Error {
        if (file.outOfMemory)
            return noMemory;
        return Error{"could not write TIFF: " +
                     (file.message.empty() ? std::string("libtiff failed") : file.message)};
    };
    if (!tiff)
        return failed();
    TIFF* t = tiff.get();
    const bool fieldsSet =
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(size.width)) &&
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(size.height)) &&
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(bits)) &&
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t{3}) &&
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
        TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
        TIFFSetField(t, TIFFTAG_COMPRESSION,
                     deflates ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_LZW) &&
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(stripRows));
    if (!fieldsSet)
        return failed();
    if (deflates)
        TIFFSetField(t, TIFFTAG_ZIPQUALITY, level);

    // A batch of strips: enough for every pool thread and the calling one, twice over.
    const int batch =
        deflates ? static_cast<int>(2 * (DispatchQueue::global().threadCount() + 1)) : 1;
    std::vector<std::uint8_t> raw;
    std::vector<std::vector<std::uint8_t>> packed;
    std::vector<uLongf> packedSizes;
    try {
        raw.resize(stripBytes * static_cast<std::size_t>(batch));
        if (deflates) {
            packed.resize(static_cast<std::size_t>(batch));
            for (auto& strip : packed)
                strip.resize(compressBound(static_cast<uLong>(stripBytes)));
            packedSizes.resize(static_cast<std::size_t>(batch));
        }
    } catch (const std::bad_alloc&) {
        return noMemory;
    }

    for (int strip = 0; strip < stripCount; strip += batch) {
        const int strips = std::min(batch, stripCount - strip);
        const int top = strip * stripRows;
        const int rows = std::min(strips * stripRows, size.height - top);
        for (int y = 0; y < rows; y += 16)
            if (!fill(top + y, std::min(16, rows - y),
                      raw.data() + static_cast<std::size_t>(y) * rowBytes))
                return Error{"stopped"};
        const auto rowsOf = [&](int s) { return std::min(stripRows, rows - s * stripRows); };
        if (!deflates) {
            if (TIFFWriteEncodedStrip(t, static_cast<std::uint32_t>(strip), raw.data(),
                                      static_cast<tmsize_t>(rowBytes) * rows) < 0)
                return failed();
            continue;
        }
        std::atomic<bool> compressed = true;
        concurrentPerform(static_cast<std::size_t>(strips), [&](std::size_t s) {
            std::uint8_t* samples = raw.data() + s * stripBytes;
            const int count = rowsOf(static_cast<int>(s));
            for (int r = 0; r < count; ++r) {
                std::uint8_t* row = samples + static_cast<std::size_t>(r) * rowBytes;
                if (bits == 16)
                    differenceRow(reinterpret_cast<std::uint16_t*>(row), rowBytes / 2);
                else
                    differenceRow(row, rowBytes);
            }
            packedSizes[s] = 0;
            if (!deflateStrip(samples, rowBytes * static_cast<std::size_t>(count), level, packed[s],
                              packedSizes[s]))
                compressed = false;
        });
        if (!compressed)
            return noMemory;
        for (int s = 0; s < strips; ++s) {
            const auto at = static_cast<std::size_t>(s);
            if (TIFFWriteRawStrip(t, static_cast<std::uint32_t>(strip + s), packed[at].data(),
                                  static_cast<tmsize_t>(packedSizes[at])) < 0)
                return failed();
        }
    }
    if (!TIFFWriteDirectory(t))
        return failed();
    tiff.reset();
    if (file.outOfMemory || !file.message.empty())
        return failed();
    return std::move(file.bytes);
}

} // namespace

Result<std::vector<std::uint8_t>> encodeTiff(const RowSource& source, const TiffOptions& options) {
    if (!source.fill)
        return Error{"cannot write an empty image as TIFF"};
    std::vector<std::uint32_t> band;
    try {
        band.resize(static_cast<std::size_t>(std::max(source.size.width, 0)) * 16);
    } catch (const std::bad_alloc&) {
        return Error{"not enough memory to write TIFF"};
    }
    const auto width = static_cast<std::size_t>(std::max(source.size.width, 0));
    return writeTiff(source.size, 8, options, [&](int first, int count, std::uint8_t* out) {
        if (!source.fill(first, count, band.data()))
            return false;
        const std::size_t pixels = width * static_cast<std::size_t>(count);
        for (std::size_t i = 0; i < pixels; ++i, out += 3) {
            const std::uint32_t p = band[i];
            out[0] = static_cast<std::uint8_t>(p >> 16);
            out[1] = static_cast<std::uint8_t>(p >> 8);
            out[2] = static_cast<std::uint8_t>(p);
        }
        return true;
    });
}

Result<std::vector<std::uint8_t>> encodeTiff(const WideRowSource& source,
                                             const TiffOptions& options) {
    if (!source.fill)
        return Error{"cannot write an empty image as TIFF"};
    return writeTiff(source.size, 16, options, [&](int first, int count, std::uint8_t* out) {
        // The rows are written as the samples' own bytes: the file is in the native byte order.
        return source.fill(first, count, reinterpret_cast<std::uint16_t*>(out));
    });
}

} // namespace kit
