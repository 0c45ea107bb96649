/*
 * Cuts a part of a picture's stored 32-bit pixels, rounded to whole pixels and clipped, and turns
 * it into its shown orientation in one pass. The reduced path first averages the part down by
 * blocks. wholePixels settles the integer rectangle. walkFor reduces any orientation to a start
 * offset plus one source step per shown column and per shown row, which each band of output rows
 * then follows. reducedCrop builds an unturned small copy and hands it to orientedCrop for the
 * turn. coveringReduction picks a factor from two sizes.
 */
#include "kit/image/ImageTransforms.h"

#include "kit/dispatch/ConcurrentPerform.h"
#include "kit/image/PixelBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kit {

namespace {

// Blocks wider or higher than this are averaged over this many evenly spread pixels per axis.
constexpr int mostSamples = 8;

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The rectangle rounded to whole pixels and clipped to `bitmap`, as Image::cropped does.
std::optional<PixelRect> wholePixels(const Rect& rect, PixelSize bitmap) {
    // Each edge is rounded on its own and the size is taken between the rounded edges. For
    // example, minX 0.4 and maxX 2.6 give x 0 and width 3.
    const Rect clipped = Rect(std::round(rect.minX()), std::round(rect.minY()),
                              std::round(rect.maxX()) - std::round(rect.minX()),
                              std::round(rect.maxY()) - std::round(rect.minY()))
                             .intersection(Rect(0, 0, bitmap.width, bitmap.height));
    if (clipped.isEmpty())
        return std::nullopt;
    return PixelRect{static_cast<int>(clipped.minX()), static_cast<int>(clipped.minY()),
                     static_cast<int>(clipped.width()), static_cast<int>(clipped.height())};
}

// Where shown pixel (x, y) of a `shown`-sized picture reads in a stored bitmap of row length
// `stride` whose part starts at `origin`: origin + x * stepX + y * stepY.
struct Walk {
    std::ptrdiff_t origin = 0, stepX = 1, stepY = 0;
};

// Maps shown (x, y) to stored (sx, sy) as linear forms, then folds the row length in. For right
// with a stored part 2 wide and 3 high, shown is 3 by 2 and lastX is 2. The walk is origin + 2 *
// stride, stepX = -stride and stepY = 1, so shown (0, 0) reads stored (0, 2).
Walk walkFor(Orientation orientation, PixelSize shown, std::ptrdiff_t stride,
             std::ptrdiff_t origin) {
    const std::ptrdiff_t lastX = shown.width - 1, lastY = shown.height - 1;
    // sx, sy in the stored part for shown (x, y), as linear forms: s = s0 + sX * x + sY * y.
    std::ptrdiff_t sx0 = 0, sxX = 1, sxY = 0, sy0 = 0, syX = 0, syY = 1;
    switch (orientation) {
    case Orientation::up:
        break;
    case Orientation::upMirrored:
        sx0 = lastX, sxX = -1;
        break;
    case Orientation::down:
        sx0 = lastX, sxX = -1, sy0 = lastY, syY = -1;
        break;
    case Orientation::downMirrored:
        sy0 = lastY, syY = -1;
        break;
    case Orientation::leftMirrored:
        sxX = 0, sxY = 1, syX = 1, syY = 0;
        break;
    case Orientation::right:
        sxX = 0, sxY = 1, sy0 = lastX, syX = -1, syY = 0;
        break;
    case Orientation::rightMirrored:
        sx0 = lastY, sxX = 0, sxY = -1, sy0 = lastX, syX = -1, syY = 0;
        break;
    case Orientation::left:
        sx0 = lastY, sxX = 0, sxY = -1, syX = 1, syY = 0;
        break;
    }
    // Steps may be negative. The origin already points at the stored pixel of shown (0, 0), so
    // every read stays inside the part.
    return {origin + sy0 * stride + sx0, syX * stride + sxX, syY * stride + sxY};
}

// Copies shown rows [y0, y1) of `out` from `source` along `walk`, in square tiles.
void copyRows(const std::uint32_t* source, const Walk& walk, PixelBuffer& out, int y0, int y1) {
    // For turned orientations stepX jumps whole stored rows. Working 64 by 64 pixels at a time
    // keeps the source lines that one tile touches few.
    constexpr int tile = 64;
    const int width = out.size().width;
    for (int ty = y0; ty < y1; ty += tile)
        for (int tx = 0; tx < width; tx += tile) {
            const int yEnd = std::min(ty + tile, y1), xEnd = std::min(tx + tile, width);
            for (int y = ty; y < yEnd; ++y) {
                std::uint32_t* row = out.row(y);
                // The row's start in the source; column x is then x * stepX away from it.
                const std::uint32_t* from = source + walk.origin + y * walk.stepY;
                for (int x = tx; x < xEnd; ++x)
                    row[x] = from[x * walk.stepX];
            }
        }
}

PixelSize shownSize(PixelSize stored, Orientation orientation) {
    // Orientations that swap axes give the shown picture the stored height as its width.
    return swapsAxes(orientation) ? PixelSize{stored.height, stored.width} : stored;
}

} // namespace

std::optional<Image> orientedCrop(const Image& image, const Rect& storedRect,
                                  Orientation orientation, double scale) {
    if (image.isEmpty())
        return std::nullopt;
    const PixelSize bitmap = image.pixelSize();
    const auto part = wholePixels(storedRect, bitmap);
    if (!part)
        return std::nullopt;
    const PixelSize shown = shownSize({part->width, part->height}, orientation);
    auto out = PixelBuffer::allocate(shown, PixelBuffer::Fill::uninitialized);
    if (!out)
        return std::nullopt;
    const std::uint32_t* source = image.pixels();
    const Walk walk = walkFor(orientation, shown, bitmap.width,
                              static_cast<std::ptrdiff_t>(part->y) * bitmap.width + part->x);
    // Bands of rows, enough for every core and few enough that each stays worth a task.
    constexpr int bandRows = 256;
    // Ceiling division: 600 shown rows make 3 bands, the last one 88 rows.
    const int bands = (shown.height + bandRows - 1) / bandRows;
    const auto band = [&](std::size_t index) {
        const int y0 = static_cast<int>(index) * bandRows;
        const int y1 = std::min(y0 + bandRows, shown.height);
        // Unturned, stepX is 1 and stepY is the stride, so each shown row is one contiguous run of
        // width * 4 bytes.
        if (orientation == Orientation::up) {
            for (int y = y0; y < y1; ++y)
                std::memcpy(out->row(y), source + walk.origin + y * walk.stepY,
                            static_cast<std::size_t>(shown.width) * 4);
            return;
        }
        copyRows(source, walk, *out, y0, y1);
    };
    // From 1 << 20 = 1,048,576 pixels the bands go to concurrentPerform. Each band writes only
    // rows [y0, y1) of out. Smaller pictures run every band in order on the calling thread.
    if (shown.area() >= 1 << 20)
        concurrentPerform(static_cast<std::size_t>(bands), band);
    else
        for (int i = 0; i < bands; ++i)
            band(static_cast<std::size_t>(i));
    return Image(std::move(*out), scale);
}

std::optional<Image> reducedCrop(const Image& image, const Rect& storedRect, int factor,
                                 Orientation orientation) {
    if (image.isEmpty())
        return std::nullopt;
    factor = std::max(factor, 1);
    const PixelSize bitmap = image.pixelSize();
    const auto part = wholePixels(storedRect, bitmap);
    if (!part)
        return std::nullopt;
    // Ceiling division: a part 10 wide with factor 4 gives 3 columns, the last block only 2 pixels
    // wide.
    const PixelSize reduced{(part->width + factor - 1) / factor,
                            (part->height + factor - 1) / factor};
    auto out = PixelBuffer::allocate(reduced, PixelBuffer::Fill::uninitialized);
    if (!out)
        return std::nullopt;
    const std::uint32_t* source = image.pixels();
    // Where each block is sampled along one axis: every pixel for small blocks, else
    // `mostSamples` evenly spread ones (centres of equal parts of the block).
    const auto samples = [factor](int start, int end) {
        std::vector<int> at;
        // An edge block is shorter than factor; length is never below 1, because the clipped part
        // is non-empty.
        const int length = std::min(factor, end - start);
        const int count = std::min(length, mostSamples);
        for (int k = 0; k < count; ++k)
            at.push_back(start + (2 * k + 1) * length / (2 * count));
        return at;
    };
    // Column positions depend only on ox, so they are worked out once and reused for every output
    // row.
    std::vector<std::vector<int>> columns;
    for (int ox = 0; ox < reduced.width; ++ox)
        columns.push_back(samples(part->x + ox * factor, part->x + part->width));
    for (int oy = 0; oy < reduced.height; ++oy) {
        const std::vector<int> rows = samples(part->y + oy * factor, part->y + part->height);
        std::uint32_t* line = out->row(oy);
        for (int ox = 0; ox < reduced.width; ++ox) {
            std::uint32_t sum[4] = {0, 0, 0, 0};
            for (const int y : rows) {
                const std::uint32_t* row = source + static_cast<std::size_t>(y) * bitmap.width;
                for (const int x : columns[static_cast<std::size_t>(ox)]) {
                    const std::uint32_t p = row[x];
                    // At most 8 * 8 samples of 255 per channel, so the 32-bit sums cannot
                    // overflow.
                    sum[0] += p >> 24;
                    sum[1] += (p >> 16) & 0xff;
                    sum[2] += (p >> 8) & 0xff;
                    sum[3] += p & 0xff;
                }
            }
            const auto count = static_cast<std::uint32_t>(
                rows.size() * columns[static_cast<std::size_t>(ox)].size());
            // Rounds to nearest: a sum of 5 over a count of 2 gives (5 + 1) / 2 = 3. count is at
            // least 1.
            const auto mean = [&](int channel) { return (sum[channel] + count / 2) / count; };
            line[ox] = mean(0) << 24 | mean(1) << 16 | mean(2) << 8 | mean(3);
        }
    }
    Image small(std::move(*out));
    if (orientation == Orientation::up)
        return small;
    // The rectangle is the whole small copy, so it passes through wholePixels unchanged;
    // orientedCrop's default scale of 1 applies.
    return orientedCrop(small, Rect(0, 0, reduced.width, reduced.height), orientation);
}

// A factor that still covers the bound on both axes. Shown 4000 by 3000 with bound 1000 by 1000
// gives min(4, 3) = 3, so 1333 by 1000. Any non-positive size gives 1.
int coveringReduction(PixelSize shown, PixelSize bound) {
    if (bound.width <= 0 || bound.height <= 0 || shown.width <= 0 || shown.height <= 0)
        return 1;
    return std::max(1, std::min(shown.width / bound.width, shown.height / bound.height));
}

} // namespace kit
