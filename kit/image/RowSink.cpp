/*
 * Turns decoded rows of premultiplied ARGB32 into the output picture, placing each one either in
 * an owned buffer or handing it straight to a row handler. When the size is reduced, it
 * area-averages them first. For a reduced picture, push sums one source row along x into m_rowSums
 * with the column Spread. addRow then spreads that row over two rolling reduced rows, and emit
 * packs each finished reduced row. place then writes the row through the origin/stepX/stepY
 * mapping, which applies any turn, or hands it over when streaming. create must come first, then
 * rows go in through directRow, push or pushSparse, and finish flushes the sums still held.
 */
#include "kit/image/RowSink.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace kit::decoders {

namespace {

// Rows of the band a streaming decode writes in place.
constexpr int bandRows = 16;

// Rounds the four channel sums to 0..255 and packs channel c back into byte c, the byte push read
// it from. For sums {10.4, 20.6, 300, 200}: 10, 21 and 255 clamped, then capped by alpha to 200,
// with alpha 200.
std::uint32_t packed(const float* sums) {
    std::uint32_t channels[4];
    for (int c = 0; c < 4; ++c)
        channels[c] = static_cast<std::uint32_t>(std::clamp(std::lround(sums[c]), 0L, 255L));
    // Rounding must not lift a colour above its coverage.
    for (int c = 0; c < 3; ++c)
        channels[c] = std::min(channels[c], channels[3]);
    return channels[3] << 24 | channels[2] << 16 | channels[1] << 8 | channels[0];
}

} // namespace

// For from = 4, to = 3: pixel 0 gives 0.75 to 0; pixel 1 gives 0.25 to 0 and 0.5 to 1; pixel 2
// gives 0.5 to 1 and 0.25 to 2; pixel 3 gives 0.75 to 2. The weights reaching each reduced pixel
// add up to 1, so the sums are averages.
RowSink::Spread RowSink::spread(int from, int to) {
    Spread s;
    s.index.resize(static_cast<std::size_t>(from));
    s.first.resize(static_cast<std::size_t>(from));
    s.second.resize(static_cast<std::size_t>(from));
    // Source pixel i covers [i, i + 1), which is [i * to / from, (i + 1) * to / from) in
    // reduced pixels: at most one boundary lies inside, as `to` is at most `from`.
    const long long f = from, t = to;
    // 64-bit products, so i * t does not overflow for large pictures.
    for (long long i = 0; i < f; ++i) {
        const long long o = i * t / f;
        const auto at = static_cast<std::size_t>(i);
        s.index[at] = static_cast<int>(o);
        // True when the end of source pixel i, (i + 1) * t / f, stays inside reduced pixel o. For
        // the last source pixel it always holds, so its second weight is 0 and never points past
        // the last reduced pixel.
        if ((i + 1) * t <= (o + 1) * f) {
            s.first[at] = static_cast<float>(static_cast<double>(t) / f);
            s.second[at] = 0;
        } else {
            s.first[at] = static_cast<float>(static_cast<double>((o + 1) * f - i * t) / f);
            s.second[at] = static_cast<float>(static_cast<double>((i + 1) * t - (o + 1) * f) / f);
        }
    }
    return s;
}

Result<RowSink> RowSink::create(PixelSize source, PixelSize reduced, Orientation orientation,
                                bool turnUpright, Order order, RowHandler handRows) {
    // Each side is kept between 1 and the source's, so a reduction never enlarges the picture.
    reduced.width = std::clamp(reduced.width, 1, source.width);
    reduced.height = std::clamp(reduced.height, 1, source.height);
    // Turning with an orientation that swaps axes makes the output's width the reduced height.
    const bool swap = turnUpright && swapsAxes(orientation);
    const PixelSize shown = swap ? PixelSize{reduced.height, reduced.width} : reduced;

    RowSink sink;
    sink.m_source = source;
    sink.m_reduced = reduced;
    sink.m_orientation = orientation;
    sink.m_turn = turnUpright && orientation != Orientation::up;
    sink.m_order = order;
    // Rows can only be handed over as they come when nothing is turned and they arrive in order;
    // otherwise the whole picture is built in m_out first.
    sink.m_streams = handRows && !sink.m_turn && order == Order::topToBottom;
    sink.m_handRows = std::move(handRows);
    sink.m_handWidth = shown.width;
    if (!sink.m_streams) {
        auto out = PixelBuffer::allocate(shown, PixelBuffer::Fill::uninitialized);
        if (!out)
            return Error{notEnoughMemoryFor(shown)};
        sink.m_out = std::move(*out);
    } else if (!isWithinPixelLimits(shown)) {
        return Error{notEnoughMemoryFor(shown)};
    }

    const std::ptrdiff_t W = shown.width, H = shown.height;
    // Without turning, pixels land as stored, and the orientation is reported by finish instead.
    const Orientation placement = sink.m_turn ? orientation : Orientation::up;
    struct Affine {
        std::ptrdiff_t origin, stepX, stepY;
    };
    // Each case gives where reduced pixel (0, 0) lands and the step for one x and one y. For
    // `right` with W = 3: (x, y) goes to 2 + 3x - y, so reduced row 0 becomes the rightmost
    // column, read top to bottom.
    const Affine affine = [&]() -> Affine {
        switch (placement) {
        case Orientation::up:
            return {0, 1, W};
        case Orientation::upMirrored:
            return {W - 1, -1, W};
        case Orientation::down:
            return {(H - 1) * W + W - 1, -1, -W};
        case Orientation::downMirrored:
            return {(H - 1) * W, 1, -W};
        case Orientation::leftMirrored:
            return {0, W, 1};
        case Orientation::right:
            return {W - 1, W, -1};
        case Orientation::rightMirrored:
            return {(H - 1) * W + W - 1, -W, -1};
        case Orientation::left:
            return {(H - 1) * W, -W, 1};
        }
        // Reached only for a value outside the listed enumerators.
        return {0, 1, W};
    }();
    sink.m_origin = affine.origin;
    sink.m_stepX = affine.stepX;
    sink.m_stepY = affine.stepY;

    // The vector resizes throw bad_alloc on failure, and that becomes an error sized by the
    // source.
    try {
        sink.m_scratch.resize(static_cast<std::size_t>(source.width));
        sink.m_placed.resize(static_cast<std::size_t>(reduced.width));
        // The band is used only by directRow, which is offered only when streaming without
        // reduction.
        if (sink.m_streams && !sink.reduces())
            sink.m_band.resize(static_cast<std::size_t>(source.width) * bandRows);
        if (sink.reduces()) {
            sink.m_columns = spread(source.width, reduced.width);
            sink.m_rows = spread(source.height, reduced.height);
            const std::size_t rowFloats = static_cast<std::size_t>(reduced.width) * 4;
            sink.m_rowSums.resize(rowFloats);
            // anyOrder keeps sums for every reduced row, since pushSparse may add to any of them
            // in any order.
            sink.m_sums.assign(order == Order::topToBottom
                                   ? 2 * rowFloats
                                   : rowFloats * static_cast<std::size_t>(reduced.height),
                               0.0f);
        }
    } catch (const std::bad_alloc&) {
        return Error{notEnoughMemoryFor(source)};
    }
    return sink;
}

// Null whenever a row must be reduced or turned, or rows do not come in order. Streaming, row y
// takes band slot y % 16 (row 17 uses slot 1), each slot a source width long. Otherwise the row is
// written straight into m_out.
std::uint32_t* RowSink::directRow(int y) {
    if (reduces() || m_turn || m_order != Order::topToBottom)
        return nullptr;
    if (m_streams)
        return m_band.data() + static_cast<std::size_t>(y % bandRows) * m_band.size() / bandRows;
    return m_out.row(y);
}

// Hands each row from m_handed up to rows - 1 out of its band slot, so every row must be handed
// before its slot is reused 16 rows later. Without streaming there is nothing to do, since finish
// hands m_out over.
void RowSink::directRowsDone(int rows) {
    if (m_streams) {
        const std::size_t width = m_band.size() / bandRows;
        for (; m_handed < rows; ++m_handed)
            hand(m_handed, m_band.data() + static_cast<std::size_t>(m_handed % bandRows) * width);
    }
}

// Once the handler returns false, m_stopped stays true and every later row is dropped. Each span
// has the shown width.
void RowSink::hand(int y, const std::uint32_t* row) {
    if (!m_stopped && !m_handRows(y, std::span(row, static_cast<std::size_t>(m_handWidth))))
        m_stopped = true;
}

// Rows past the source height are ignored. For a reduced picture, each source pixel adds its
// bytes, weighted by its first weight, to reduced pixel index and, by its second weight, to the
// next one (to + 4).
void RowSink::push(const std::uint32_t* row) {
    const int y = m_nextRow++;
    if (y >= m_source.height)
        return;
    if (!reduces()) {
        place(y, row);
        return;
    }
    std::fill(m_rowSums.begin(), m_rowSums.end(), 0.0f);
    float* sums = m_rowSums.data();
    for (int x = 0; x < m_source.width; ++x) {
        const auto at = static_cast<std::size_t>(x);
        const std::uint32_t p = row[x];
        float* to = sums + static_cast<std::size_t>(m_columns.index[at]) * 4;
        const float a = m_columns.first[at], b = m_columns.second[at];
        for (int c = 0; c < 4; ++c)
            to[c] += a * static_cast<float>((p >> (8 * c)) & 0xff);
        if (b > 0)
            for (int c = 0; c < 4; ++c)
                to[4 + c] += b * static_cast<float>((p >> (8 * c)) & 0xff);
    }
    addRow(y, sums);
}

// m_sums holds two reduced rows, starting at m_sumsFirstRow. Going from 4 rows to 3: rows 0 and 1
// fill reduced rows 0 and 1. Row 2 lands on reduced row 1, so row 0 is emitted and the pair shifts
// down. Row 3 lands on row 2, so row 1 goes out, and finish emits row 2.
void RowSink::addRow(int y, const float* sums) {
    const auto at = static_cast<std::size_t>(y);
    const int r = m_rows.index[at];
    const std::size_t rowFloats = static_cast<std::size_t>(m_reduced.width) * 4;
    // Source rows reach at most one reduced row further than the one before, so once a row
    // lands past the first of the two kept, that first one is complete.
    while (r > m_sumsFirstRow) {
        emit(m_sumsFirstRow, m_sums.data());
        std::copy(m_sums.begin() + static_cast<std::ptrdiff_t>(rowFloats), m_sums.end(),
                  m_sums.begin());
        std::fill(m_sums.begin() + static_cast<std::ptrdiff_t>(rowFloats), m_sums.end(), 0.0f);
        ++m_sumsFirstRow;
    }
    const float a = m_rows.first[at], b = m_rows.second[at];
    float* first = m_sums.data();
    for (std::size_t i = 0; i < rowFloats; ++i)
        first[i] += a * sums[i];
    // A second weight past the last reduced row is not kept.
    if (b > 0 && r + 1 < m_reduced.height) {
        float* second = first + rowFloats;
        for (std::size_t i = 0; i < rowFloats; ++i)
            second[i] += b * sums[i];
    }
}

// Without reduction, pixels go straight into m_out, which always exists in anyOrder since it never
// streams. Reduced, a pixel's weight is the product of its row and column weights over up to 2 × 2
// reduced pixels. Going from 4 to 3 on both axes, source pixel (1, 1) adds 0.0625 to reduced (0,
// 0) and 0.125 to reduced (1, 0).
void RowSink::pushSparse(int y, const std::uint32_t* pixels, int x0, int step, int count) {
    if (y < 0 || y >= m_source.height)
        return;
    if (!reduces()) {
        for (int i = 0; i < count; ++i) {
            const int x = x0 + i * step;
            if (x < m_source.width)
                m_out.data()[m_origin + x * m_stepX + y * m_stepY] = pixels[i];
        }
        return;
    }
    const auto row = static_cast<std::size_t>(y);
    const std::size_t rowFloats = static_cast<std::size_t>(m_reduced.width) * 4;
    const int r = m_rows.index[row];
    const float rowWeights[2] = {m_rows.first[row], m_rows.second[row]};
    for (int i = 0; i < count; ++i) {
        const int x = x0 + i * step;
        if (x >= m_source.width)
            break;
        const auto col = static_cast<std::size_t>(x);
        const int o = m_columns.index[col];
        const float columnWeights[2] = {m_columns.first[col], m_columns.second[col]};
        const std::uint32_t p = pixels[i];
        for (int dy = 0; dy < 2; ++dy) {
            if (rowWeights[dy] <= 0 || r + dy >= m_reduced.height)
                continue;
            float* line = m_sums.data() + static_cast<std::size_t>(r + dy) * rowFloats;
            for (int dx = 0; dx < 2; ++dx) {
                const float w = rowWeights[dy] * columnWeights[dx];
                if (w <= 0 || o + dx >= m_reduced.width)
                    continue;
                float* to = line + static_cast<std::size_t>(o + dx) * 4;
                for (int c = 0; c < 4; ++c)
                    to[c] += w * static_cast<float>((p >> (8 * c)) & 0xff);
            }
        }
    }
}

// Packs each reduced pixel's four sums, then places the row.
void RowSink::emit(int reducedY, const float* sums) {
    for (int x = 0; x < m_reduced.width; ++x)
        m_placed[static_cast<std::size_t>(x)] = packed(sums + static_cast<std::size_t>(x) * 4);
    place(reducedY, m_placed.data());
}

// Streaming never turns, so reducedY is already the output row. When stepX is 1, the output row is
// contiguous and is copied in one block; otherwise its pixels are scattered stepX apart.
void RowSink::place(int reducedY, const std::uint32_t* row) {
    if (m_streams) {
        hand(reducedY, row);
        return;
    }
    std::uint32_t* out = m_out.data() + m_origin + reducedY * m_stepY;
    if (m_stepX == 1) {
        std::memcpy(out, row, static_cast<std::size_t>(m_reduced.width) * 4);
        return;
    }
    for (int x = 0; x < m_reduced.width; ++x)
        out[x * m_stepX] = row[x];
}

// In topToBottom, up to two reduced rows are still held and are emitted only while they lie within
// the height. In anyOrder, every row is emitted here. A handler without streaming gets m_out row
// by row until it stops, and m_out is then emptied.
Image RowSink::finish() {
    if (reduces()) {
        const std::size_t rowFloats = static_cast<std::size_t>(m_reduced.width) * 4;
        if (m_order == Order::topToBottom) {
            for (int i = 0; i < 2 && m_sumsFirstRow + i < m_reduced.height; ++i)
                emit(m_sumsFirstRow + i, m_sums.data() + i * rowFloats);
        } else {
            for (int y = 0; y < m_reduced.height; ++y)
                emit(y, m_sums.data() + static_cast<std::size_t>(y) * rowFloats);
        }
    }
    const Orientation orientation = m_turn ? Orientation::up : m_orientation;
    if (m_handRows && !m_streams) {
        for (int y = 0; y < m_out.height() && !m_stopped; ++y)
            hand(y, m_out.row(y));
        m_out = PixelBuffer();
    }
    return Image(std::move(m_out), 1.0, orientation);
}

} // namespace kit::decoders
