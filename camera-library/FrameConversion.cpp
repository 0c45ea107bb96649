/*
 * Turns packed RGB24 camera frames into opaque 32-bit images, either as a plain whole-pixel crop
 * or as a bilinear aspect-fill resample to a target size. Both paths first clip the crop to the
 * frame and give none when nothing is left. The resampler precomputes two source neighbours and a
 * weight for each output column and row. It then walks the output rows, converting source rows on
 * demand and caching the last two.
 */
#include "camera-library/FrameConversion.h"

#include "kit/image/PixelBuffer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace camlib {

namespace {

// Full alpha, combined with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
constexpr std::uint32_t opaque = 0xff000000u;

// The crop clipped to the frame, or none when nothing is left.
std::optional<kit::Rect> clipped(const Rgb24Frame& frame, const kit::Rect& crop) {
    if (!frame.isComplete())
        return std::nullopt;
    // NaN or infinite edges would make the intersection and the later integer rounding
    // meaningless, so such a crop is refused up front.
    if (!std::isfinite(crop.minX()) || !std::isfinite(crop.minY()) ||
        !std::isfinite(crop.width()) || !std::isfinite(crop.height()))
        return std::nullopt;
    const kit::Rect inside = crop.intersection(
        {0, 0, static_cast<double>(frame.size.width), static_cast<double>(frame.size.height)});
    if (inside.isEmpty())
        return std::nullopt;
    return inside;
}

// Source positions of each output column (or row): the two neighbours and the weight of the
// second, in 1/256.
struct Taps {
    std::vector<int> first;
    std::vector<int> second;
    std::vector<std::uint32_t> weight;
};

// Output i samples at start + (i + 0.5) * step - 0.5, clamped to [0, limit - 1]. For example, 4
// outputs over 8 pixels from 0 give step 2 and positions 0.5, 2.5, 4.5 and 6.5, so i = 0 reads
// pixels 0 and 1 with weight 128.
Taps taps(int outputs, double start, double length, int limit) {
    Taps t;
    t.first.resize(static_cast<std::size_t>(outputs));
    t.second.resize(static_cast<std::size_t>(outputs));
    t.weight.resize(static_cast<std::size_t>(outputs));
    const double step = length / outputs;
    for (int i = 0; i < outputs; ++i) {
        const double at = std::clamp(start + (i + 0.5) * step - 0.5, 0.0, limit - 1.0);
        const int first = static_cast<int>(at);
        const auto index = static_cast<std::size_t>(i);
        t.first[index] = first;
        // At the last source pixel both neighbours are the same pixel, so reads never pass the
        // edge.
        t.second[index] = std::min(first + 1, limit - 1);
        t.weight[index] = static_cast<std::uint32_t>(std::lround((at - first) * 256));
    }
    return t;
}

} // namespace

// Keeps the full length on the limiting axis and shrinks the other. A 400x300 area and a 3:4 shape
// give 1.33 > 0.75, so the width becomes 225, centred. An empty shape or area comes back
// unchanged.
kit::Rect aspectFillRect(kit::Rect area, kit::PixelSize shape) {
    if (shape.isEmpty() || area.isEmpty())
        return area;
    const double aspect = static_cast<double>(shape.width) / shape.height;
    double w = area.width(), h = area.height();
    if (w / h > aspect)
        w = h * aspect;
    else
        h = w / aspect;
    return {area.midX() - w / 2, area.midY() - h / 2, w, h};
}

std::optional<kit::Image> imageFromRgb24(const Rgb24Frame& frame, kit::Rect crop) {
    const auto area = clipped(frame, crop);
    if (!area)
        return std::nullopt;
    // Edges are rounded rather than truncated; a sliver under half a pixel can round to zero width
    // and is refused below.
    const int x0 = static_cast<int>(std::lround(area->minX()));
    const int y0 = static_cast<int>(std::lround(area->minY()));
    const int x1 = static_cast<int>(std::lround(area->maxX()));
    const int y1 = static_cast<int>(std::lround(area->maxY()));
    if (x1 <= x0 || y1 <= y0)
        return std::nullopt;
    auto buffer =
        kit::PixelBuffer::allocate({x1 - x0, y1 - y0}, kit::PixelBuffer::Fill::uninitialized);
    if (!buffer)
        return std::nullopt;
    const auto stride = static_cast<std::size_t>(frame.size.width) * 3;
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* in = frame.data.data() + static_cast<std::size_t>(y) * stride +
                                 static_cast<std::size_t>(x0) * 3;
        std::uint32_t* out = buffer->row(y - y0);
        for (int x = x0; x < x1; ++x, in += 3)
            *out++ = opaque | std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    }
    return kit::Image(std::move(*buffer));
}

namespace {

// Resamples with the rows of a frame of `size` given by `convertRow(y, first, count, out)`,
// which writes columns [first, first + count) of row y as RGB24.
template <typename ConvertRow>
std::optional<kit::Image> fill(kit::PixelSize size, const kit::Rect& area, kit::PixelSize target,
                               const ConvertRow& convertRow) {
    // Trimming to the target's shape first makes both axes scale by the same factor, so nothing is
    // stretched.
    const kit::Rect shown = aspectFillRect(area, target);
    auto buffer = kit::PixelBuffer::allocate(target, kit::PixelBuffer::Fill::uninitialized);
    if (!buffer)
        return std::nullopt;
    const Taps columns = taps(target.width, shown.minX(), shown.width(), size.width);
    const Taps rows = taps(target.height, shown.minY(), shown.height(), size.height);
    // Each output row first blends its two source rows over the columns it reads (in 1/256
    // steps, so a channel fits 16 bits), then blends neighbouring columns of that. The two
    // source rows last converted are kept, as the next output row mostly reads them again.
    const int firstColumn = columns.first.front();
    // Taps never decrease along the output, so the first column's first tap and the last column's
    // second tap bound every column read; only that span is converted.
    const int columnCount = columns.second.back() - firstColumn + 1;
    const auto rowBytes = static_cast<std::size_t>(columnCount) * 3;
    std::vector<std::uint8_t> converted(rowBytes * 2);
    int convertedRows[2] = {-1, -1};
    // Requested row indices never decrease, so the lower-numbered slot holds the older row; with
    // rows 4 and 5 cached, a request for 6 overwrites 4.
    const auto sourceRow = [&](int y) -> const std::uint8_t* {
        for (int slot = 0; slot < 2; ++slot)
            if (convertedRows[slot] == y)
                return converted.data() + static_cast<std::size_t>(slot) * rowBytes;
        // Keeps the slot of the row the caller is not about to read.
        const int slot = convertedRows[0] < convertedRows[1] ? 0 : 1;
        std::uint8_t* out = converted.data() + static_cast<std::size_t>(slot) * rowBytes;
        convertRow(y, firstColumn, columnCount, out);
        convertedRows[slot] = y;
        return out;
    };
    std::vector<std::uint16_t> blended(rowBytes);
    for (int y = 0; y < target.height; ++y) {
        const auto row = static_cast<std::size_t>(y);
        const std::uint8_t* top = sourceRow(rows.first[row]);
        const std::uint8_t* bottom = sourceRow(rows.second[row]);
        const std::uint32_t wy = rows.weight[row], iy = 256 - wy;
        // With wy = 64, a top value of 200 and a bottom value of 100 give 200 * 192 + 100 * 64 =
        // 44800, which is still in 1/256 units.
        for (std::size_t i = 0; i < blended.size(); ++i)
            blended[i] = static_cast<std::uint16_t>(top[i] * iy + bottom[i] * wy);
        std::uint32_t* out = buffer->row(y);
        for (int x = 0; x < target.width; ++x) {
            const auto column = static_cast<std::size_t>(x);
            const std::uint16_t* a =
                &blended[static_cast<std::size_t>(columns.first[column] - firstColumn) * 3];
            const std::uint16_t* b =
                &blended[static_cast<std::size_t>(columns.second[column] - firstColumn) * 3];
            const std::uint32_t wx = columns.weight[column], ix = 256 - wx;
            // Both blends carry a 1/256 scale, so the sum is in 1/65536 units, and adding 1 << 15
            // rounds to nearest. For example, a = b = 44800 gives 11468800, and adding 32768 then
            // shifting by 16 gives 175.
            const std::uint32_t red = (a[0] * ix + b[0] * wx + (1u << 15)) >> 16;
            const std::uint32_t green = (a[1] * ix + b[1] * wx + (1u << 15)) >> 16;
            const std::uint32_t blue = (a[2] * ix + b[2] * wx + (1u << 15)) >> 16;
            out[x] = opaque | red << 16 | green << 8 | blue;
        }
    }
    return kit::Image(std::move(*buffer));
}

// Like clipped, but for a source known only by its size, with no byte span to check for
// completeness.
std::optional<kit::Rect> clippedTo(kit::PixelSize size, const kit::Rect& crop) {
    if (size.isEmpty() || !std::isfinite(crop.minX()) || !std::isfinite(crop.minY()) ||
        !std::isfinite(crop.width()) || !std::isfinite(crop.height()))
        return std::nullopt;
    const kit::Rect inside = crop.intersection(
        {0, 0, static_cast<double>(size.width), static_cast<double>(size.height)});
    if (inside.isEmpty())
        return std::nullopt;
    return inside;
}

} // namespace

std::optional<kit::Image> fillFromRgb24(const Rgb24Frame& frame, kit::Rect crop,
                                        kit::PixelSize target) {
    // Refusing an oversized target here keeps it away from the allocation and the tap tables.
    if (!kit::isWithinPixelLimits(target))
        return std::nullopt;
    const auto area = clipped(frame, crop);
    if (!area)
        return std::nullopt;
    const auto stride = static_cast<std::size_t>(frame.size.width) * 3;
    // The frame is already RGB24, so each needed row span is copied out unchanged.
    return fill(frame.size, *area, target, [&](int y, int first, int count, std::uint8_t* out) {
        std::copy_n(frame.data.data() + static_cast<std::size_t>(y) * stride +
                        static_cast<std::size_t>(first) * 3,
                    static_cast<std::size_t>(count) * 3, out);
    });
}

std::optional<kit::Image> fillFromRows(const RowConverter& rows, kit::PixelSize size,
                                       kit::Rect crop, kit::PixelSize target) {
    if (!kit::isWithinPixelLimits(target))
        return std::nullopt;
    const auto area = clippedTo(size, crop);
    if (!area)
        return std::nullopt;
    // Each source row the resample reaches is produced by the converter for just the column range
    // it needs.
    return fill(size, *area, target, [&](int y, int first, int count, std::uint8_t* out) {
        rows.convert(y, first, count, out);
    });
}

} // namespace camlib
