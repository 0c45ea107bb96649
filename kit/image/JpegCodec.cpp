// JPEG decoding and encoding with libjpeg-turbo.
//
// libjpeg reports errors by calling a function that must not return, so ours longjmps back to
// the setjmp in the phase that called the library. Each phase below is a small function whose
// frame holds only plain C state; every C++ object (the pixel buffer, the EXIF data, the
// result) lives in the caller, outside the span a longjmp can cross.

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// jerror.h reads the configuration that jpeglib.h brings in, so it must come second.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "kit/image/ExifMetadata.h"
#include "kit/image/ImageCodec.h"
#include "kit/image/ImageDecoders.h"
#include "kit/image/RowSink.h"

namespace kit {

namespace {

// Ordinary progressive files have about ten scans; crafted ones can have thousands, each costing
// a pass over the whole image, so stop well past any honest encoder's output.
constexpr int maxProgressiveScans = 500;

constexpr bool littleEndian = std::endian::native == std::endian::little;
// The byte orders under which a native ARGB32 word reads as libjpeg pixels.
constexpr J_COLOR_SPACE argbWithAlpha = littleEndian ? JCS_EXT_BGRA : JCS_EXT_ARGB;
constexpr J_COLOR_SPACE argbIgnoringAlpha = littleEndian ? JCS_EXT_BGRX : JCS_EXT_XRGB;

enum class JpegFailure {
    none,
    truncated,
    corrupt,
    invalid,
    tooLarge,
    tooManyScans,
    noImage,
    stopped, // by the row handler
};

// Everything a decoding phase touches, in plain C types so a longjmp may cross it freely.
struct JpegDecoder {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    JpegFailure failure;
    char message[JMSG_LENGTH_MAX];
    bool created;
};

JpegDecoder& decoderOf(j_common_ptr cinfo) {
    return *static_cast<JpegDecoder*>(cinfo->client_data);
}

[[noreturn]] void stopDecoding(j_common_ptr cinfo, JpegFailure failure) {
    JpegDecoder& decoder = decoderOf(cinfo);
    decoder.failure = failure;
    (*cinfo->err->format_message)(cinfo, decoder.message);
    std::longjmp(decoder.jump, 1);
}

void onDecodeError(j_common_ptr cinfo) {
    stopDecoding(cinfo, cinfo->err->msg_code == JERR_IMAGE_TOO_BIG ? JpegFailure::tooLarge
                                                                   : JpegFailure::invalid);
}

// libjpeg only warns where data runs out or is damaged, and goes on with grey padding; a
// picture with a grey band is a wrong result, so those warnings stop the decoder. Harmless
// warnings (stray bytes between markers, unknown JFIF revisions) are ignored.
void onDecodeMessage(j_common_ptr cinfo, int level) {
    if (level >= 0)
        return; // trace output
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
        stopDecoding(cinfo, JpegFailure::truncated);
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
        stopDecoding(cinfo, JpegFailure::corrupt);
    default:
        return;
    }
}

void onOutputMessage(j_common_ptr) {}

void onDecodeProgress(j_common_ptr cinfo) {
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompress->input_scan_number > maxProgressiveScans)
        stopDecoding(cinfo, JpegFailure::tooManyScans);
}

bool readHeader(JpegDecoder& decoder, const std::uint8_t* data, std::size_t size, std::FILE* file) {
    if (setjmp(decoder.jump))
        return false;
    jpeg_create_decompress(&decoder.cinfo);
    decoder.created = true;
    if (file)
        jpeg_stdio_src(&decoder.cinfo, file);
    else
        jpeg_mem_src(&decoder.cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&decoder.cinfo, JPEG_APP0 + 1, 0xffff);
    if (jpeg_read_header(&decoder.cinfo, TRUE) != JPEG_HEADER_OK) {
        decoder.failure = JpegFailure::noImage;
        return false;
    }
    return true;
}

bool calculateOutputSize(JpegDecoder& decoder) {
    if (setjmp(decoder.jump))
        return false;
    jpeg_calc_output_dimensions(&decoder.cinfo);
    return true;
}

// CMYK as libjpeg delivers it (one byte per ink, in memory order) to opaque ARGB32, in place.
// Files with an Adobe marker store the inks inverted, the convention of the programs that write
// them; the others store them plainly.
void convertCmykRow(std::uint32_t* row, std::size_t count, bool inverted) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(row);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t c = bytes[4 * i], m = bytes[4 * i + 1], y = bytes[4 * i + 2],
                      k = bytes[4 * i + 3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        const std::uint32_t r = decoders::multiplyByAlpha(c, k);
        const std::uint32_t g = decoders::multiplyByAlpha(m, k);
        const std::uint32_t b = decoders::multiplyByAlpha(y, k);
        row[i] = 0xff000000u | r << 16 | g << 8 | b;
    }
}

// Decodes every row into the sink: straight into its pixels where it allows, else one row at
// a time through its scratch row.
bool readPixels(JpegDecoder& decoder, decoders::RowSink& sink, bool cmyk) {
    if (setjmp(decoder.jump))
        return false;
    j_decompress_ptr cinfo = &decoder.cinfo;
    jpeg_start_decompress(cinfo);
    if (cinfo->output_components != 4) {
        decoder.failure = JpegFailure::invalid;
        std::snprintf(decoder.message, sizeof decoder.message, "unsupported colour format");
        return false;
    }
    const bool direct = sink.directRow(0) != nullptr;
    const bool inverted = cinfo->saw_Adobe_marker != 0;
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW rows[16];
        const JDIMENSION first = cinfo->output_scanline;
        JDIMENSION count = direct ? std::min<JDIMENSION>(16, cinfo->output_height - first) : 1;
        for (JDIMENSION i = 0; i < count; ++i) {
            rows[i] = reinterpret_cast<JSAMPROW>(
                direct ? sink.directRow(static_cast<int>(first + i)) : sink.scratchRow());
        }
        const JDIMENSION read = jpeg_read_scanlines(cinfo, rows, count);
        if (read == 0) {
            decoder.failure = JpegFailure::truncated;
            return false;
        }
        for (JDIMENSION i = 0; i < read; ++i) {
            auto* row = reinterpret_cast<std::uint32_t*>(rows[i]);
            if (cmyk)
                convertCmykRow(row, cinfo->output_width, inverted);
            if (!direct)
                sink.push(row);
        }
        if (direct)
            sink.directRowsDone(static_cast<int>(first + read));
        if (sink.stopped()) {
            decoder.failure = JpegFailure::stopped;
            return false;
        }
    }
    // Reads on to the end marker, so that a file cut after its last row still counts as cut.
    jpeg_finish_decompress(cinfo);
    return true;
}

std::string reasonFor(const JpegDecoder& decoder) {
    const auto& cinfo = decoder.cinfo;
    switch (decoder.failure) {
    case JpegFailure::truncated:
        return "truncated JPEG data";
    case JpegFailure::stopped:
        return "stopped";
    case JpegFailure::tooLarge:
        return decoders::sizeRefusal(cinfo.image_width, cinfo.image_height, {})
            .value_or("image is too large");
    case JpegFailure::tooManyScans:
        return "corrupt JPEG data: more than " + std::to_string(maxProgressiveScans) +
               " progressive scans";
    case JpegFailure::noImage:
        return "JPEG data contains no image";
    case JpegFailure::corrupt: {
        // libjpeg's own text reads "Corrupt JPEG data: ..."; keep its detail, in our case.
        std::string text = decoder.message;
        if (!text.empty())
            text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
        return text;
    }
    case JpegFailure::invalid:
    case JpegFailure::none:
        break;
    }
    return std::string("invalid JPEG data (") + decoder.message + ")";
}

std::optional<Orientation> orientationFromMarkers(const jpeg_decompress_struct& cinfo) {
    for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1)
            continue;
        if (auto found = exif::orientation({marker->data, marker->data_length}))
            return found;
    }
    return std::nullopt;
}

// The smallest eighth-step scale whose result covers `need` on both sides.
unsigned scaleNumerator(PixelSize declared, PixelSize need) {
    for (unsigned n = 1; n < 8; ++n) {
        // libjpeg rounds scaled sizes up.
        const long long w = (static_cast<long long>(declared.width) * n + 7) / 8;
        const long long h = (static_cast<long long>(declared.height) * n + 7) / 8;
        if (w >= need.width && h >= need.height)
            return n;
    }
    return 8;
}

// The DCT scale for `options`: for a minimum size, the smallest eighth that covers it whichever
// way the picture is turned, so a caller may give the size of the upright picture or of the
// stored one; for a maximum size, the smallest that still covers the reduced size, which the
// rows are then averaged down to.
unsigned scaleNumerator(PixelSize declared, Orientation orientation, const DecodeOptions& options) {
    unsigned n = 8;
    if (options.minimumSize) {
        const int need = std::max(options.minimumSize->width, options.minimumSize->height);
        n = scaleNumerator(declared, {need, need});
    }
    if (options.maximumSize) {
        DecodeOptions capOnly;
        capOnly.maximumSize = options.maximumSize;
        n = std::min(
            n, scaleNumerator(declared, decoders::reducedSize(declared, orientation, capOnly)));
    }
    return n;
}

// Plain C state of one encoding, for the same reason as JpegDecoder.
//
// The output goes through a destination of our own rather than libjpeg's memory destination:
// that one replaces its buffer as it grows and tells the caller the new one only when the
// encoding finishes, so an encoding given up halfway would leave the caller a pointer already
// freed. Here `output` is always the block that holds the bytes, whatever point the encoding
// stopped at, and the caller frees it once.
struct JpegEncoder {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    jpeg_destination_mgr destination;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool created;
    unsigned char* output; // grown with realloc; freed by the caller
    std::size_t capacity;
    std::size_t outputSize; // the bytes written, once the encoding finished
    bool stopped;           // the rows' source said stop
};

JpegEncoder& encoderOf(j_common_ptr cinfo) {
    return *static_cast<JpegEncoder*>(cinfo->client_data);
}

void onEncodeError(j_common_ptr cinfo) {
    JpegEncoder& encoder = encoderOf(cinfo);
    (*cinfo->err->format_message)(cinfo, encoder.message);
    std::longjmp(encoder.jump, 1);
}

constexpr std::size_t firstOutputCapacity = 64 * 1024;

void startOutput(j_compress_ptr cinfo) {
    JpegEncoder& encoder = encoderOf(reinterpret_cast<j_common_ptr>(cinfo));
    if (!encoder.output) {
        encoder.output = static_cast<unsigned char*>(std::malloc(firstOutputCapacity));
        if (!encoder.output)
            ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
        encoder.capacity = firstOutputCapacity;
    }
    encoder.destination.next_output_byte = encoder.output;
    encoder.destination.free_in_buffer = encoder.capacity;
}

// Called when the block is full (all of it written): doubles it, keeping what it holds.
boolean growOutput(j_compress_ptr cinfo) {
    JpegEncoder& encoder = encoderOf(reinterpret_cast<j_common_ptr>(cinfo));
    const std::size_t used = encoder.capacity;
    auto* grown = static_cast<unsigned char*>(std::realloc(encoder.output, used * 2));
    if (!grown)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    encoder.output = grown;
    encoder.capacity = used * 2;
    encoder.destination.next_output_byte = grown + used;
    encoder.destination.free_in_buffer = encoder.capacity - used;
    return TRUE;
}

void endOutput(j_compress_ptr cinfo) {
    JpegEncoder& encoder = encoderOf(reinterpret_cast<j_common_ptr>(cinfo));
    encoder.outputSize = encoder.capacity - encoder.destination.free_in_buffer;
}

void onEncodeMessage(j_common_ptr, int) {}

// Points `rows[0]` ... `rows[count - 1]` at rows `first` ... of the picture; false stops.
using BandRows = std::function<bool(int first, int count, const std::uint32_t** rows)>;

struct EncodeInput {
    const BandRows* band;
    int width;
    int height;
    int quality;
    const std::uint8_t* exif;
    std::size_t exifSize;
};

bool compress(JpegEncoder& encoder, const EncodeInput& input) {
    if (setjmp(encoder.jump))
        return false;
    j_compress_ptr cinfo = &encoder.cinfo;
    jpeg_create_compress(cinfo);
    encoder.created = true;
    encoder.destination.init_destination = startOutput;
    encoder.destination.empty_output_buffer = growOutput;
    encoder.destination.term_destination = endOutput;
    cinfo->dest = &encoder.destination;
    cinfo->image_width = static_cast<JDIMENSION>(input.width);
    cinfo->image_height = static_cast<JDIMENSION>(input.height);
    cinfo->input_components = 4;
    cinfo->in_color_space = argbIgnoringAlpha;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, input.quality, TRUE);
    cinfo->dct_method = JDCT_ISLOW;
    // EXIF readers expect APP1 first; a JFIF segment before it adds nothing they need.
    if (input.exif)
        cinfo->write_JFIF_header = FALSE;
    jpeg_start_compress(cinfo, TRUE);
    if (input.exif) {
        jpeg_write_marker(cinfo, JPEG_APP0 + 1, input.exif,
                          static_cast<unsigned int>(input.exifSize));
    }
    while (cinfo->next_scanline < cinfo->image_height) {
        const std::uint32_t* pixels[16];
        JSAMPROW rows[16];
        const JDIMENSION first = cinfo->next_scanline;
        JDIMENSION count = cinfo->image_height - first;
        if (count > 16)
            count = 16;
        if (!(*input.band)(static_cast<int>(first), static_cast<int>(count), pixels)) {
            encoder.stopped = true;
            return false;
        }
        // libjpeg only reads the rows it is given; its row type merely lacks the const.
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(pixels[i]));
        jpeg_write_scanlines(cinfo, rows, count);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

// The file of a picture whose rows `band` gives, with an EXIF block when not empty.
Result<std::vector<std::uint8_t>> writeJpeg(const BandRows& band, PixelSize size, int quality,
                                            const std::vector<std::uint8_t>& exifBlock) {
    auto encoder = std::make_unique<JpegEncoder>();
    encoder->cinfo.err = jpeg_std_error(&encoder->errors);
    encoder->errors.error_exit = onEncodeError;
    encoder->errors.emit_message = onEncodeMessage;
    encoder->cinfo.client_data = encoder.get();
    struct Destroy {
        JpegEncoder& encoder;
        ~Destroy() {
            if (encoder.created)
                jpeg_destroy_compress(&encoder.cinfo);
            std::free(encoder.output);
        }
    } destroy{*encoder};

    const EncodeInput input{&band,
                            size.width,
                            size.height,
                            std::clamp(quality, 1, 100),
                            exifBlock.empty() ? nullptr : exifBlock.data(),
                            exifBlock.size()};
    if (!compress(*encoder, input)) {
        if (encoder->stopped)
            return Error{"stopped"};
        return Error{std::string("could not write JPEG: ") + encoder->message};
    }
    try {
        return std::vector<std::uint8_t>(encoder->output, encoder->output + encoder->outputSize);
    } catch (const std::bad_alloc&) {
        return Error{"not enough memory to write JPEG"};
    }
}

} // namespace

namespace decoders {

namespace {

// A decoder set up and destroyed with its owner, which must not move.
struct OwnedDecoder {
    std::unique_ptr<JpegDecoder> decoder = std::make_unique<JpegDecoder>();
    OwnedDecoder() {
        decoder->cinfo.err = jpeg_std_error(&decoder->errors);
        decoder->errors.error_exit = onDecodeError;
        decoder->errors.emit_message = onDecodeMessage;
        decoder->errors.output_message = onOutputMessage;
        decoder->cinfo.client_data = decoder.get();
    }
    ~OwnedDecoder() {
        if (decoder->created)
            jpeg_destroy_decompress(&decoder->cinfo);
    }
    OwnedDecoder(const OwnedDecoder&) = delete;
    OwnedDecoder& operator=(const OwnedDecoder&) = delete;
};

// Reads the header and refuses a size over the limits; the header's facts on success.
Result<ImageHeader> readJpegHeaderInto(JpegDecoder& decoder, const EncodedInput& input,
                                       std::string_view name, const DecodeOptions& options) {
    if (input.head.empty())
        return failure(name, "empty file");
    if (!readHeader(decoder, input.bytes.data(), input.bytes.size(), input.file))
        return failure(name, reasonFor(decoder));
    const jpeg_decompress_struct& cinfo = decoder.cinfo;
    if (const auto refused = sizeRefusal(cinfo.image_width, cinfo.image_height, options))
        return failure(name, *refused);
    return ImageHeader{ImageFormat::jpeg,
                       {static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height)},
                       orientationFromMarkers(cinfo).value_or(Orientation::up)};
}

} // namespace

Result<ImageHeader> readJpegHeader(const EncodedInput& input, std::string_view name,
                                   const DecodeOptions& options) {
    OwnedDecoder owned;
    return readJpegHeaderInto(*owned.decoder, input, name, options);
}

Result<Image> decodeJpeg(const EncodedInput& input, std::string_view name,
                         const DecodeOptions& options, const RowHandler& handRows) {
    OwnedDecoder owned;
    JpegDecoder* decoder = owned.decoder.get();
    const auto header = readJpegHeaderInto(*decoder, input, name, options);
    if (!header)
        return header.error();
    jpeg_decompress_struct& cinfo = decoder->cinfo;
    const Orientation orientation = header.value().orientation;
    const PixelSize declared = header.value().size;

    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : argbWithAlpha;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.scale_num = scaleNumerator(declared, orientation, options);
    cinfo.scale_denom = 8;
    if (!calculateOutputSize(*decoder))
        return failure(name, reasonFor(*decoder));

    // A minimum size is met by the DCT scale alone; a maximum size is then met by averaging.
    const PixelSize scaled{static_cast<int>(cinfo.output_width),
                           static_cast<int>(cinfo.output_height)};
    DecodeOptions capOnly;
    capOnly.maximumSize = options.maximumSize;
    auto sink = RowSink::create(scaled, reducedSize(scaled, orientation, capOnly), orientation,
                                options.upright, RowSink::Order::topToBottom, handRows);
    if (!sink)
        return failure(name, sink.error().message);
    decoder->progress.progress_monitor = onDecodeProgress;
    cinfo.progress = &decoder->progress;
    if (!readPixels(*decoder, sink.value(), cmyk))
        return failure(name, reasonFor(*decoder));
    return finishedRows(sink.value(), name);
}

} // namespace decoders

Result<std::vector<std::uint8_t>> encodeJpeg(const Image& image, const JpegOptions& options) {
    if (image.isEmpty())
        return Error{"cannot write an empty image as JPEG"};
    std::vector<std::uint8_t> exifBlock;
    std::vector<std::uint8_t> thumbnail;
    if (options.exifThumbnailSide > 0) {
        const PixelSize stored = image.pixelSize();
        const bool swap = swapsAxes(image.orientation());
        const double width = swap ? stored.height : stored.width;
        const double height = swap ? stored.width : stored.height;
        const double fit = std::min(1.0, options.exifThumbnailSide / std::max(width, height));
        const PixelSize side{std::max(1, static_cast<int>(std::lround(width * fit))),
                             std::max(1, static_cast<int>(std::lround(height * fit)))};
        if (auto small = image.withScale(1).scaled(side)) {
            JpegOptions thumbnailOptions;
            thumbnailOptions.quality = 80;
            if (auto bytes = encodeJpeg(*small, thumbnailOptions))
                thumbnail = std::move(bytes).value();
        }
    }
    if (!thumbnail.empty()) {
        // A thumbnail is only a help: when it cannot be kept, the picture goes without it.
        if (auto block = exif::block(options.dateTimeOriginal, thumbnail))
            exifBlock = std::move(block).value();
    }
    if (exifBlock.empty() && options.dateTimeOriginal) {
        auto block = exif::blockWithDateTimeOriginal(*options.dateTimeOriginal);
        if (!block)
            return block.error();
        exifBlock = std::move(block).value();
    }
    // Premultiplied pixels with the alpha byte ignored: what is transparent comes out as if laid
    // over black, which is also what straight colours flattened onto black would give.
    const auto turned = image.upright();
    if (!turned)
        return turned.error();
    const Image& upright = turned.value();
    const std::uint32_t* pixels = upright.pixels();
    const auto stride = static_cast<std::size_t>(upright.pixelSize().width);
    const BandRows band = [&](int first, int count, const std::uint32_t** rows) {
        for (int i = 0; i < count; ++i)
            rows[i] = pixels + static_cast<std::size_t>(first + i) * stride;
        return true;
    };
    return writeJpeg(band, upright.pixelSize(), options.quality, exifBlock);
}

Result<std::vector<std::uint8_t>> encodeJpeg(const RowSource& source, const JpegOptions& options) {
    if (source.size.isEmpty() || !source.fill)
        return Error{"cannot write an empty image as JPEG"};
    std::vector<std::uint8_t> exifBlock;
    if (options.dateTimeOriginal) {
        auto block = exif::blockWithDateTimeOriginal(*options.dateTimeOriginal);
        if (!block)
            return block.error();
        exifBlock = std::move(block).value();
    }
    std::vector<std::uint32_t> buffer;
    try {
        buffer.resize(static_cast<std::size_t>(source.size.width) * 16);
    } catch (const std::bad_alloc&) {
        return Error{"not enough memory to write JPEG"};
    }
    const auto stride = static_cast<std::size_t>(source.size.width);
    const BandRows band = [&](int first, int count, const std::uint32_t** rows) {
        if (!source.fill(first, count, buffer.data()))
            return false;
        for (int i = 0; i < count; ++i)
            rows[i] = buffer.data() + static_cast<std::size_t>(i) * stride;
        return true;
    };
    return writeJpeg(band, source.size, options.quality, exifBlock);
}

} // namespace kit
