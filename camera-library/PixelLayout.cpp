/*
 * Turns camera frames into 24-bit RGB, either a whole frame at once (convertToRgb24) or row spans
 * on demand (RowConverter). Layouts fall into packed RGB, packed 4:2:2 YUV, 4:2:0 YUV with one
 * interleaved or two separate chroma planes, and MJPEG; small tables of byte offsets let one loop
 * serve every ordering within a family. Each path first checks with holds that the planes cover
 * every byte it will read, and returns false or nullopt instead of reading a short buffer.
 * planesInOneBuffer splits one contiguous buffer into the plane views these converters take,
 * deriving the stride from minimumStride when none is given.
 */
#include "camera-library/PixelLayout.h"

#include "kit/image/ImageCodec.h"

#include <algorithm>

namespace camlib {

namespace {

// Bytes per pixel and the byte offset of each channel within a pixel; for xrgb, red sits at offset
// 1 after the padding byte.
struct PackedRgb {
    int bytes;
    int red, green, blue;
};

// Returns nullopt for any layout outside packed RGB, so callers also use it to test which family a
// layout belongs to.
std::optional<PackedRgb> packedRgb(PixelLayout layout) {
    switch (layout) {
    case PixelLayout::rgb:
        return PackedRgb{3, 0, 1, 2};
    case PixelLayout::bgr:
        return PackedRgb{3, 2, 1, 0};
    case PixelLayout::rgbx:
        return PackedRgb{4, 0, 1, 2};
    case PixelLayout::bgrx:
        return PackedRgb{4, 2, 1, 0};
    case PixelLayout::xrgb:
        return PackedRgb{4, 1, 2, 3};
    case PixelLayout::xbgr:
        return PackedRgb{4, 3, 2, 1};
    default:
        return std::nullopt;
    }
}

// Byte offsets of the two lumas and the chromas within a four-byte pair of pixels.
struct PackedYuv {
    int y0, u, y1, v;
};

// For yuy2 a pair reads Y0 U Y1 V; any layout other than these three orders gives nullopt.
std::optional<PackedYuv> packedYuv(PixelLayout layout) {
    switch (layout) {
    case PixelLayout::yuy2:
        return PackedYuv{0, 1, 2, 3};
    case PixelLayout::uyvy:
        return PackedYuv{1, 0, 3, 2};
    case PixelLayout::yvyu:
        return PackedYuv{0, 3, 2, 1};
    default:
        return std::nullopt;
    }
}

// Rounds up so that odd sizes keep their last chroma sample or pixel pair: 5 gives 3.
std::size_t half(int length) {
    return static_cast<std::size_t>(length + 1) / 2;
}

// True when the plane holds `rows` rows of `rowBytes` bytes at its stride.
bool holds(const FramePlane& plane, std::size_t rows, std::size_t rowBytes) {
    // No rows need no bytes; returning early also keeps (rows - 1) from wrapping around as an
    // unsigned value.
    if (rows == 0)
        return true;
    // The last row needs only rowBytes, not a full stride, so a frame without padding after its
    // final row passes: 2 rows of 6 bytes at stride 8 need 14 bytes.
    return plane.stride >= rowBytes && plane.data.size() >= (rows - 1) * plane.stride + rowBytes;
}

std::uint8_t clampByte(int value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// BT.601, limited range, in fixed point with 8 fraction bits.
void yuvToRgb(int y, int u, int v, std::uint8_t* out) {
    // Luma is offset by 16 and scaled by 298/256; the added 128 rounds the later shift by 8. Y=16
    // with U=V=128 gives black (128 >> 8 = 0), and Y=235 gives 65390 >> 8 = 255. The chroma terms
    // can push results outside 0..255, which clampByte cuts off.
    const int c = 298 * (y - 16) + 128;
    const int d = u - 128, e = v - 128;
    out[0] = clampByte((c + 409 * e) >> 8);
    out[1] = clampByte((c - 100 * d - 208 * e) >> 8);
    out[2] = clampByte((c + 516 * d) >> 8);
}

// Walks rows at the plane's stride, so padding at the end of each row is skipped.
bool convertPackedRgb(const PackedRgb& layout, kit::PixelSize size, const FramePlane& plane,
                      std::uint8_t* out) {
    const auto width = static_cast<std::size_t>(size.width);
    if (!holds(plane, static_cast<std::size_t>(size.height), width * layout.bytes))
        return false;
    for (int y = 0; y < size.height; ++y) {
        const std::uint8_t* in = plane.data.data() + static_cast<std::size_t>(y) * plane.stride;
        // Only the rgb layout (3 bytes, red first) already matches the output order, so its rows
        // are copied whole.
        if (layout.bytes == 3 && layout.red == 0) {
            out = std::copy_n(in, width * 3, out);
            continue;
        }
        for (std::size_t x = 0; x < width; ++x, in += layout.bytes) {
            *out++ = in[layout.red];
            *out++ = in[layout.green];
            *out++ = in[layout.blue];
        }
    }
    return true;
}

bool convertPackedYuv(const PackedYuv& layout, kit::PixelSize size, const FramePlane& plane,
                      std::uint8_t* out) {
    // Each row is counted in 4-byte pairs; an odd width still needs its last pair, of which only
    // the first pixel is used.
    const std::size_t pairs = half(size.width);
    if (!holds(plane, static_cast<std::size_t>(size.height), pairs * 4))
        return false;
    for (int y = 0; y < size.height; ++y) {
        const std::uint8_t* in = plane.data.data() + static_cast<std::size_t>(y) * plane.stride;
        for (int x = 0; x < size.width; x += 2, in += 4) {
            yuvToRgb(in[layout.y0], in[layout.u], in[layout.v], out);
            out += 3;
            // For an odd width the second luma of the last pair is dropped, so each row writes
            // exactly width * 3 bytes.
            if (x + 1 < size.width) {
                yuvToRgb(in[layout.y1], in[layout.u], in[layout.v], out);
                out += 3;
            }
        }
    }
    return true;
}

// A luma plane with chroma at half resolution both ways: one interleaved plane (`uFirst` tells
// the order) or two planes.
bool convertPlanarYuv(PixelLayout layout, kit::PixelSize size, std::span<const FramePlane> planes,
                      std::uint8_t* out) {
    // nv12 and nv21 carry one interleaved chroma plane, the others a U and a V plane.
    const bool interleaved = layout == PixelLayout::nv12 || layout == PixelLayout::nv21;
    if (planes.size() < (interleaved ? 2u : 3u))
        return false;
    const auto width = static_cast<std::size_t>(size.width);
    const auto height = static_cast<std::size_t>(size.height);
    const FramePlane& luma = planes[0];
    if (!holds(luma, height, width))
        return false;
    const FramePlane *uPlane = nullptr, *vPlane = nullptr;
    std::size_t step = 1, uOffset = 0, vOffset = 0;
    if (interleaved) {
        // Each interleaved chroma row holds half(width) U/V pairs of 2 bytes.
        if (!holds(planes[1], half(size.height), half(size.width) * 2))
            return false;
        uPlane = vPlane = &planes[1];
        step = 2;
        // nv12 stores U before V and nv21 V before U within each pair.
        uOffset = layout == PixelLayout::nv12 ? 0 : 1;
        vOffset = 1 - uOffset;
    } else {
        for (int i = 1; i < 3; ++i)
            if (!holds(planes[i], half(size.height), half(size.width)))
                return false;
        // i420 keeps U in the second plane; yv12 swaps the two chroma planes.
        uPlane = layout == PixelLayout::i420 ? &planes[1] : &planes[2];
        vPlane = layout == PixelLayout::i420 ? &planes[2] : &planes[1];
    }
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* yRow = luma.data.data() + y * luma.stride;
        // One chroma row serves two luma rows, hence y / 2.
        const std::uint8_t* uRow = uPlane->data.data() + (y / 2) * uPlane->stride + uOffset;
        const std::uint8_t* vRow = vPlane->data.data() + (y / 2) * vPlane->stride + vOffset;
        for (std::size_t x = 0; x < width; ++x, out += 3) {
            // Two neighbouring pixels share a chroma sample; for nv12 x=5 gives c=4, reading U at
            // 4 and V at 5.
            const std::size_t c = (x / 2) * step;
            yuvToRgb(yRow[x], uRow[c], vRow[c], out);
        }
    }
    return true;
}

// Decodes the compressed frame with kit::decodeImage; a failed decode or a picture whose size
// differs from the stream's fails the conversion.
bool convertJpeg(kit::PixelSize size, const FramePlane& plane, std::uint8_t* out) {
    auto decoded = kit::decodeImage(plane.data, "frame");
    if (!decoded || decoded.value().pixelSize() != size)
        return false;
    const std::uint32_t* in = decoded.value().pixels();
    const std::size_t count = static_cast<std::size_t>(size.area());
    for (std::size_t i = 0; i < count; ++i) {
        // Decoded pixels are 32-bit values with red in bits 16-23, green in 8-15 and blue in 0-7;
        // the top byte is dropped.
        const std::uint32_t p = in[i];
        *out++ = static_cast<std::uint8_t>(p >> 16);
        *out++ = static_cast<std::uint8_t>(p >> 8);
        *out++ = static_cast<std::uint8_t>(p);
    }
    return true;
}

} // namespace

std::string_view layoutName(PixelLayout layout) {
    switch (layout) {
    case PixelLayout::rgb:
        return "RGB";
    case PixelLayout::bgr:
        return "BGR";
    case PixelLayout::rgbx:
        return "RGBx";
    case PixelLayout::bgrx:
        return "BGRx";
    case PixelLayout::xrgb:
        return "xRGB";
    case PixelLayout::xbgr:
        return "xBGR";
    case PixelLayout::yuy2:
        return "YUY2";
    case PixelLayout::uyvy:
        return "UYVY";
    case PixelLayout::yvyu:
        return "YVYU";
    case PixelLayout::nv12:
        return "NV12";
    case PixelLayout::nv21:
        return "NV21";
    case PixelLayout::i420:
        return "I420";
    case PixelLayout::yv12:
        return "YV12";
    case PixelLayout::mjpeg:
        return "MJPEG";
    }
    // Reached only by values outside the listed cases.
    return "?";
}

// Packed layouts and MJPEG use a single plane.
int planeCount(PixelLayout layout) {
    switch (layout) {
    case PixelLayout::nv12:
    case PixelLayout::nv21:
        return 2;
    case PixelLayout::i420:
    case PixelLayout::yv12:
        return 3;
    default:
        return 1;
    }
}

// Bytes in one tightly packed row of the first plane: yuy2 at width 5 takes 3 pairs of 4, so 12;
// nv12 at width 5 takes 5. MJPEG and non-positive widths have no row structure and give 0.
std::size_t minimumStride(PixelLayout layout, int width) {
    if (width <= 0 || layout == PixelLayout::mjpeg)
        return 0;
    if (const auto rgb = packedRgb(layout))
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(rgb->bytes);
    if (packedYuv(layout))
        return half(width) * 4;
    return static_cast<std::size_t>(width);
}

std::optional<std::vector<FramePlane>> planesInOneBuffer(PixelLayout layout, kit::PixelSize size,
                                                         std::span<const std::uint8_t> data,
                                                         std::size_t stride) {
    if (size.isEmpty())
        return std::nullopt;
    // A stride of 0 means rows are tightly packed.
    if (stride == 0)
        stride = minimumStride(layout, size.width);
    const int count = planeCount(layout);
    if (count == 1)
        return std::vector<FramePlane>{{data, stride}};
    std::vector<FramePlane> planes;
    std::size_t offset = 0;
    for (int i = 0; i < count; ++i) {
        // Interleaved chroma rows are as long as luma rows; separate ones half as long.
        const std::size_t planeStride = i == 0 || count == 2 ? stride : (stride + 1) / 2;
        const std::size_t rows = i == 0 ? static_cast<std::size_t>(size.height) : half(size.height);
        const std::size_t bytes = planeStride * rows;
        // A buffer that ends inside a plane yields a shortened view rather than a failure here;
        // the converters' holds checks then reject it.
        if (offset > data.size())
            return std::nullopt;
        planes.push_back(
            {data.subspan(offset, std::min(bytes, data.size() - offset)), planeStride});
        offset += bytes;
    }
    return planes;
}

// Checks up front that every plane covers the whole frame, so convert can index without checks.
// MJPEG is refused because it cannot be decoded row by row.
std::optional<RowConverter> RowConverter::create(PixelLayout layout, kit::PixelSize size,
                                                 std::span<const FramePlane> planes) {
    if (size.isEmpty() || planes.empty() || layout == PixelLayout::mjpeg)
        return std::nullopt;
    const auto rows = static_cast<std::size_t>(size.height);
    bool complete = false;
    if (const auto packed = packedRgb(layout))
        complete =
            holds(planes[0], rows,
                  static_cast<std::size_t>(size.width) * static_cast<std::size_t>(packed->bytes));
    else if (packedYuv(layout))
        complete = holds(planes[0], rows, half(size.width) * 4);
    else if (layout == PixelLayout::nv12 || layout == PixelLayout::nv21)
        complete = planes.size() >= 2 &&
                   holds(planes[0], rows, static_cast<std::size_t>(size.width)) &&
                   holds(planes[1], half(size.height), half(size.width) * 2);
    else
        complete = planes.size() >= 3 &&
                   holds(planes[0], rows, static_cast<std::size_t>(size.width)) &&
                   holds(planes[1], half(size.height), half(size.width)) &&
                   holds(planes[2], half(size.height), half(size.width));
    if (!complete)
        return std::nullopt;
    RowConverter converter;
    converter.m_layout = layout;
    converter.m_planes.assign(planes.begin(), planes.end());
    return converter;
}

// Writes count pixels of row y, starting at column first, as RGB24 into out. Nothing is checked
// here: the caller keeps y below the height and first + count within the width.
void RowConverter::convert(int y, int first, int count, std::uint8_t* out) const {
    const auto row = static_cast<std::size_t>(y);
    const std::uint8_t* in = m_planes[0].data.data() + row * m_planes[0].stride;
    if (const auto rgb = packedRgb(m_layout)) {
        in += static_cast<std::size_t>(first) * static_cast<std::size_t>(rgb->bytes);
        for (int x = 0; x < count; ++x, in += rgb->bytes, out += 3) {
            out[0] = in[rgb->red];
            out[1] = in[rgb->green];
            out[2] = in[rgb->blue];
        }
        return;
    }
    if (const auto yuv = packedYuv(m_layout)) {
        int x = first;
        const int end = first + count;
        const std::uint8_t* pair = in + static_cast<std::size_t>(x / 2) * 4;
        // An odd start lands mid-pair and takes that pair's second luma: first=3 reads pair 1
        // (bytes 4-7), then continues at x=4 on a pair boundary.
        if (x % 2 == 1) {
            yuvToRgb(pair[yuv->y1], pair[yuv->u], pair[yuv->v], out);
            out += 3;
            pair += 4;
            ++x;
        }
        // Two pixels share their chroma: its terms are worked out once a pair.
        for (; x + 1 < end; x += 2, pair += 4, out += 6) {
            const int d = pair[yuv->u] - 128, e = pair[yuv->v] - 128;
            const int red = 409 * e, green = -100 * d - 208 * e, blue = 516 * d;
            for (const int at : {yuv->y0, yuv->y1}) {
                const int c = 298 * (pair[at] - 16) + 128;
                std::uint8_t* pixel = out + (at == yuv->y0 ? 0 : 3);
                pixel[0] = clampByte((c + red) >> 8);
                pixel[1] = clampByte((c + green) >> 8);
                pixel[2] = clampByte((c + blue) >> 8);
            }
        }
        // A span ending on an even column leaves one pixel, the first luma of the next pair.
        if (x < end)
            yuvToRgb(pair[yuv->y0], pair[yuv->u], pair[yuv->v], out);
        return;
    }
    const bool interleaved = m_layout == PixelLayout::nv12 || m_layout == PixelLayout::nv21;
    const FramePlane& uPlane =
        interleaved ? m_planes[1] : m_planes[m_layout == PixelLayout::i420 ? 1 : 2];
    const FramePlane& vPlane =
        interleaved ? m_planes[1] : m_planes[m_layout == PixelLayout::i420 ? 2 : 1];
    const std::size_t step = interleaved ? 2 : 1;
    const std::size_t uOffset = interleaved && m_layout == PixelLayout::nv21 ? 1 : 0;
    const std::size_t vOffset = interleaved ? 1 - uOffset : 0;
    const std::uint8_t* uRow = uPlane.data.data() + (row / 2) * uPlane.stride + uOffset;
    const std::uint8_t* vRow = vPlane.data.data() + (row / 2) * vPlane.stride + vOffset;
    // The chroma index comes from the absolute column, so a span starting at an odd column still
    // reads the sample it shares with its left neighbour.
    for (int x = first; x < first + count; ++x, out += 3) {
        const std::size_t c = static_cast<std::size_t>(x / 2) * step;
        yuvToRgb(in[x], uRow[c], vRow[c], out);
    }
}

// rgb must hold at least width * height * 3 bytes. Families are tried in order packed RGB, packed
// YUV, MJPEG; anything else is treated as 4:2:0 YUV.
bool convertToRgb24(PixelLayout layout, kit::PixelSize size, std::span<const FramePlane> planes,
                    std::span<std::uint8_t> rgb) {
    if (size.isEmpty() || planes.empty() || rgb.size() < static_cast<std::size_t>(size.area()) * 3)
        return false;
    if (const auto packed = packedRgb(layout))
        return convertPackedRgb(*packed, size, planes[0], rgb.data());
    if (const auto packed = packedYuv(layout))
        return convertPackedYuv(*packed, size, planes[0], rgb.data());
    if (layout == PixelLayout::mjpeg)
        return convertJpeg(size, planes[0], rgb.data());
    return convertPlanarYuv(layout, size, planes, rgb.data());
}

} // namespace camlib
