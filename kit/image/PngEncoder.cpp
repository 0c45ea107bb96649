// PNG encoding without libpng: the rows are filtered here, the image data is deflated by zlib
// in bands of rows on several threads, and the container is written by hand.
//
// A band is deflated as raw deflate data primed with the 32 KiB of filtered bytes before it,
// and ends on a sync flush (an empty stored block, which byte-aligns it without ending the
// stream); only the last band finishes the stream. The bands laid end to end behind a zlib
// header are therefore one valid deflate stream whose back-references never reach further than
// a single-stream encoder's could. The Adler-32 of the whole data is combined from the bands'.

#include "kit/image/PngEncoder.h"

#include "kit/dispatch/DispatchQueue.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <zlib.h>

namespace kit {

namespace {

constexpr std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint8_t colorTypeRgb = 2;
constexpr std::uint8_t colorTypeRgba = 6;
constexpr std::uint8_t filterTypeAverage = 3;

// Filtered bytes per band when the caller leaves the choice to us. Priming and flushing cost
// well under 1% of a band this long, and a photograph makes dozens of bands, enough for the
// workers to finish together.
constexpr std::size_t bandBytesTarget = 1u << 20;
// The deflate window: the history a band is primed with.
constexpr std::size_t dictionaryBytes = 32768;
// IDAT payloads are cut at this size; decoders read the chunks as one stream.
constexpr std::size_t idatPayloadLimit = 256u << 10;

// zlib counts input in 32-bit units; the pixel limits keep any band's data below that.
static_assert(static_cast<unsigned long long>(maxImagePixels) * 4 + maxImageSide < (1ULL << 32));

bool isOpaque(const std::uint32_t* pixels, std::size_t count) {
    std::uint32_t all = 0xffffffffu;
    for (std::size_t i = 0; i < count; ++i)
        all &= pixels[i];
    return (all >> 24) == 0xff;
}

// One row as straight RGB, or RGBA when the picture has transparency, from premultiplied ARGB.
void unpackRow(const std::uint32_t* in, int width, bool opaque, std::uint8_t* out) {
    if (opaque) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = in[x];
            out[0] = static_cast<std::uint8_t>(p >> 16);
            out[1] = static_cast<std::uint8_t>(p >> 8);
            out[2] = static_cast<std::uint8_t>(p);
            out += 3;
        }
        return;
    }
    for (int x = 0; x < width; ++x) {
        const std::uint32_t p = in[x];
        const std::uint32_t a = p >> 24;
        std::uint32_t r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        if (a != 255 && a != 0) {
            r = std::min<std::uint32_t>(255, (r * 255 + a / 2) / a);
            g = std::min<std::uint32_t>(255, (g * 255 + a / 2) / a);
            b = std::min<std::uint32_t>(255, (b * 255 + a / 2) / a);
        }
        out[0] = static_cast<std::uint8_t>(r);
        out[1] = static_cast<std::uint8_t>(g);
        out[2] = static_cast<std::uint8_t>(b);
        out[3] = static_cast<std::uint8_t>(a);
        out += 4;
    }
}

// The average filter: each byte minus the floored mean of the same channel in the pixel to its
// left and in the row above (`above` is all zeros for the first row). It costs about as little
// as the sub filter, and on photographs the upper neighbour makes the data a few per cent
// smaller. Reads only unfiltered bytes, so the loop carries no dependency and vectorises.
void filterAverage(const std::uint8_t* row, const std::uint8_t* above, std::size_t length,
                   std::size_t pixelBytes, std::uint8_t* out) {
    *out++ = filterTypeAverage;
    for (std::size_t i = 0; i < pixelBytes; ++i)
        out[i] = static_cast<std::uint8_t>(row[i] - (above[i] >> 1));
    for (std::size_t i = pixelBytes; i < length; ++i) {
        const std::uint8_t left = row[i - pixelBytes], up = above[i];
        // (left + up) / 2 without leaving eight bits.
        const auto mean = static_cast<std::uint8_t>((left & up) + ((left ^ up) >> 1));
        out[i] = static_cast<std::uint8_t>(row[i] - mean);
    }
}

void appendBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
        static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    out.insert(out.end(), bytes, bytes + 4);
}

// Appends one chunk: length, type, data and the CRC-32 of type and data.
void appendChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data,
                 std::size_t size) {
    const auto* typeBytes = reinterpret_cast<const Bytef*>(type);
    appendBigEndian32(out, static_cast<std::uint32_t>(size));
    out.insert(out.end(), typeBytes, typeBytes + 4);
    out.insert(out.end(), data, data + size);
    uLong crc = crc32(0L, typeBytes, 4);
    // crc32 given no buffer answers its initial value rather than the running CRC.
    if (size > 0)
        crc = crc32(crc, data, static_cast<uInt>(size));
    appendBigEndian32(out, static_cast<std::uint32_t>(crc));
}

// Appends image data as IDAT chunks of at most idatPayloadLimit bytes each.
void appendIdat(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const std::size_t part = std::min(size, idatPayloadLimit);
        appendChunk(out, "IDAT", data, part);
        data += part;
        size -= part;
    }
}

// The two bytes that open a zlib stream with a 32 KiB window, rating the level as zlib does.
std::array<std::uint8_t, 2> zlibHeader(int level) {
    const unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    const unsigned cmf = 0x78;
    unsigned flg = levelFlags << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    return {static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg)};
}

enum class BandFailure { none, outOfMemory, compression };

struct Band {
    // Complete IDAT chunks.
    std::vector<std::uint8_t> chunks;
    // The last band only: its final deflate bytes, left for the caller to close with the
    // stream's checksum.
    std::vector<std::uint8_t> tail;
    uLong adler = 0;
    std::size_t filteredBytes = 0;
    BandFailure failure = BandFailure::none;
};

struct Picture {
    const std::uint32_t* pixels;
    int width;
    int height;
    bool opaque;
    int level;
    int rowsPerBand;

    [[nodiscard]] std::size_t rowBytes() const {
        return 1 + static_cast<std::size_t>(width) * (opaque ? 3 : 4);
    }
};

// Owns a deflate stream for the length of one band.
struct Deflater {
    z_stream stream{};
    bool live = false;
    ~Deflater() {
        if (live)
            deflateEnd(&stream);
    }
};

// Filters and deflates band `index` of the picture into `band`. Runs on any thread; reads only
// the picture's pixels and writes only `band`.
void compressBand(const Picture& picture, int index, int bandCount, Band& band) {
    const int firstRow = index * picture.rowsPerBand;
    const int rows = std::min(picture.rowsPerBand, picture.height - firstRow);
    const bool last = index == bandCount - 1;
    const std::size_t rowBytes = picture.rowBytes();
    // A filtered row depends only on its own pixels and the row above, so the rows before the
    // band can be filtered again here to prime the dictionary rather than waiting for the
    // band that owns them.
    int primeRows = 0;
    if (picture.level > 0 && firstRow > 0) {
        primeRows = static_cast<int>(
            std::min<std::size_t>(firstRow, (dictionaryBytes + rowBytes - 1) / rowBytes));
    }
    const std::size_t primeBytes = static_cast<std::size_t>(primeRows) * rowBytes;
    const std::size_t dataBytes = static_cast<std::size_t>(rows) * rowBytes;
    const auto filtered = std::make_unique_for_overwrite<std::uint8_t[]>(primeBytes + dataBytes);
    const std::size_t pixelBytes = picture.opaque ? 3 : 4;
    const std::size_t unpackedBytes = rowBytes - 1;
    std::vector<std::uint8_t> unpacked(2 * unpackedBytes);
    std::uint8_t* above = unpacked.data();
    std::uint8_t* current = above + unpackedBytes;
    const int startRow = firstRow - primeRows;
    const auto rowPixels = [&](int y) {
        return picture.pixels + static_cast<std::size_t>(y) * picture.width;
    };
    if (startRow > 0)
        unpackRow(rowPixels(startRow - 1), picture.width, picture.opaque, above);
    for (int row = 0; row < primeRows + rows; ++row) {
        unpackRow(rowPixels(startRow + row), picture.width, picture.opaque, current);
        filterAverage(current, above, unpackedBytes, pixelBytes,
                      filtered.get() + static_cast<std::size_t>(row) * rowBytes);
        std::swap(above, current);
    }
    const std::uint8_t* data = filtered.get() + primeBytes;
    band.filteredBytes = dataBytes;
    band.adler = adler32(adler32(0L, Z_NULL, 0), data, static_cast<uInt>(dataBytes));

    Deflater deflater;
    z_stream& stream = deflater.stream;
    const int init = deflateInit2(&stream, picture.level, Z_DEFLATED, -15, 8, Z_FILTERED);
    if (init != Z_OK) {
        band.failure = init == Z_MEM_ERROR ? BandFailure::outOfMemory : BandFailure::compression;
        return;
    }
    deflater.live = true;
    if (primeBytes > 0) {
        const std::size_t dictionary = std::min(primeBytes, dictionaryBytes);
        if (deflateSetDictionary(&stream, data - dictionary, static_cast<uInt>(dictionary)) !=
            Z_OK) {
            band.failure = BandFailure::compression;
            return;
        }
    }

    std::vector<std::uint8_t> payload(idatPayloadLimit);
    std::size_t used = 0;
    if (index == 0) {
        const auto header = zlibHeader(picture.level);
        std::memcpy(payload.data(), header.data(), header.size());
        used = header.size();
    }
    band.chunks.reserve(dataBytes / 2 + 64);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(dataBytes);
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    while (true) {
        stream.next_out = payload.data() + used;
        stream.avail_out = static_cast<uInt>(idatPayloadLimit - used);
        const int status = deflate(&stream, flush);
        if (status != Z_OK && status != Z_STREAM_END) {
            band.failure = BandFailure::compression;
            return;
        }
        const bool full = stream.avail_out == 0;
        used = idatPayloadLimit - stream.avail_out;
        if (full) {
            appendChunk(band.chunks, "IDAT", payload.data(), used);
            used = 0;
        }
        // A sync flush is complete once deflate returns with room to spare.
        if (last ? status == Z_STREAM_END : !full && stream.avail_in == 0)
            break;
    }
    if (last) {
        payload.resize(used);
        band.tail = std::move(payload);
    } else if (used > 0) {
        appendChunk(band.chunks, "IDAT", payload.data(), used);
    }
}

// The bands of one picture, handed out to whichever thread asks next. Shared with the pool
// tasks, which may start after the encoder has returned and then find nothing left to do.
struct BandedJob {
    Picture picture{};
    std::vector<Band> bands;
    std::atomic<int> nextBand{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable finished;
    int doneBands = 0;

    void work() {
        const int bandCount = static_cast<int>(bands.size());
        int done = 0;
        for (int index = nextBand++; index < bandCount; index = nextBand++) {
            Band& band = bands[static_cast<std::size_t>(index)];
            if (!failed) {
                try {
                    compressBand(picture, index, bandCount, band);
                } catch (const std::bad_alloc&) {
                    band.failure = BandFailure::outOfMemory;
                }
                if (band.failure != BandFailure::none)
                    failed = true;
            }
            ++done;
        }
        if (done == 0)
            return;
        std::lock_guard lock(mutex);
        doneBands += done;
        if (doneBands == bandCount)
            finished.notify_all();
    }
};

int defaultRowsPerBand(int width, int height, bool opaque) {
    const std::size_t rowBytes = 1 + static_cast<std::size_t>(width) * (opaque ? 3 : 4);
    const std::size_t rows = std::max<std::size_t>(1, bandBytesTarget / rowBytes);
    return static_cast<int>(std::min<std::size_t>(rows, static_cast<std::size_t>(height)));
}

Result<std::vector<std::uint8_t>> assemble(const Picture& picture, std::vector<Band>& bands) {
    uLong adler = adler32(0L, Z_NULL, 0);
    std::size_t total = sizeof pngSignature + 25 + 12;
    for (const Band& band : bands) {
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.filteredBytes));
        total += band.chunks.size();
    }
    std::vector<std::uint8_t>& tail = bands.back().tail;
    total += tail.size() + 4 + 12 * (1 + (tail.size() + 4) / idatPayloadLimit);

    std::vector<std::uint8_t> out;
    out.reserve(total);
    out.insert(out.end(), std::begin(pngSignature), std::end(pngSignature));
    std::vector<std::uint8_t> header;
    appendBigEndian32(header, static_cast<std::uint32_t>(picture.width));
    appendBigEndian32(header, static_cast<std::uint32_t>(picture.height));
    // Bit depth 8; compression, filter method and interlace all 0.
    const std::uint8_t rest[5] = {8, picture.opaque ? colorTypeRgb : colorTypeRgba, 0, 0, 0};
    header.insert(header.end(), rest, rest + 5);
    appendChunk(out, "IHDR", header.data(), header.size());
    for (Band& band : bands) {
        out.insert(out.end(), band.chunks.begin(), band.chunks.end());
        band.chunks = {};
    }
    appendBigEndian32(tail, static_cast<std::uint32_t>(adler));
    appendIdat(out, tail.data(), tail.size());
    appendChunk(out, "IEND", nullptr, 0);
    return out;
}

} // namespace

namespace encoders {

Result<std::vector<std::uint8_t>> encodePngInBands(const Image& image, const PngOptions& options,
                                                   std::optional<int> rowsPerBand) {
    if (image.isEmpty())
        return Error{"cannot write an empty image as PNG"};
    const auto turned = image.upright();
    if (!turned)
        return turned.error();
    const Image& upright = turned.value();
    const PixelSize size = upright.pixelSize();
    const std::uint32_t* pixels = upright.pixels();
    const bool opaque = isOpaque(pixels, static_cast<std::size_t>(size.area()));
    const int rows = std::clamp(
        rowsPerBand.value_or(defaultRowsPerBand(size.width, size.height, opaque)), 1, size.height);
    const int bandCount = (size.height + rows - 1) / rows;

    std::shared_ptr<BandedJob> job;
    try {
        job = std::make_shared<BandedJob>();
        job->bands.resize(static_cast<std::size_t>(bandCount));
    } catch (const std::bad_alloc&) {
        return Error{"not enough memory to write PNG"};
    }
    job->picture = Picture{
        pixels, size.width, size.height, opaque, std::clamp(options.compressionLevel, 0, 9), rows};
    if (bandCount > 1) {
        GlobalQueue& pool = DispatchQueue::global();
        const int helpers = std::min<int>(static_cast<int>(pool.threadCount()) - 1, bandCount - 1);
        for (int i = 0; i < helpers; ++i)
            pool.async([job] { job->work(); });
    }
    // This thread works too, so the encoder finishes even when every pool worker is busy (or
    // is itself waiting in here): a band it waits for has always been started by someone.
    job->work();
    {
        std::unique_lock lock(job->mutex);
        job->finished.wait(lock, [&] { return job->doneBands == bandCount; });
    }
    for (const Band& band : job->bands) {
        if (band.failure == BandFailure::outOfMemory)
            return Error{"not enough memory to write PNG"};
        if (band.failure == BandFailure::compression)
            return Error{"could not write PNG: compression failed"};
    }
    try {
        return assemble(job->picture, job->bands);
    } catch (const std::bad_alloc&) {
        return Error{"not enough memory to write PNG"};
    }
}

} // namespace encoders

Result<std::vector<std::uint8_t>> encodePng(const Image& image, const PngOptions& options) {
    return encoders::encodePngInBands(image, options, std::nullopt);
}

} // namespace kit
