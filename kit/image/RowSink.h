#pragma once

#include "kit/core/Geometry.h"
#include "kit/core/Result.h"
#include "kit/image/Image.h"
#include "kit/image/ImageCodec.h"
#include "kit/image/PixelBuffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Where the decoders put the rows they read. Private to kit/image.
namespace kit::decoders {

// Builds a decoded picture from its rows as they are read, so that a picture that is reduced or
// turned never needs to be held whole. Rows are premultiplied ARGB32 in stored order. The result
// has `reduced` pixels (each side at most the source's; area averaged) and, when asked, the
// orientation applied to its pixels. With a row handler, the result's rows go to it instead, top
// to bottom, each as soon as it is final, and the picture is held whole only where turning it
// or rows in any order need that. One decoding, one thread.
class RowSink {
  public:
    enum class Order {
        topToBottom, // every row once, in order: two rows of sums are kept
        anyOrder,    // rows or partial rows in any order (interlaced files): sums for all
    };

    // Fails for lack of memory, with the reason.
    [[nodiscard]] static Result<RowSink> create(PixelSize source, PixelSize reduced,
                                                Orientation orientation, bool turnUpright,
                                                Order order = Order::topToBottom,
                                                RowHandler handRows = {});

    // Where source row `y` can be decoded in place, when nothing is reduced or turned; null
    // when rows must go through `push`. Handing rows over, this is one of a band of 16 rows:
    // rows are to be done (directRowsDone) before the band comes round to them again.
    [[nodiscard]] std::uint32_t* directRow(int y);
    // Says that rows 0 ... rows - 1, written through directRow, are final: handing rows over,
    // they go now.
    void directRowsDone(int rows);
    // True once the row handler has asked to stop; the decoder then stops reading.
    [[nodiscard]] bool stopped() const { return m_stopped; }
    // A row of the source's width for the decoder to fill and then push.
    [[nodiscard]] std::uint32_t* scratchRow() { return m_scratch.data(); }

    // Takes the next source row (topToBottom).
    void push(const std::uint32_t* row);
    // Takes `count` pixels of source row `y` at columns x0, x0 + step, ... (anyOrder).
    void pushSparse(int y, const std::uint32_t* pixels, int x0, int step, int count);

    // The picture once every row is in. Orientation up when turned, else the one given. Handing
    // rows over, the rows still held go now, and the picture returned has no pixels.
    [[nodiscard]] Image finish();

  private:
    RowSink() = default;
    // Source pixels along one axis onto reduced pixels: each source pixel lands on `index`
    // with `first` of its weight and on `index + 1` with the rest.
    struct Spread {
        std::vector<int> index;
        std::vector<float> first;
        std::vector<float> second;
    };
    static Spread spread(int from, int to);
    [[nodiscard]] bool reduces() const { return m_reduced != m_source; }
    void addRow(int y, const float* sums);
    void emit(int reducedY, const float* sums);
    void place(int reducedY, const std::uint32_t* row);
    void hand(int y, const std::uint32_t* row);

    PixelSize m_source;
    PixelSize m_reduced;
    Orientation m_orientation = Orientation::up;
    bool m_turn = false;
    Order m_order = Order::topToBottom;
    PixelBuffer m_out;
    // Where reduced pixel (x, y) goes in m_out: m_origin + x * m_stepX + y * m_stepY.
    std::ptrdiff_t m_origin = 0, m_stepX = 1, m_stepY = 0;
    std::vector<std::uint32_t> m_scratch;
    std::vector<std::uint32_t> m_placed; // one reduced row, before placing
    Spread m_columns, m_rows;
    std::vector<float> m_rowSums; // one source row reduced along x
    std::vector<float> m_sums;    // topToBottom: two reduced rows; anyOrder: all of them
    int m_sumsFirstRow = 0;       // topToBottom: the reduced row m_sums starts with
    int m_nextRow = 0;
    RowHandler m_handRows;
    bool m_streams = false;            // handing rows over as they come: m_out is not allocated
    std::vector<std::uint32_t> m_band; // streaming: the rows decoded in place
    int m_handed = 0;                  // streaming: rows handed over so far
    int m_handWidth = 0;               // pixels in a row handed over
    bool m_stopped = false;
};

} // namespace kit::decoders
