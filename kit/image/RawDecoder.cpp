// Camera RAW (DNG and the makers' formats) through LibRaw. A full decode is demosaiced at full
// size with the camera's white balance into sRGB, without the automatic brightening dcraw
// would apply (the passes of one picture must keep their relative exposure). A reduced decode
// (a thumbnail, the picker) takes the preview the camera embedded when it is large enough, else
// a half-size demosaic. LibRaw turns its output upright itself; an embedded preview is stored
// as the sensor is and carries the picture's orientation.

#include "kit/image/ImageCodec.h"
#include "kit/image/ImageDecoders.h"
#include "kit/image/PixelBuffer.h"
#include "kit/image/RowSink.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <libraw/libraw.h>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kit::decoders {

namespace {

// Takes row `y` of LibRaw's output, top to bottom: `colors` 16-bit samples a pixel (3 for RGB,
// 1 for a monochrome sensor), gamma-encoded sRGB. Returns false to stop.
using Rgb16RowHandler = std::function<bool(int y, std::span<const std::uint16_t> row)>;

// The one place where LibRaw's 16-bit output becomes the kit's 8-bit opaque ARGB32: each sample
// rounded to the nearest of 255 steps.
void narrowRgb16Row(std::span<const std::uint16_t> row, int colors, std::uint32_t* out) {
    const auto narrow = [](std::uint32_t v) { return (v + 128) / 257; };
    const std::size_t width = row.size() / static_cast<std::size_t>(colors);
    for (std::size_t x = 0; x < width; ++x) {
        const std::uint16_t* p = row.data() + x * static_cast<std::size_t>(colors);
        const std::uint32_t r = narrow(p[0]);
        const std::uint32_t g = colors == 3 ? narrow(p[1]) : r;
        const std::uint32_t b = colors == 3 ? narrow(p[2]) : r;
        out[x] = 0xff000000u | r << 16 | g << 8 | b;
    }
}

// LibRaw's flip (dcraw's numbering) as the EXIF orientation it was read from.
Orientation orientationOfFlip(int flip) {
    switch (flip & 7) {
    case 1:
        return Orientation::upMirrored;
    case 2:
        return Orientation::downMirrored;
    case 3:
        return Orientation::down;
    case 4:
        return Orientation::leftMirrored;
    case 5:
        return Orientation::left;
    case 6:
        return Orientation::right;
    case 7:
        return Orientation::rightMirrored;
    default:
        return Orientation::up;
    }
}

// LibRaw reports data errors (a file that ends early, corrupt compressed data) through this
// callback rather than failing the call that met them.
void keepDataError(void* data, const char*, const int) {
    *static_cast<bool*>(data) = true;
}

std::string reasonFor(int code) {
    switch (code) {
    case LIBRAW_UNSUFFICIENT_MEMORY:
        return "not enough memory to decode";
    case LIBRAW_FILE_UNSUPPORTED:
        return "not a camera RAW file LibRaw reads";
    case LIBRAW_TOO_BIG:
        return "the RAW data is larger than the limit";
    default:
        return std::string("invalid RAW data (") + libraw_strerror(code) + ")";
    }
}

// LibRaw's reader of a buffer, but a read that meets the end counts only the whole items it got
// (LibRaw's own rounds a part up, which hides a file cut within its last sample).
class ExactBufferStream final : public LibRaw_buffer_datastream {
  public:
    using LibRaw_buffer_datastream::LibRaw_buffer_datastream;
    int read(void* to, std::size_t itemSize, std::size_t items) override {
        const INT64 left = size() - tell();
        const int got = LibRaw_buffer_datastream::read(to, itemSize, items);
        if (itemSize > 0 && left >= 0 && static_cast<std::size_t>(left) < itemSize * items)
            return static_cast<int>(static_cast<std::size_t>(left) / itemSize);
        return got;
    }
};

// A RAW file opened and identified: sizes known, nothing unpacked yet.
struct OpenedRaw {
    std::vector<std::uint8_t> storage;
    std::unique_ptr<ExactBufferStream> stream; // outlives `raw`, which reads from it
    std::unique_ptr<LibRaw> raw;
    bool dataError = false;
    PixelSize stored;                          // as the sensor holds it
    Orientation orientation = Orientation::up; // to apply to `stored`

    [[nodiscard]] PixelSize shown() const {
        return swapsAxes(orientation) ? PixelSize{stored.height, stored.width} : stored;
    }
};

Result<std::unique_ptr<OpenedRaw>> openRaw(const EncodedInput& input, std::string_view name,
                                           const DecodeOptions& options) {
    auto opened = std::make_unique<OpenedRaw>();
    const auto data = wholeInput(input, name, opened->storage);
    if (!data)
        return data.error();
    opened->raw.reset(new (std::nothrow) LibRaw(LIBRAW_OPIONS_NO_MEMERR_CALLBACK |
                                                LIBRAW_OPIONS_NO_DATAERR_CALLBACK));
    if (!opened->raw)
        return failure(name, "not enough memory to decode");
    LibRaw& raw = *opened->raw;
    raw.set_dataerror_handler(keepDataError, &opened->dataError);
    // LibRaw only reads from the buffer, whatever its signature says.
    opened->stream.reset(new (std::nothrow) ExactBufferStream(
        const_cast<std::uint8_t*>(data.value().data()), data.value().size()));
    if (!opened->stream)
        return failure(name, "not enough memory to decode");
    const int code = raw.open_datastream(opened->stream.get());
    if (code != LIBRAW_SUCCESS)
        return failure(name, reasonFor(code));
    const auto& sizes = raw.imgdata.sizes;
    // The sensor's frame (margins included) is what unpacking allocates; the visible part is
    // what the picture has.
    for (const auto& [width, height] :
         {std::pair{sizes.width, sizes.height}, std::pair{sizes.raw_width, sizes.raw_height}})
        if (const auto refused = sizeRefusal(width, height, options))
            return failure(name, *refused);
    opened->stored = {sizes.width, sizes.height};
    opened->orientation = orientationOfFlip(sizes.flip);
    return opened;
}

// Demosaics the opened file (at half size when asked) and hands its rows over, upright. The
// whole 16-bit picture is held once, between LibRaw's buffers and the rows handed over.
Result<PixelSize> demosaic(OpenedRaw& opened, std::string_view name, bool halfSize,
                           const std::function<bool(PixelSize, int colors)>& start,
                           const Rgb16RowHandler& handRow) {
    LibRaw& raw = *opened.raw;
    auto& params = raw.imgdata.params;
    params.use_camera_wb = 1;
    params.output_color = 1; // sRGB
    params.output_bps = 16;
    params.no_auto_bright = 1;
    params.gamm[0] = 1 / 2.4; // the sRGB curve
    params.gamm[1] = 12.92;
    params.half_size = halfSize ? 1 : 0;
    int code = raw.unpack();
    if (code == LIBRAW_SUCCESS)
        code = raw.dcraw_process();
    if (code != LIBRAW_SUCCESS)
        return failure(name, reasonFor(code));
    if (opened.dataError)
        return failure(name, "truncated or damaged RAW data");
    int width = 0, height = 0, colors = 0, bits = 0;
    raw.get_mem_image_format(&width, &height, &colors, &bits);
    if (width <= 0 || height <= 0 || bits != 16 || (colors != 1 && colors != 3))
        return failure(name, "invalid RAW data (unexpected output format)");
    const std::size_t rowSamples = static_cast<std::size_t>(width) * colors;
    std::unique_ptr<std::uint16_t[]> pixels(new (std::nothrow) std::uint16_t[rowSamples * height]);
    if (!pixels)
        return failure(name, "not enough memory to decode");
    code = raw.copy_mem_image(pixels.get(), static_cast<int>(rowSamples * 2), 0);
    raw.recycle();
    if (code != LIBRAW_SUCCESS)
        return failure(name, reasonFor(code));
    const PixelSize size{width, height};
    if (!start(size, colors))
        return size;
    for (int y = 0; y < height; ++y)
        if (!handRow(y, {pixels.get() + y * rowSamples, rowSamples}))
            break;
    return size;
}

// The embedded preview as a reduced picture, when it has the picture's shape and at least
// `needed` pixels (stored orientation); none otherwise.
std::optional<Image> decodePreview(OpenedRaw& opened, std::string_view name,
                                   const DecodeOptions& options, PixelSize needed) {
    LibRaw& raw = *opened.raw;
    if (raw.unpack_thumb() != LIBRAW_SUCCESS || opened.dataError)
        return std::nullopt;
    const auto& thumb = raw.imgdata.thumbnail;
    const PixelSize previewSize{thumb.twidth, thumb.theight};
    if (previewSize.width < needed.width || previewSize.height < needed.height || !thumb.thumb)
        return std::nullopt;
    const double aspect = static_cast<double>(opened.stored.width) / opened.stored.height;
    const double previewAspect = static_cast<double>(previewSize.width) / previewSize.height;
    if (std::abs(previewAspect / aspect - 1) > 1.0 / std::min(needed.width, needed.height) + 0.01)
        return std::nullopt;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(thumb.thumb),
                                              thumb.tlength);
    std::optional<Image> stored;
    if (thumb.tformat == LIBRAW_THUMBNAIL_JPEG) {
        // The preview's own EXIF, if any, does not speak for the RAW's orientation: reduce it as
        // stored, caps given for the stored orientation.
        DecodeOptions previewOptions;
        previewOptions.minimumSize = options.minimumSize;
        if (options.maximumSize)
            previewOptions.maximumSize =
                swapsAxes(opened.orientation)
                    ? PixelSize{options.maximumSize->height, options.maximumSize->width}
                    : *options.maximumSize;
        previewOptions.pixelLimit = options.pixelLimit;
        auto decoded = decodeImage(bytes, name, previewOptions);
        if (!decoded)
            return std::nullopt;
        stored = decoded.value();
    } else if (thumb.tformat == LIBRAW_THUMBNAIL_BITMAP &&
               bytes.size() >= static_cast<std::size_t>(previewSize.area()) * 3) {
        auto sink = RowSink::create(previewSize, needed, Orientation::up, false);
        if (!sink)
            return std::nullopt;
        for (int y = 0; y < previewSize.height; ++y) {
            std::uint32_t* row = sink.value().scratchRow();
            const std::uint8_t* from =
                bytes.data() + static_cast<std::size_t>(y) * previewSize.width * 3;
            for (int x = 0; x < previewSize.width; ++x, from += 3)
                row[x] = 0xff000000u | std::uint32_t{from[0]} << 16 | std::uint32_t{from[1]} << 8 |
                         from[2];
            sink.value().push(row);
        }
        stored = sink.value().finish();
    }
    if (!stored)
        return std::nullopt;
    Image turned = stored->withOrientation(opened.orientation);
    if (!options.upright)
        return turned;
    auto upright = turned.upright();
    if (!upright)
        return std::nullopt;
    return upright.value();
}

} // namespace

Result<ImageHeader> readRawHeader(const EncodedInput& input, std::string_view name,
                                  const DecodeOptions& options) {
    auto opened = openRaw(input, name, options);
    if (!opened)
        return opened.error();
    // Decoded pictures come out upright.
    return ImageHeader{ImageFormat::raw, opened.value()->shown(), Orientation::up};
}

Result<Image> decodeRaw(const EncodedInput& input, std::string_view name,
                        const DecodeOptions& options, const RowHandler& handRows) {
    auto opened = openRaw(input, name, options);
    if (!opened)
        return opened.error();
    OpenedRaw& raw = *opened.value();
    const bool reduces = options.minimumSize || options.maximumSize;
    const PixelSize needed = reducedSize(raw.stored, raw.orientation, options);
    if (reduces && !handRows)
        if (auto preview = decodePreview(raw, name, options, needed))
            return *std::move(preview);
    // Demosaicing at half size gives each side as 2 x 2 cells of the sensor: enough when the
    // picture asked for is no larger.
    const bool halfSize =
        reduces && needed.width * 2 <= raw.stored.width && needed.height * 2 <= raw.stored.height;

    std::optional<RowSink> sink;
    std::string sinkError;
    int colors = 3;
    const auto start = [&](PixelSize size, int outputColors) {
        colors = outputColors;
        auto created =
            RowSink::create(size, reducedSize(size, Orientation::up, options), Orientation::up,
                            options.upright, RowSink::Order::topToBottom, handRows);
        if (!created) {
            sinkError = created.error().message;
            return false;
        }
        sink.emplace(std::move(created.value()));
        return true;
    };
    const auto handRow = [&](int, std::span<const std::uint16_t> row) {
        std::uint32_t* out = sink->scratchRow();
        narrowRgb16Row(row, colors, out);
        sink->push(out);
        return !sink->stopped();
    };
    const auto done = demosaic(raw, name, halfSize, start, handRow);
    if (!done)
        return done.error();
    if (!sink)
        return failure(name, sinkError);
    return finishedRows(*sink, name);
}

} // namespace kit::decoders
