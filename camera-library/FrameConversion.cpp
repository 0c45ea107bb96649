#include "camera-library/FrameConversion.h"

#include "kit/image/PixelBuffer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace camlib {

namespace {

constexpr std::uint32_t opaque = 0xff000000u;

// The crop clipped to the frame, or none when nothing is left.
std::optional<kit::Rect> clipped(const Rgb24Frame& frame, const kit::Rect& crop) {
    if (!frame.isComplete())
        return std::nullopt;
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
        t.second[index] = std::min(first + 1, limit - 1);
        t.weight[index] = static_cast<std::uint32_t>(std::lround((at - first) * 256));
    }
    return t;
}

} // namespace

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

std::optional<kit::Image> fillFromRgb24(const Rgb24Frame& frame, kit::Rect crop,
                                        kit::PixelSize target) {
    if (!kit::isWithinPixelLimits(target))
        return std::nullopt;
    const auto area = clipped(frame, crop);
    if (!area)
        return std::nullopt;
    const kit::Rect shown = aspectFillRect(*area, target);
    auto buffer = kit::PixelBuffer::allocate(target, kit::PixelBuffer::Fill::uninitialized);
    if (!buffer)
        return std::nullopt;
    const Taps columns = taps(target.width, shown.minX(), shown.width(), frame.size.width);
    const Taps rows = taps(target.height, shown.minY(), shown.height(), frame.size.height);
    const auto stride = static_cast<std::size_t>(frame.size.width) * 3;
    const std::uint8_t* data = frame.data.data();
    // Each output row first blends its two source rows over the columns it reads (in 1/256
    // steps, so a channel fits 16 bits), then blends neighbouring columns of that.
    const auto firstColumn = static_cast<std::size_t>(columns.first.front());
    const auto lastColumn = static_cast<std::size_t>(columns.second.back());
    std::vector<std::uint16_t> blended((lastColumn - firstColumn + 1) * 3);
    for (int y = 0; y < target.height; ++y) {
        const auto row = static_cast<std::size_t>(y);
        const std::uint8_t* top =
            data + static_cast<std::size_t>(rows.first[row]) * stride + firstColumn * 3;
        const std::uint8_t* bottom =
            data + static_cast<std::size_t>(rows.second[row]) * stride + firstColumn * 3;
        const std::uint32_t wy = rows.weight[row], iy = 256 - wy;
        for (std::size_t i = 0; i < blended.size(); ++i)
            blended[i] = static_cast<std::uint16_t>(top[i] * iy + bottom[i] * wy);
        std::uint32_t* out = buffer->row(y);
        for (int x = 0; x < target.width; ++x) {
            const auto column = static_cast<std::size_t>(x);
            const std::uint16_t* a =
                &blended[(static_cast<std::size_t>(columns.first[column]) - firstColumn) * 3];
            const std::uint16_t* b =
                &blended[(static_cast<std::size_t>(columns.second[column]) - firstColumn) * 3];
            const std::uint32_t wx = columns.weight[column], ix = 256 - wx;
            const std::uint32_t red = (a[0] * ix + b[0] * wx + (1u << 15)) >> 16;
            const std::uint32_t green = (a[1] * ix + b[1] * wx + (1u << 15)) >> 16;
            const std::uint32_t blue = (a[2] * ix + b[2] * wx + (1u << 15)) >> 16;
            out[x] = opaque | red << 16 | green << 8 | blue;
        }
    }
    return kit::Image(std::move(*buffer));
}

} // namespace camlib
