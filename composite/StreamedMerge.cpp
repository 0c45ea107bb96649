// The streamed merge: three passes decoded side by side into a ring of merged rows.

#include "composite/StreamedMerge.h"

#include "composite/MergeKernel.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace prisel {

namespace {

// The merged rows of three passes decoded side by side: each decode, on a thread of its own,
// puts its channel of each row into a ring of rows as the row comes (one plane a pass), and the
// encoder takes bands of merged rows once all three passes have them. So no pass is ever held
// whole, and a decode that runs ahead waits for room rather than taking memory.
//
// `Sample` is the depth the merge runs at: std::uint8_t for ARGB32 rows in and out, std::uint16_t
// for 16-bit RGBA rows in (kit::WideRowHandler) and 16-bit RGB rows out (kit::WideRowSource).
template <typename Sample> class MergedRows {
  public:
    static constexpr bool wide = sizeof(Sample) == 2;
    // A row as a decode hands it over, and as the encoder takes it.
    using InPixel = std::conditional_t<wide, std::uint16_t, std::uint32_t>;
    using OutSample = std::conditional_t<wide, std::uint16_t, std::uint32_t>;
    static constexpr std::size_t inPerPixel = wide ? 4 : 1;
    static constexpr std::size_t outPerPixel = wide ? 3 : 1;

    MergedRows(kit::PixelSize size, int ringRows)
        : m_size(size), m_ringRows(ringRows),
          m_ring(static_cast<std::size_t>(size.width) * 3 * static_cast<std::size_t>(ringRows)) {}

    // From the decoding thread of `pass`: its row `y`. Waits for room in the ring; false, to
    // stop that decode, when the row is not the next one of the merged size or the merge was
    // given up.
    bool put(int pass, int y, std::span<const InPixel> row) {
        const auto p = static_cast<std::size_t>(pass);
        {
            std::unique_lock lock(m_mutex);
            if (y != m_rows[p] || y >= m_size.height ||
                row.size() != static_cast<std::size_t>(m_size.width) * inPerPixel) {
                m_unsuitable = true;
                m_rowsIn.notify_all();
                return false;
            }
            m_room.wait(lock, [&] { return y < m_taken + m_ringRows || m_givenUp; });
            if (m_givenUp)
                return false;
        }
        // Only this pass writes its plane, and nothing reads the row until it is counted in
        // below. Each pass keeps only the channel the merge takes from it (mergeOpaqueChannels):
        // red from the first pass, green from the second, blue from the third.
        Sample* out = plane(pass, y);
        bool opaque = true;
        if constexpr (wide) {
            // Red, green, blue, alpha a pixel.
            std::uint32_t alpha = 0xffffu;
            for (std::size_t x = 0; x < static_cast<std::size_t>(m_size.width); ++x) {
                alpha &= row[4 * x + 3];
                out[x] = row[4 * x + p];
            }
            opaque = alpha == 0xffffu;
        } else {
            const int shift = 16 - 8 * pass;
            std::uint32_t alpha = 0xffffffffu;
            for (std::size_t x = 0; x < row.size(); ++x) {
                alpha &= row[x];
                out[x] = static_cast<std::uint8_t>(row[x] >> shift);
            }
            opaque = (alpha >> 24) == 0xff;
        }
        std::lock_guard lock(m_mutex);
        m_rows[p] = y + 1;
        m_transparent = m_transparent || !opaque;
        if (m_wanted > 0 && readyRows() >= m_wanted)
            m_rowsIn.notify_all();
        return true;
    }

    // From a decoding thread: the decode of `pass` is over, whatever its outcome.
    void ended(int pass) {
        std::lock_guard lock(m_mutex);
        m_ended[static_cast<std::size_t>(pass)] = true;
        m_rowsIn.notify_all();
    }

    // From the encoder: rows `first` ... `first + count - 1`, waited for, into `out` (at most
    // the ring's rows). False when a decode ended without them or a pass does not suit: a
    // transparent pixel, a row unlike the merged size.
    bool take(int first, int count, OutSample* out) {
        const int end = first + count;
        {
            std::unique_lock lock(m_mutex);
            m_wanted = end;
            m_rowsIn.wait(lock, [&] {
                if (m_unsuitable || m_transparent || readyRows() >= end)
                    return true;
                for (std::size_t p = 0; p < 3; ++p)
                    if (m_rows[p] < end && m_ended[p])
                        return true;
                return false;
            });
            m_wanted = 0;
            if (m_unsuitable || m_transparent || readyRows() < end)
                return false;
        }
        const auto width = static_cast<std::size_t>(m_size.width);
        for (int y = first; y < end; ++y) {
            OutSample* row = out + static_cast<std::size_t>(y - first) * width * outPerPixel;
            if constexpr (wide)
                interleaveChannels(plane(0, y), plane(1, y), plane(2, y), m_size.width, row);
            else
                mergeOpaqueChannels(plane(0, y), plane(1, y), plane(2, y), m_size.width, row);
        }
        {
            std::lock_guard lock(m_mutex);
            m_taken = end;
        }
        m_room.notify_all();
        return true;
    }

    // Lets every waiting decode go, to stop.
    void giveUp() {
        {
            std::lock_guard lock(m_mutex);
            m_givenUp = true;
        }
        m_room.notify_all();
    }

    // Once the decodes are over: whether the merge found a pass unfit to be merged row by row.
    [[nodiscard]] bool unfit() {
        std::lock_guard lock(m_mutex);
        return m_unsuitable || m_transparent;
    }

    // Once the decodes are over: whether every pass gave every row.
    [[nodiscard]] bool complete() {
        std::lock_guard lock(m_mutex);
        return readyRows() >= m_size.height;
    }

  private:
    // Where row `y` of a pass's plane lies in the ring.
    [[nodiscard]] Sample* plane(int pass, int y) {
        const auto width = static_cast<std::size_t>(m_size.width);
        const auto slot = static_cast<std::size_t>(y % m_ringRows);
        return m_ring.data() + (slot * 3 + static_cast<std::size_t>(pass)) * width;
    }
    [[nodiscard]] int readyRows() const { return std::min({m_rows[0], m_rows[1], m_rows[2]}); }

    const kit::PixelSize m_size;
    const int m_ringRows;
    // Per row slot, the red, green and blue planes, each filled by its pass's thread.
    std::vector<Sample> m_ring;
    std::mutex m_mutex;
    std::condition_variable m_rowsIn; // the encoder waits here
    std::condition_variable m_room;   // decodes wait here
    std::array<int, 3> m_rows{};      // rows put in, per pass
    std::array<bool, 3> m_ended{};
    int m_taken = 0;  // rows the encoder took
    int m_wanted = 0; // the row end the encoder waits for, when it waits
    bool m_unsuitable = false;
    bool m_transparent = false;
    bool m_givenUp = false;
};

// Rows the decodes may run ahead of the encoder.
constexpr int ringRows = 256;

// Ends the decodes however the merge ends: lets every waiting decode go and joins it.
template <typename Sample, typename Reader> class Decodes {
  public:
    using Pixel = typename MergedRows<Sample>::InPixel;
    explicit Decodes(MergedRows<Sample>& rows) : m_rows(rows) {}
    Decodes(const Decodes&) = delete;
    Decodes& operator=(const Decodes&) = delete;
    ~Decodes() { join(); }

    // False when no thread is to be had.
    bool start(const std::array<Reader, 3>& passes) {
        try {
            for (int pass = 0; pass < 3; ++pass) {
                m_threads.emplace_back([this, &passes, pass] {
                    const auto p = static_cast<std::size_t>(pass);
                    m_decoded[p] = passes[p]([this, pass](int y, std::span<const Pixel> row) {
                        return m_rows.put(pass, y, row);
                    });
                    m_rows.ended(pass);
                });
            }
        } catch (const std::system_error&) {
            join();
            return false;
        }
        return true;
    }

    void join() {
        m_rows.giveUp();
        for (auto& thread : m_threads)
            thread.join();
        m_threads.clear();
    }

    // Once joined: what each decode returned.
    [[nodiscard]] const std::array<kit::Result<kit::Orientation>, 3>& decoded() const {
        return m_decoded;
    }

  private:
    MergedRows<Sample>& m_rows;
    std::vector<std::thread> m_threads;
    std::array<kit::Result<kit::Orientation>, 3> m_decoded{kit::Error{}, kit::Error{},
                                                           kit::Error{}};
};

// Encodes rows taken from `take` into `format`: 8-bit rows (kit::RowSource) into any format,
// 16-bit ones (kit::WideRowSource) into PNG or TIFF.
template <typename Source>
kit::Result<void> encodeRows(const Source& source, const MergedFileFormat& format,
                             const kit::ByteSink& sink) {
    constexpr bool wide = std::is_same_v<Source, kit::WideRowSource>;
    const auto sendAll =
        [&](const kit::Result<std::vector<std::uint8_t>>& bytes) -> kit::Result<void> {
        if (!bytes)
            return bytes.error();
        if (!sink(bytes.value()))
            return kit::Error{"stopped"};
        return {};
    };
    switch (format.format) {
    case kit::ImageFormat::png:
        return kit::encodePng(source, {}, sink);
    case kit::ImageFormat::tiff:
        return sendAll(kit::encodeTiff(source, format.tiff));
    case kit::ImageFormat::jpeg:
        if constexpr (!wide) {
            kit::JpegOptions jpeg;
            jpeg.quality = format.quality;
            return sendAll(kit::encodeJpeg(source, jpeg));
        }
        break;
    case kit::ImageFormat::webp:
    case kit::ImageFormat::heif:
    case kit::ImageFormat::raw:
        break;
    }
    return kit::Error{"the merged picture cannot be written in this format"};
}

template <typename Sample, typename Reader>
StreamedMergeOutcome merged(const std::array<Reader, 3>& passes, kit::PixelSize size,
                            const MergedFileFormat& format, const kit::ByteSink& sink) {
    using Status = StreamedMergeOutcome::Status;
    using Rows = MergedRows<Sample>;
    std::optional<Rows> rows;
    try {
        rows.emplace(size, ringRows);
    } catch (const std::bad_alloc&) {
        return {Status::unfit, "not enough memory for the ring of rows"};
    }
    Decodes<Sample, Reader> decodes(*rows);
    if (!decodes.start(passes))
        return {Status::unfit, "no thread to decode the passes on"};

    const auto take = [&](int first, int count, typename Rows::OutSample* out) {
        return rows->take(first, count, out);
    };
    // A refusal of the sink stops the decodes too; it is told apart from a pass that stopped.
    bool refused = false;
    const kit::ByteSink watchedSink = [&](std::span<const std::uint8_t> bytes) {
        refused = refused || !sink(bytes);
        return !refused;
    };
    kit::Result<void> encoded;
    if constexpr (Rows::wide)
        encoded = encodeRows(kit::WideRowSource{size, take}, format, watchedSink);
    else
        encoded = encodeRows(kit::RowSource{size, take}, format, watchedSink);
    decodes.join();

    // A pass that cannot be read is reported as such, whatever else happened.
    const auto& decoded = decodes.decoded();
    for (const auto& pass : decoded)
        if (!pass.ok() && !pass.error().message.ends_with(": stopped"))
            return {Status::passFailed, pass.error().message};
    if (refused)
        return {Status::writeFailed, encoded ? "stopped" : encoded.error().message};
    // An orientation told after the pixels, or fewer rows than the header said: the plain way
    // turns or scales the pass.
    const bool allUpright = std::all_of(decoded.begin(), decoded.end(), [](const auto& pass) {
        return pass.ok() && pass.value() == kit::Orientation::up;
    });
    if (rows->unfit() || !allUpright || !rows->complete())
        return {Status::unfit, "a pass does not suit the streamed merge"};
    if (!encoded)
        return {Status::writeFailed, encoded.error().message};
    return {Status::merged, {}};
}

} // namespace

StreamedMergeOutcome mergeStreamed(const std::array<PassRowReader, 3>& passes, kit::PixelSize size,
                                   const MergedFileFormat& format, const kit::ByteSink& sink) {
    return merged<std::uint8_t>(passes, size, format, sink);
}

StreamedMergeOutcome mergeStreamed(const std::array<WidePassRowReader, 3>& passes,
                                   kit::PixelSize size, const MergedFileFormat& format,
                                   const kit::ByteSink& sink) {
    if (format.format == kit::ImageFormat::jpeg)
        return {StreamedMergeOutcome::Status::writeFailed, "JPEG holds 8 bits a sample only"};
    return merged<std::uint16_t>(passes, size, format, sink);
}

} // namespace prisel
