// PNG encoding: the rows are filtered and deflated here, in strips on every core, and libpng
// writes the file around them (signature, header, chunks and their checksums) as they are done;
// decoding is in PngDecoder.cpp.
//
// libpng reports errors through a function that longjmps back to the setjmp of the phase that
// called it, so the writing phase is a function whose frame holds only plain C state.

#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ImageCodec.h"
#include "kit/image/LibpngHandlers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <png.h>
#include <span>
#include <string>
#include <vector>
#include <zlib.h>

namespace kit {

namespace {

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

// One row of 16-bit RGB samples as PNG stores them, most significant byte first.
void unpackWideRow(const std::uint16_t* in, int width, std::uint8_t* out) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 3; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(in[i] >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(in[i]);
    }
}

// Row `y` of the picture, asked for top to bottom; null stops the writing.
using RowAt = std::function<const std::uint32_t*(int y)>;
// The same for a picture of 16-bit RGB samples.
using WideRowAt = std::function<const std::uint16_t*(int y)>;

struct Picture {
    const RowAt* rowAt;
    int width;
    int height;
    bool opaque;
    int level;
    // When set, the rows come from here instead, and the file has 16 bits a sample (opaque).
    const WideRowAt* wideRowAt = nullptr;

    [[nodiscard]] int bytesPerPixel() const { return wideRowAt ? 6 : opaque ? 3 : 4; }
    [[nodiscard]] std::size_t rowBytes() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel());
    }
};

// The image data is deflated in strips of rows, each strip on its own as raw deflate data on the
// global queue's threads while the next strips are unpacked, and the strips are joined into the
// one zlib stream the file holds: the zlib header comes first, every strip but the last ends on
// a byte boundary (a sync flush), and the checksum of the whole, combined from the strips', comes
// last. A strip starts with an empty window, which costs a few bytes in a strip of 64 rows. The
// strips go out in order as they are done, so that the file is written while it is made.
constexpr int stripRows = 64;

// The fast levels match runs only: on filtered photographs that gives smaller files than
// zlib's own fast levels, in about half the time. Level 0 stores, whatever the strategy.
int strategyFor(int level) {
    return level <= 3 ? Z_RLE : Z_FILTERED;
}

// The zlib header for `level`, rating it as zlib does (0 for its fastest work).
std::array<std::uint8_t, 2> zlibHeader(int level) {
    const unsigned rating = level < 2 || strategyFor(level) == Z_RLE ? 0
                            : level < 6                              ? 1
                            : level == 6                             ? 2
                                                                     : 3;
    const unsigned cmf = 0x78; // deflate with a 32 KiB window
    unsigned flg = rating << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    return {static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg)};
}

// The average filter: each byte minus the floored mean of the same channel in the pixel to its
// left and in the row above (none above the first row).
void filterRow(const std::uint8_t* row, const std::uint8_t* above, std::size_t bytes, int bpp,
               std::uint8_t* out) {
    out[0] = PNG_FILTER_VALUE_AVG;
    ++out;
    const auto step = static_cast<std::size_t>(bpp);
    for (std::size_t i = 0; i < bytes; ++i) {
        const unsigned left = i >= step ? row[i - step] : 0;
        const unsigned up = above ? above[i] : 0;
        out[i] = static_cast<std::uint8_t>(row[i] - ((left + up) >> 1));
    }
}

// One strip on its way: its unpacked rows, then its deflated bytes. A slot's buffers and deflate
// state serve strip after strip, so a long picture does not keep asking for fresh memory.
struct Slot {
    // The row above the strip (unused for the first), then the strip's rows.
    std::vector<std::uint8_t> rows;
    std::vector<std::uint8_t> filtered; // one filtered row
    z_stream z{};
    bool zReady = false;
    // Deflated bytes: `size` of `capacity`, never zeroed first.
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t capacity = 0;
    std::size_t size = 0;
    uLong adler = 1;        // of the filtered rows, as zlib's trailer wants it
    std::size_t length = 0; // the filtered rows' bytes
    int count = 0;          // rows in the strip
    bool first = false, last = false;
    bool ok = false;
    // The strip waiting to be deflated, until a thread takes it; -1 when none waits.
    std::atomic<int> waiting{-1};
    bool done = false; // the strip taken is deflated (guarded by the pipeline's mutex)

    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() {
        if (zReady)
            deflateEnd(&z);
    }
};

// Appends deflate's output to the slot's bytes, growing them when a strip deflates badly.
bool growOutput(Slot& slot) {
    const std::size_t used = slot.capacity;
    auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(used * 2);
    std::memcpy(larger.get(), slot.bytes.get(), used);
    slot.bytes = std::move(larger);
    slot.capacity = used * 2;
    slot.z.next_out = slot.bytes.get() + used;
    slot.z.avail_out = static_cast<uInt>(slot.capacity - used);
    return true;
}

// Filters and deflates the slot's rows as raw deflate data.
void deflateSlot(Slot& slot, std::size_t rowBytes, int bpp, int level) {
    slot.ok = false;
    slot.size = 0;
    slot.adler = 1;
    slot.length = 0;
    try {
        if (!slot.zReady) {
            if (deflateInit2(&slot.z, level, Z_DEFLATED, -15, 8, strategyFor(level)) != Z_OK)
                return;
            slot.zReady = true;
        } else if (deflateReset(&slot.z) != Z_OK) {
            return;
        }
        const std::size_t raw = (rowBytes + 1) * static_cast<std::size_t>(slot.count);
        const std::size_t bound = deflateBound(&slot.z, raw) + 64;
        if (slot.capacity < bound) {
            slot.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
            slot.capacity = bound;
        }
        slot.filtered.resize(rowBytes + 1);
    } catch (const std::bad_alloc&) {
        return;
    }
    z_stream& z = slot.z;
    // The first strip leaves room for the zlib header, written over it when it goes out.
    const std::size_t start = slot.first ? 2 : 0;
    z.next_out = slot.bytes.get() + start;
    z.avail_out = static_cast<uInt>(slot.capacity - start);
    for (int r = 0; r < slot.count; ++r) {
        const std::uint8_t* row = slot.rows.data() + static_cast<std::size_t>(r + 1) * rowBytes;
        filterRow(row, r == 0 && slot.first ? nullptr : row - rowBytes, rowBytes, bpp,
                  slot.filtered.data());
        slot.adler =
            adler32(slot.adler, slot.filtered.data(), static_cast<uInt>(slot.filtered.size()));
        slot.length += slot.filtered.size();
        z.next_in = slot.filtered.data();
        z.avail_in = static_cast<uInt>(slot.filtered.size());
        const int flush = r + 1 < slot.count ? Z_NO_FLUSH : slot.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            if (z.avail_out == 0) {
                try {
                    growOutput(slot);
                } catch (const std::bad_alloc&) {
                    return;
                }
            }
            const int result = deflate(&z, flush);
            if (result == Z_STREAM_ERROR)
                return;
            if (flush == Z_FINISH ? result == Z_STREAM_END : z.avail_in == 0 && z.avail_out != 0)
                break;
        }
    }
    slot.size = slot.capacity - z.avail_out;
    // Room for the zlib trailer after the last strip.
    slot.ok = slot.capacity - slot.size >= 4;
}

// The strips in flight, shared with the pool tasks that deflate them: a task that starts only
// after its strip was taken by the writing thread finds nothing to do, even when the slot holds
// a later strip by then.
struct Pipeline {
    std::vector<Slot> slots;
    std::size_t rowBytes = 0;
    int bpp = 3;
    int level = 3;
    std::mutex mutex;
    std::condition_variable deflated;

    // Deflates strip `strip` in the slot unless another thread has taken it.
    void run(Slot& slot, int strip) {
        if (!slot.waiting.compare_exchange_strong(strip, -1))
            return;
        deflateSlot(slot, rowBytes, bpp, level);
        {
            std::lock_guard lock(mutex);
            slot.done = true;
        }
        deflated.notify_all();
    }
    // Waits for strip `strip` in the slot, deflating it here when no thread has started on it.
    void finish(Slot& slot, int strip) {
        run(slot, strip);
        std::unique_lock lock(mutex);
        deflated.wait(lock, [&] { return slot.done; });
    }
    [[nodiscard]] bool isDone(Slot& slot) {
        std::lock_guard lock(mutex);
        return slot.done;
    }
};

// Plain C state of one libpng write; libpng's errors longjmp back into the phase that called.
struct LibpngWriter {
    png_structp png;
    png_infop info;
    const ByteSink* sink;
    bool sinkFailed;
    char message[libpngMessageSize];
};

void sendLibpngData(png_structp png, png_bytep data, std::size_t length) {
    auto* state = static_cast<LibpngWriter*>(png_get_io_ptr(png));
    if (!(*state->sink)(std::span<const std::uint8_t>(data, length))) {
        state->sinkFailed = true;
        png_error(png, "the bytes could not be written");
    }
}

void flushLibpngData(png_structp) {}

// The signature and the header chunk. Each phase's frame holds only plain C state, as a longjmp
// out of libpng requires.
bool writeHeader(LibpngWriter& state, int width, int height, bool opaque, int depth) {
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    png_set_write_fn(state.png, &state, sendLibpngData, flushLibpngData);
    png_set_IHDR(state.png, state.info, static_cast<png_uint_32>(width),
                 static_cast<png_uint_32>(height), depth,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(state.png, state.info);
    return true;
}

// One chunk of the image data, or the end chunk when `data` is null.
bool writeChunk(LibpngWriter& state, const std::uint8_t* data, std::size_t size) {
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    static constexpr png_byte idat[5] = {'I', 'D', 'A', 'T', 0};
    static constexpr png_byte iend[5] = {'I', 'E', 'N', 'D', 0};
    if (data)
        png_write_chunk(state.png, idat, data, size);
    else
        png_write_chunk(state.png, iend, nullptr, 0);
    return true;
}

// libpng's write state, destroyed with its owner.
struct OwnedWriter {
    LibpngWriter state{};
    explicit OwnedWriter(const ByteSink& sink) {
        state.sink = &sink;
        state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state.message, keepLibpngError,
                                            dropLibpngWarning);
        if (state.png)
            state.info = png_create_info_struct(state.png);
    }
    ~OwnedWriter() {
        if (state.png)
            png_destroy_write_struct(&state.png, state.info ? &state.info : nullptr);
    }
    OwnedWriter(const OwnedWriter&) = delete;
    OwnedWriter& operator=(const OwnedWriter&) = delete;

    [[nodiscard]] Error failure() const {
        if (state.sinkFailed)
            return Error{"could not write PNG: the bytes could not be written"};
        return Error{std::string("could not write PNG: ") + state.message};
    }
};

// Writes the file of `picture` to `sink`.
Result<void> writePng(const Picture& picture, const ByteSink& sink) {
    const std::size_t rowBytes = picture.rowBytes();
    const int stripCount = (picture.height + stripRows - 1) / stripRows;
    GlobalQueue& pool = DispatchQueue::global();
    // Enough strips in flight for every pool thread, and as many again being unpacked or
    // waiting to go out.
    const std::size_t slotCount = 2 * std::max(pool.threadCount(), 1u) + 2;
    auto pipeline = std::make_shared<Pipeline>();
    pipeline->rowBytes = rowBytes;
    pipeline->bpp = picture.bytesPerPixel();
    pipeline->level = picture.level;
    std::vector<std::uint8_t> lastRow; // the last row of the strip before
    try {
        pipeline->slots = std::vector<Slot>(slotCount);
        lastRow.resize(rowBytes);
    } catch (const std::bad_alloc&) {
        return Error{"not enough memory to write PNG"};
    }
    const Error noMemory{"not enough memory to write PNG"};

    OwnedWriter writer(sink);
    if (!writer.state.png || !writer.state.info)
        return noMemory;
    if (!writeHeader(writer.state, picture.width, picture.height,
                     picture.opaque || picture.wideRowAt, picture.wideRowAt ? 16 : 8))
        return writer.failure();

    // Every strip handed to the pool is waited for before returning, as the tasks use the
    // slots' buffers; the strips go out in order as they are done.
    int next = 0;    // the next strip to unpack
    int emitted = 0; // strips written so far
    uLong adler = 1;
    std::optional<Error> problem;
    const auto emit = [&](Slot& slot) {
        if (problem)
            return;
        if (!slot.ok) {
            problem = noMemory;
            return;
        }
        adler = adler32_combine(adler, slot.adler, static_cast<z_off_t>(slot.length));
        if (slot.first) {
            const auto header = zlibHeader(picture.level);
            std::memcpy(slot.bytes.get(), header.data(), header.size());
        }
        if (slot.last)
            for (int shift = 24; shift >= 0; shift -= 8)
                slot.bytes[slot.size++] = static_cast<std::uint8_t>(adler >> shift);
        // Chunks of a size every reader takes.
        constexpr std::size_t chunkBytes = std::size_t{128} << 10;
        for (std::size_t at = 0; at < slot.size && !problem; at += chunkBytes)
            if (!writeChunk(writer.state, slot.bytes.get() + at,
                            std::min(chunkBytes, slot.size - at)))
                problem = writer.failure();
    };
    const auto slotOf = [&](int strip) -> Slot& {
        return pipeline->slots[static_cast<std::size_t>(strip) % slotCount];
    };
    const auto emitUpTo = [&](int end, bool wait) {
        for (; emitted < end; ++emitted) {
            Slot& slot = slotOf(emitted);
            if (wait)
                pipeline->finish(slot, emitted);
            else if (!pipeline->isDone(slot))
                return;
            emit(slot);
        }
    };

    for (; next < stripCount && !problem; ++next) {
        // The slot's strip before must be out first.
        emitUpTo(next - static_cast<int>(slotCount) + 1, true);
        if (problem)
            break;
        Slot& slot = slotOf(next);
        const int top = next * stripRows;
        slot.count = std::min(stripRows, picture.height - top);
        slot.first = next == 0;
        slot.last = next + 1 == stripCount;
        {
            std::lock_guard lock(pipeline->mutex);
            slot.done = false;
        }
        try {
            slot.rows.resize(rowBytes * static_cast<std::size_t>(stripRows + 1));
        } catch (const std::bad_alloc&) {
            problem = noMemory;
            break;
        }
        std::memcpy(slot.rows.data(), lastRow.data(), rowBytes);
        bool stopped = false;
        for (int r = 0; r < slot.count; ++r) {
            std::uint8_t* unpacked = slot.rows.data() + rowBytes * static_cast<std::size_t>(r + 1);
            if (picture.wideRowAt) {
                const std::uint16_t* samples = (*picture.wideRowAt)(top + r);
                if (!samples) {
                    stopped = true;
                    break;
                }
                unpackWideRow(samples, picture.width, unpacked);
                continue;
            }
            const std::uint32_t* pixels = (*picture.rowAt)(top + r);
            if (!pixels) {
                stopped = true;
                break;
            }
            unpackRow(pixels, picture.width, picture.opaque, unpacked);
        }
        if (stopped) {
            problem = Error{"stopped"};
            break;
        }
        std::memcpy(lastRow.data(),
                    slot.rows.data() + rowBytes * static_cast<std::size_t>(slot.count), rowBytes);
        slot.waiting = next;
        pool.async([pipeline, &slot, strip = next] { pipeline->run(slot, strip); });
        emitUpTo(next + 1, false);
    }
    // The strips handed over are waited for even after a problem.
    emitUpTo(next, true);
    if (problem)
        return *problem;
    if (!writeChunk(writer.state, nullptr, 0))
        return writer.failure();
    return {};
}

// A sink that appends to `out`, saying so in `outOfMemory` when it cannot.
ByteSink appendTo(std::vector<std::uint8_t>& out, bool& outOfMemory) {
    return [&out, &outOfMemory](std::span<const std::uint8_t> data) {
        try {
            out.insert(out.end(), data.begin(), data.end());
            return true;
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
            return false;
        }
    };
}

// The file of `picture` in memory.
Result<std::vector<std::uint8_t>> writePngBytes(const Picture& picture) {
    std::vector<std::uint8_t> out;
    bool outOfMemory = false;
    auto written = writePng(picture, appendTo(out, outOfMemory));
    if (outOfMemory)
        return Error{"not enough memory to write PNG"};
    if (!written)
        return written.error();
    return out;
}

} // namespace

Result<std::vector<std::uint8_t>> encodePng(const Image& image, const PngOptions& options) {
    if (image.isEmpty())
        return Error{"cannot write an empty image as PNG"};
    const auto turned = image.upright();
    if (!turned)
        return turned.error();
    const Image& upright = turned.value();
    const PixelSize size = upright.pixelSize();
    const std::uint32_t* pixels = upright.pixels();
    const RowAt rowAt = [&](int y) {
        return pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width);
    };
    return writePngBytes({&rowAt, size.width, size.height,
                          isOpaque(pixels, static_cast<std::size_t>(size.area())),
                          std::clamp(options.compressionLevel, 0, 9)});
}

Result<void> encodePng(const RowSource& source, const PngOptions& options, const ByteSink& sink) {
    if (source.size.isEmpty() || !source.fill)
        return Error{"cannot write an empty image as PNG"};
    constexpr int bandRows = 16;
    std::vector<std::uint32_t> band;
    try {
        band.resize(static_cast<std::size_t>(source.size.width) * bandRows);
    } catch (const std::bad_alloc&) {
        return Error{"not enough memory to write PNG"};
    }
    const auto stride = static_cast<std::size_t>(source.size.width);
    const RowAt rowAt = [&](int y) -> const std::uint32_t* {
        if (y % bandRows == 0 &&
            !source.fill(y, std::min(bandRows, source.size.height - y), band.data()))
            return nullptr;
        return band.data() + static_cast<std::size_t>(y % bandRows) * stride;
    };
    return writePng({&rowAt, source.size.width, source.size.height, true,
                     std::clamp(options.compressionLevel, 0, 9)},
                    sink);
}

Result<void> encodePng(const WideRowSource& source, const PngOptions& options,
                       const ByteSink& sink) {
    if (source.size.isEmpty() || !source.fill)
        return Error{"cannot write an empty image as PNG"};
    constexpr int bandRows = 16;
    const auto stride = static_cast<std::size_t>(source.size.width) * 3;
    std::vector<std::uint16_t> band;
    try {
        band.resize(stride * bandRows);
    } catch (const std::bad_alloc&) {
        return Error{"not enough memory to write PNG"};
    }
    const WideRowAt rowAt = [&](int y) -> const std::uint16_t* {
        if (y % bandRows == 0 &&
            !source.fill(y, std::min(bandRows, source.size.height - y), band.data()))
            return nullptr;
        return band.data() + static_cast<std::size_t>(y % bandRows) * stride;
    };
    return writePng({nullptr, source.size.width, source.size.height, true,
                     std::clamp(options.compressionLevel, 0, 9), &rowAt},
                    sink);
}

Result<std::vector<std::uint8_t>> encodePng(const RowSource& source, const PngOptions& options) {
    std::vector<std::uint8_t> out;
    bool outOfMemory = false;
    auto written = encodePng(source, options, appendTo(out, outOfMemory));
    if (outOfMemory)
        return Error{"not enough memory to write PNG"};
    if (!written)
        return written.error();
    return out;
}

} // namespace kit
