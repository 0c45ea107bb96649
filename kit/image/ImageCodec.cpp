/*
 * Turns encoded bytes or files into Images, rows or headers. Each entry point builds an
 * EncodedInput (a head of leading bytes for sniffing, plus either the whole data or an open FILE),
 * sniffs the format from the head and dispatches to the matching format decoder. Files go through
 * openForDecoding, which refuses non-regular or oversized files, reads the head and rewinds so the
 * decoder starts at byte 0. Wide 16-bit row requests go straight to the PNG and TIFF decoders and
 * otherwise widen 8-bit rows. The decoders namespace at the end holds helpers the format decoders
 * share: reading a whole input, widening rows, error text, size refusal and size reduction.
 */
#include "kit/image/ImageCodec.h"

#include "kit/image/ImageDecoders.h"
#include "kit/image/RowSink.h"
#include "kit/io/FileIO.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kit {

namespace {

// What an input of no format the decoders read is called.
constexpr const char* unknownFormat = "not a PNG, JPEG, TIFF, WebP, HEIF, AVIF or camera RAW image";

// Enough for the signature and the PNG header chunk; TIFF-structured files get rawSniffBytes.
constexpr std::size_t headSize = 32;

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

Result<Image> decodeInput(const decoders::EncodedInput& input, std::string_view name,
                          const DecodeOptions& options, const RowHandler& handRows = {}) {
    // An empty head means the data or file had no bytes at all, which gets its own message instead
    // of the unknown-format one.
    const auto format = sniffImageFormat(input.head);
    if (!format) {
        return decoders::failure(name, input.head.empty() ? "empty file" : unknownFormat);
    }
    switch (*format) {
    case ImageFormat::png:
        return decoders::decodePng(input, name, options, handRows);
    case ImageFormat::jpeg:
        return decoders::decodeJpeg(input, name, options, handRows);
    case ImageFormat::tiff:
        return decoders::decodeTiff(input, name, options, handRows);
    case ImageFormat::webp:
        return decoders::decodeWebp(input, name, options, handRows);
    case ImageFormat::heif:
        return decoders::decodeHeif(input, name, options, handRows);
    case ImageFormat::raw:
        return decoders::decodeRaw(input, name, options, handRows);
    }
    // Reached only for an ImageFormat value that none of the cases above lists.
    return decoders::failure(name, unknownFormat);
}

// Reads a classic TIFF's first folders within `head` for the marks of a camera's RAW data: a
// DNG version, or a colour filter array (or linear raw) picture in the first folder or in one of
// its sub-folders, where the makers keep it behind a preview. Anything outside `head` is unseen.
class TiffFolders {
  public:
    // Only the first byte is looked at; sniffImageFormat has already checked that the file starts
    // with "II" or "MM".
    explicit TiffFolders(std::span<const std::uint8_t> head)
        : m_head(head), m_bigEndian(head.size() > 1 && head[0] == 'M') {}

    [[nodiscard]] bool holdRawData() const {
        // Byte 4 of a classic TIFF header holds the offset of the first folder; a head shorter
        // than 8 bytes means no RAW.
        const auto first = u32(4);
        if (!first)
            return false;
        std::vector<std::uint32_t> subFolders;
        if (folderHoldsRawData(*first, &subFolders))
            return true;
        // Sub-folders are searched one level deep only: nullptr means their own sub-folders are
        // not collected.
        for (const std::uint32_t folder : subFolders)
            if (folderHoldsRawData(folder, nullptr))
                return true;
        return false;
    }

  private:
    static constexpr std::uint16_t dngVersion = 50706;
    static constexpr std::uint16_t photometric = 262;
    static constexpr std::uint16_t subIfds = 330;
    static constexpr std::uint16_t colourFilterArray = 32803;
    static constexpr std::uint16_t linearRaw = 34892;

    [[nodiscard]] std::optional<std::uint32_t> u16(std::size_t at) const {
        if (at + 2 > m_head.size())
            return std::nullopt;
        // Bytes 0x01 0x02 read as 0x0102 in big-endian order and as 0x0201 in little-endian order.
        return m_bigEndian ? m_head[at] << 8 | m_head[at + 1] : m_head[at + 1] << 8 | m_head[at];
    }
    [[nodiscard]] std::optional<std::uint32_t> u32(std::size_t at) const {
        // Built from two 16-bit halves, so the 4 bytes 01 02 03 04 read as 0x01020304 big-endian
        // and 0x04030201 little-endian.
        const auto high = u16(m_bigEndian ? at : at + 2), low = u16(m_bigEndian ? at + 2 : at);
        if (!high || !low)
            return std::nullopt;
        return *high << 16 | *low;
    }

    // Whether the folder at `offset` marks RAW data; collects its sub-folders when asked.
    bool folderHoldsRawData(std::uint32_t offset, std::vector<std::uint32_t>* subFolders) const {
        // A folder is a 2-byte entry count followed by 12-byte entries of tag, type, value count
        // and a 4-byte value or offset.
        const auto count = u16(offset);
        if (!count)
            return false;
        for (std::uint32_t i = 0; i < *count; ++i) {
            // With the folder at offset 8, entry 3 starts at 8 + 2 + 3 * 12 = 46.
            const std::size_t entry = std::size_t{offset} + 2 + std::size_t{i} * 12;
            const auto tag = u16(entry), type = u16(entry + 2), values = u32(entry + 4);
            // An entry that runs past the head ends the search with no RAW found, even when later
            // entries would have fit.
            if (!tag || !type || !values)
                return false;
            if (*tag == dngVersion)
                return true;
            if (*tag == photometric) {
                // Photometric is a 16-bit value stored in the first two bytes of the value field,
                // so it is read in place.
                const auto value = u16(entry + 8);
                if (value && (*value == colourFilterArray || *value == linearRaw))
                    return true;
            }
            // Offsets are LONG (4) or IFD (13); one fits in the entry, more are pointed to.
            if (*tag == subIfds && subFolders && (*type == 4 || *type == 13)) {
                // At most 8 sub-folder offsets are read, however many the entry lists.
                const std::uint32_t listed = std::min<std::uint32_t>(*values, 8);
                // A single offset fits in the 4-byte value field itself; with more, the field
                // holds the offset of the array of offsets.
                const auto at =
                    listed == 1 ? std::optional<std::uint32_t>(entry + 8) : u32(entry + 8);
                for (std::uint32_t k = 0; at && k < listed; ++k)
                    if (const auto folder = u32(std::size_t{*at} + 4 * k))
                        subFolders->push_back(*folder);
            }
        }
        return false;
    }

    std::span<const std::uint8_t> m_head;
    bool m_bigEndian; // big-endian ("MM")
};
// Only PNG and TIFF have wide decoders; every other format is decoded to 8-bit rows and widened
// into `scratch`, which lives for this call and is what the wrapping handler refers to.
Result<Orientation> decodeInputWide(const decoders::EncodedInput& input, std::string_view name,
                                    const DecodeOptions& options, const WideRowHandler& handRows) {
    const auto format = sniffImageFormat(input.head);
    if (format == ImageFormat::png)
        return decoders::decodePngWide(input, name, options, handRows);
    if (format == ImageFormat::tiff)
        return decoders::decodeTiffWide(input, name, options, handRows);
    std::vector<std::uint16_t> scratch;
    // The decoded Image is kept only for its orientation, which is handed back to the caller.
    const auto image = decodeInput(input, name, options, decoders::widening(handRows, scratch));
    if (!image)
        return image.error();
    return image.value().orientation();
}

// Options for rows handed over as stored.
DecodeOptions asStored(DecodeOptions options) {
    // Clearing both sizes and `upright` makes the rows arrive at their stored size and
    // orientation; the caller gets the orientation back and applies it.
    options.minimumSize.reset();
    options.maximumSize.reset();
    options.upright = false;
    return options;
}

} // namespace

std::optional<ImageFormat> sniffImageFormat(std::span<const std::uint8_t> head) {
    static constexpr std::uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    static constexpr std::uint8_t jpeg[3] = {0xff, 0xd8, 0xff};
    if (head.size() >= sizeof png && std::memcmp(head.data(), png, sizeof png) == 0)
        return ImageFormat::png;
    if (head.size() >= sizeof jpeg && std::memcmp(head.data(), jpeg, sizeof jpeg) == 0)
        return ImageFormat::jpeg;
    const auto startsWith = [&](std::string_view mark) {
        return head.size() >= mark.size() &&
               std::memcmp(head.data(), mark.data(), mark.size()) == 0;
    };
    // The RAW formats with signatures of their own: Olympus, Panasonic, Fujifilm.
    if (startsWith("IIRO") || startsWith("IIRS") || startsWith("MMOR") ||
        startsWith(std::string_view("IIU\0", 4)) || startsWith("FUJIFILMCCD-RAW"))
        return ImageFormat::raw;
    // Classic and big TIFF, in either byte order; Canon's CR2 marks its header, the other
    // TIFF-based RAW formats their folders.
    if (head.size() >= 4 &&
        ((head[0] == 'I' && head[1] == 'I' && head[3] == 0 && (head[2] == 42 || head[2] == 43)) ||
         (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)))) {
        // Canon's CR2 puts "CR" in bytes 8 and 9, right after the classic TIFF header.
        if (head.size() >= 10 && head[8] == 'C' && head[9] == 'R')
            return ImageFormat::raw;
        // TiffFolders reads 4-byte offsets only, so only classic TIFF (42) folders are walked; big
        // TIFF (43) without the CR mark is always reported as TIFF.
        if ((head[2] == 42 || head[3] == 42) && TiffFolders(head).holdRawData())
            return ImageFormat::raw;
        return ImageFormat::tiff;
    }
    if (head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
        std::memcmp(head.data() + 8, "WEBP", 4) == 0)
        return ImageFormat::webp;
    // HEIF and AVIF: an ISO media file whose major brand names a still picture.
    if (head.size() >= 12 && std::memcmp(head.data() + 4, "ftyp", 4) == 0) {
        // Canon's CR3 is an ISO media file too.
        if (std::memcmp(head.data() + 8, "crx ", 4) == 0)
            return ImageFormat::raw;
        // The major brand sits in bytes 8 to 11, right after "ftyp"; an ISO media file with any
        // other brand is not recognised.
        static constexpr const char* brands[] = {"heic", "heix", "heim", "heis", "hevc",
                                                 "hevx", "mif1", "msf1", "avif", "avis"};
        for (const char* brand : brands)
            if (std::memcmp(head.data() + 8, brand, 4) == 0)
                return ImageFormat::heif;
    }
    return std::nullopt;
}

Result<Image> decodeImage(std::span<const std::uint8_t> data, std::string_view name,
                          const DecodeOptions& options) {
    // The head reaches up to rawSniffBytes, so RAW folders within it are seen; the whole data is
    // passed as bytes and there is no file.
    return decodeInput({data.first(std::min(data.size(), rawSniffBytes)), data, nullptr}, name,
                       options);
}

namespace {

// A file opened for decoding, positioned at its start, with its first bytes.
struct OpenedFile {
    // Closing the FILE also closes the descriptor fdopen took over.
    std::unique_ptr<std::FILE, CloseFile> file;
    // Filled with headSize bytes first; only a TIFF gets the rest, up to rawSniffBytes.
    std::uint8_t head[rawSniffBytes];
    std::size_t headLength = 0;

    [[nodiscard]] decoders::EncodedInput input() const {
        return {std::span(head, headLength), {}, file.get()};
    }
};

Result<std::unique_ptr<OpenedFile>> openForDecoding(const std::filesystem::path& path) {
    const std::string name = path.string();
    const auto failed = [&](int code) { return decoders::failure(name, std::strerror(code)); };
    // O_NONBLOCK keeps the open itself from waiting on a FIFO with no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Opening fails with errno left by open, such as ENOENT or EACCES, turned into text by
    // strerror.
    if (fd < 0)
        return failed(errno);
    auto opened = std::make_unique<OpenedFile>();
    // On success fdopen takes over the descriptor; on failure the descriptor is still ours, so it
    // is closed here by hand.
    opened->file.reset(::fdopen(fd, "rb"));
    if (!opened->file) {
        const int code = errno;
        ::close(fd);
        return failed(code);
    }
    // The decoders ask for a few kilobytes at a time; larger reads spare system calls.
    std::setvbuf(opened->file.get(), nullptr, _IOFBF, std::size_t{64} << 10);
    struct stat info {};
    // From here on, early returns close the file through the FILE's deleter.
    if (::fstat(fd, &info) != 0)
        return failed(errno);
    // Directories, FIFOs and devices are refused before any read, so a decoder never waits on one
    // or reads an endless stream.
    if (!S_ISREG(info.st_mode))
        return decoders::failure(name, "not a regular file");
    if (static_cast<std::uintmax_t>(info.st_size) > maxImageFileBytes)
        return decoders::failure(name, "file is larger than the limit of " +
                                           std::to_string(maxImageFileBytes) + " bytes");
    // A file shorter than headSize leaves headLength smaller; an empty file leaves it at 0, which
    // later reads as "empty file".
    opened->headLength = std::fread(opened->head, 1, headSize, opened->file.get());
    // A TIFF may be a camera's RAW file, which its first folders tell.
    const auto format = sniffImageFormat(std::span(opened->head, opened->headLength));
    // Only a full-length head sniffed as TIFF is extended: after 32 bytes starting "II*", up to
    // rawSniffBytes - 32 more are read so RAW folders can be found.
    if (opened->headLength == headSize && format == ImageFormat::tiff)
        opened->headLength +=
            std::fread(opened->head + headSize, 1, rawSniffBytes - headSize, opened->file.get());
    // A stdio error does not always leave errno set, so EIO stands in when it is 0.
    if (std::ferror(opened->file.get()))
        return failed(errno != 0 ? errno : EIO);
    // Puts the stream back at byte 0 for the decoder; rewind also clears the stream's end-of-file
    // and error indicators.
    std::rewind(opened->file.get());
    return opened;
}

} // namespace

Result<Image> decodeImageFile(const std::filesystem::path& path, const DecodeOptions& options) {
    auto opened = openForDecoding(path);
    if (!opened)
        return opened.error();
    return decodeInput(opened.value()->input(), path.string(), options);
}

Result<Orientation> decodeImageRows(std::span<const std::uint8_t> data, std::string_view name,
                                    const RowHandler& handRow, const DecodeOptions& options) {
    // An empty handler can take no rows, so it is reported as "stopped" without decoding anything.
    if (!handRow)
        return decoders::failure(name, "stopped");
    const auto image = decodeInput(
        {data.first(std::min(data.size(), rawSniffBytes)), data, nullptr}, name, options, handRow);
    if (!image)
        return image.error();
    return image.value().orientation();
}

Result<Orientation> decodeImageFileRows(const std::filesystem::path& path,
                                        const RowHandler& handRow, const DecodeOptions& options) {
    if (!handRow)
        return decoders::failure(path.string(), "stopped");
    auto opened = openForDecoding(path);
    if (!opened)
        return opened.error();
    const auto image = decodeInput(opened.value()->input(), path.string(), options, handRow);
    if (!image)
        return image.error();
    return image.value().orientation();
}

Result<Orientation> decodeImageWideRows(std::span<const std::uint8_t> data, std::string_view name,
                                        const WideRowHandler& handRow,
                                        const DecodeOptions& options) {
    if (!handRow)
        return decoders::failure(name, "stopped");
    return decodeInputWide({data.first(std::min(data.size(), headSize)), data, nullptr}, name,
                           asStored(options), handRow);
}

Result<Orientation> decodeImageFileWideRows(const std::filesystem::path& path,
                                            const WideRowHandler& handRow,
                                            const DecodeOptions& options) {
    if (!handRow)
        return decoders::failure(path.string(), "stopped");
    auto opened = openForDecoding(path);
    if (!opened)
        return opened.error();
    return decodeInputWide(opened.value()->input(), path.string(), asStored(options), handRow);
}

namespace {

// The header counterpart of decodeInput: same sniffing and messages, dispatching to each format's
// header reader.
Result<ImageHeader> readHeader(const decoders::EncodedInput& input, std::string_view name,
                               const DecodeOptions& options) {
    const auto format = sniffImageFormat(input.head);
    if (!format)
        return decoders::failure(name, input.head.empty() ? "empty file" : unknownFormat);
    switch (*format) {
    case ImageFormat::png:
        return decoders::readPngHeader(input, name, options);
    case ImageFormat::jpeg:
        return decoders::readJpegHeader(input, name, options);
    case ImageFormat::tiff:
        return decoders::readTiffHeader(input, name, options);
    case ImageFormat::webp:
        return decoders::readWebpHeader(input, name, options);
    case ImageFormat::heif:
        return decoders::readHeifHeader(input, name, options);
    case ImageFormat::raw:
        return decoders::readRawHeader(input, name, options);
    }
    return decoders::failure(name, unknownFormat);
}

} // namespace

Result<ImageHeader> readImageHeader(std::span<const std::uint8_t> data, std::string_view name,
                                    const DecodeOptions& options) {
    return readHeader({data.first(std::min(data.size(), rawSniffBytes)), data, nullptr}, name,
                      options);
}

Result<ImageHeader> readImageHeaderFile(const std::filesystem::path& path,
                                        const DecodeOptions& options) {
    auto opened = openForDecoding(path);
    if (!opened)
        return opened.error();
    return readHeader(opened.value()->input(), path.string(), options);
}

namespace decoders {

Result<std::span<const std::uint8_t>> wholeInput(const EncodedInput& input, std::string_view name,
                                                 std::vector<std::uint8_t>& storage) {
    // In-memory input is returned as it is and `storage` is left untouched.
    if (!input.file)
        return input.bytes;
    try {
        // The file is read in 64 KiB chunks appended to `storage`; a bad_alloc while growing it
        // becomes a memory failure instead of escaping.
        std::uint8_t chunk[1 << 16];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, input.file)) > 0)
            storage.insert(storage.end(), chunk, chunk + got);
    } catch (const std::bad_alloc&) {
        return failure(name, "not enough memory to read the file");
    }
    // The loop ends on both end-of-file and error; ferror tells the two apart.
    if (std::ferror(input.file))
        return failure(name, std::strerror(errno != 0 ? errno : EIO));
    return std::span<const std::uint8_t>(storage);
}

void widenRow(std::span<const std::uint32_t> row, std::uint16_t* out) {
    for (const std::uint32_t p : row) {
        // Times 257 spreads 8 bits over 16: 0xff becomes 0xffff and 0x80 becomes 0x8080. Channels
        // come out in R, G, B, A order, still premultiplied.
        out[0] = static_cast<std::uint16_t>((p >> 16 & 0xff) * 257);
        out[1] = static_cast<std::uint16_t>((p >> 8 & 0xff) * 257);
        out[2] = static_cast<std::uint16_t>((p & 0xff) * 257);
        out[3] = static_cast<std::uint16_t>((p >> 24) * 257);
        out += 4;
    }
}

RowHandler widening(const WideRowHandler& handRows, std::vector<std::uint16_t>& scratch) {
    // The handler holds references, so `handRows` and `scratch` must outlive it; `scratch` is
    // reused for every row, resized to 4 values per pixel.
    return [&handRows, &scratch](int y, std::span<const std::uint32_t> row) {
        try {
            scratch.resize(row.size() * 4);
        } catch (const std::bad_alloc&) {
            // A failed resize returns false, the same kind of value handRows itself returns,
            // without calling handRows for this row.
            return false;
        }
        widenRow(row, scratch.data());
        return handRows(y, scratch);
    };
}

Error failure(std::string_view name, std::string_view reason) {
    // Messages take the form "name: reason".
    std::string message(name);
    message += ": ";
    message += reason;
    return Error{std::move(message)};
}

Result<Image> finishedRows(RowSink& sink, std::string_view name) {
    // finish is called even after a stop; a stopped sink then yields a "stopped" failure instead
    // of its image.
    Image image = sink.finish();
    if (sink.stopped())
        return failure(name, "stopped");
    return image;
}

std::optional<std::string> sizeRefusal(unsigned long long width, unsigned long long height,
                                       const DecodeOptions& options) {
    const auto size = [&] {
        return "image is " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    };
    // A zero side is reported as empty before any limit is checked.
    if (width == 0 || height == 0)
        return size() + ", which is empty";
    // A pixelLimit of zero or less counts as 1, so such an option refuses every non-empty image.
    const unsigned long long limit =
        static_cast<unsigned long long>(std::max(1LL, options.pixelLimit));
    // The product is computed only once both sides have passed maxImageSide, because || stops at
    // the first true side test.
    if (width > static_cast<unsigned long long>(maxImageSide) ||
        height > static_cast<unsigned long long>(maxImageSide) ||
        width * height > static_cast<unsigned long long>(maxImagePixels))
        return size() + ", more than the limit";
    if (width * height > limit) {
        const auto megapixels = [](unsigned long long pixels) {
            // 24,000,000 pixels reads as "24 MP"; a limit under 500,000 rounds to "0 MP".
            return std::to_string(static_cast<long long>(std::llround(pixels / 1e6))) + " MP";
        };
        return size() + " (" + megapixels(width * height) + "), more than the limit of " +
               megapixels(limit);
    }
    return std::nullopt;
}

PixelSize reducedSize(PixelSize stored, Orientation orientation, const DecodeOptions& options) {
    PixelSize reduced = stored;
    if (options.minimumSize) {
        // `need` is the largest of 1 and both minimum sides, and the factor brings the shorter
        // stored side down to it: 4000 x 3000 with a minimum of 300 x 200 gives need 300 and
        // factor 0.1.
        const double need = std::max({1, options.minimumSize->width, options.minimumSize->height});
        const double factor = need / std::min(stored.width, stored.height);
        // A factor of 1 or more would enlarge, so the size is left as stored. In the example,
        // ceil(400 - 1e-9) and ceil(300 - 1e-9) give 400 x 300; the tiny subtraction keeps
        // floating-point error from rounding an exact product up.
        if (factor < 1) {
            reduced = {static_cast<int>(std::ceil(stored.width * factor - 1e-9)),
                       static_cast<int>(std::ceil(stored.height * factor - 1e-9))};
        }
    }
    if (options.maximumSize) {
        PixelSize cap = *options.maximumSize;
        // The cap is given for the shown picture, so for the four axis-swapping orientations it is
        // swapped to apply to the stored axes.
        if (swapsAxes(orientation))
            cap = {cap.height, cap.width};
        // Each axis is capped on its own, without keeping the aspect ratio: 400 x 300 with a cap
        // of 200 x 200 becomes 200 x 200.
        reduced.width = std::min(reduced.width, std::max(1, cap.width));
        reduced.height = std::min(reduced.height, std::max(1, cap.height));
    }
    // The result always stays between 1 and the stored size on each axis, so it never enlarges.
    return {std::clamp(reduced.width, 1, stored.width),
            std::clamp(reduced.height, 1, stored.height)};
}

} // namespace decoders

} // namespace kit
