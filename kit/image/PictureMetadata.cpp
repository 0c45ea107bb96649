#include "kit/image/PictureMetadata.h"

#include "kit/image/Exiv2Setup.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <exception>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <zlib.h>

namespace kit {

void decoders::prepareExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

using decoders::prepareExiv2;

namespace {

// The most EXIF one JPEG APP1 segment holds after its "Exif\0\0" mark.
constexpr std::size_t maxJpegExif = 65533 - 6;
// The most of an ICC profile one JPEG APP2 segment holds after its 14-byte mark.
constexpr std::size_t maxJpegIccPart = 65533 - 14;
constexpr char xmpNamespace[] = "http://ns.adobe.com/xap/1.0/";
// The most XMP one JPEG APP1 segment holds after the namespace and its NUL.
constexpr std::size_t maxJpegXmp = 65533 - sizeof xmpNamespace;

// Tags of the first folder that describe how the source file stores its pixels, which mean
// nothing (or something wrong) in another file.
constexpr std::array<std::uint16_t, 22> layoutTags = {
    0x00fe, // NewSubfileType
    0x00ff, // SubfileType
    0x0100, // ImageWidth
    0x0101, // ImageLength
    0x0102, // BitsPerSample
    0x0103, // Compression
    0x0106, // PhotometricInterpretation
    0x010a, // FillOrder
    0x0111, // StripOffsets
    0x0115, // SamplesPerPixel
    0x0116, // RowsPerStrip
    0x0117, // StripByteCounts
    0x011c, // PlanarConfiguration
    0x013d, // Predictor
    0x0142, // TileWidth
    0x0143, // TileLength
    0x0144, // TileOffsets
    0x0145, // TileByteCounts
    0x014a, // SubIFDs
    0x0152, // ExtraSamples
    0x0153, // SampleFormat
    0x02bc, // XMLPacket: the XMP travels on its own
};

// Tags of a camera's RAW file that describe its sensor data (the colour filter pattern, and the
// DNG tags: levels, matrices, calibration), which would misdescribe a developed picture.
bool isRawDataTag(std::uint16_t tag) {
    constexpr std::uint16_t cfaRepeatPatternDim = 0x828d, cfaPattern = 0x828e;
    constexpr std::uint16_t firstDngTag = 0xc612, lastDngTag = 0xcd48; // DNGVersion ... DNG 1.6
    return tag == cfaRepeatPatternDim || tag == cfaPattern ||
           (tag >= firstDngTag && tag <= lastDngTag);
}

bool keptExif(const Exiv2::Exifdatum& datum) {
    const std::string group = datum.groupName();
    if (group == "Image")
        return std::find(layoutTags.begin(), layoutTags.end(), datum.tag()) == layoutTags.end() &&
               !isRawDataTag(datum.tag()) &&
               datum.tag() != 0x8773; // InterColorProfile: the colour is not carried over
    return group == "Photo" || group == "GPSInfo" || group == "Iop" ||
           Exiv2::ExifTags::isMakerGroup(group);
}

Result<PictureMetadata> encoded(Exiv2::ExifData& exif, Exiv2::XmpData& xmp) {
    PictureMetadata metadata;
    if (!exif.empty()) {
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
        if (blob.size() > maxJpegExif) {
            // Maker notes are what make EXIF large; the rest always fits.
            for (auto it = exif.begin(); it != exif.end();)
                it = Exiv2::ExifTags::isMakerGroup(it->groupName()) || it->tag() == 0x927c
                         ? exif.erase(it)
                         : std::next(it);
            blob.clear();
            Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
        }
        if (blob.size() > maxJpegExif)
            return Error{"the EXIF data is too large"};
        metadata.exif.assign(blob.begin(), blob.end());
    }
    if (!xmp.empty() && Exiv2::XmpParser::encode(metadata.xmp, xmp) != 0)
        return Error{"the XMP data cannot be written"};
    return metadata;
}

void setUnsigned(Exiv2::ExifData& exif, const char* key, std::uint32_t value) {
    exif[key] = value;
}

// EXIF's word on the colour space, made to agree with the pixels': sRGB (1) for sRGB, and
// "uncalibrated" (0xffff) for another profile where the EXIF said sRGB; Adobe RGB's mark (2)
// and "uncalibrated" stay as they are.
void setColorSpace(Exiv2::ExifData& exif, const ColorProfile& color) {
    constexpr std::uint16_t srgb = 1;
    constexpr std::uint16_t uncalibrated = 0xffff;
    if (color.isSrgb()) {
        exif["Exif.Photo.ColorSpace"] = srgb;
        return;
    }
    const auto space = exif.findKey(Exiv2::ExifKey("Exif.Photo.ColorSpace"));
    if (space != exif.end() && space->count() > 0 && space->toLong() == srgb)
        exif["Exif.Photo.ColorSpace"] = uncalibrated;
}

} // namespace

Result<PictureMetadata> derivedMetadata(const std::filesystem::path& source, PixelSize size,
                                        std::string_view software,
                                        const std::optional<ColorProfile>& color) {
    prepareExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(source.string());
        if (!image.get())
            return Error{source.string() + ": cannot be read"};
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        Exiv2::XmpData xmp = image->xmpData();
        if (exif.empty() && xmp.empty())
            return PictureMetadata{{}, {}, color};

        for (auto it = exif.begin(); it != exif.end();)
            it = keptExif(*it) ? std::next(it) : exif.erase(it);
        if (!exif.empty()) {
            exif["Exif.Image.Orientation"] = std::uint16_t{1};
            setUnsigned(exif, "Exif.Photo.PixelXDimension", static_cast<std::uint32_t>(size.width));
            setUnsigned(exif, "Exif.Photo.PixelYDimension",
                        static_cast<std::uint32_t>(size.height));
            exif["Exif.Image.Software"] = std::string(software);
            if (color)
                setColorSpace(exif, *color);
        }
        if (!xmp.empty()) {
            for (auto it = xmp.begin(); it != xmp.end();)
                it = it->key().rfind("Xmp.xmp.Thumbnails", 0) == 0 ? xmp.erase(it) : std::next(it);
            xmp["Xmp.tiff.Orientation"] = "1";
            for (const char* key : {"Xmp.exif.PixelXDimension", "Xmp.tiff.ImageWidth"})
                if (xmp.findKey(Exiv2::XmpKey(key)) != xmp.end())
                    xmp[key] = std::to_string(size.width);
            for (const char* key : {"Xmp.exif.PixelYDimension", "Xmp.tiff.ImageLength"})
                if (xmp.findKey(Exiv2::XmpKey(key)) != xmp.end())
                    xmp[key] = std::to_string(size.height);
            xmp["Xmp.xmp.CreatorTool"] = std::string(software);
        }
        auto metadata = encoded(exif, xmp);
        if (metadata)
            metadata.value().color = color;
        return metadata;
    } catch (const std::exception& error) {
        return Error{source.string() + ": " + error.what()};
    }
}

Result<PictureMetadata> capturedMetadata(std::chrono::system_clock::time_point takenAt,
                                         PixelSize size, std::string_view software,
                                         std::string_view cameraModel,
                                         std::string_view cameraMake) {
    prepareExiv2();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(takenAt);
    std::tm local{};
    // localtime_r need not notice a change of TZ on its own.
    tzset();
    localtime_r(&seconds, &local);
    char dateTime[32];
    std::strftime(dateTime, sizeof dateTime, "%Y:%m:%d %H:%M:%S", &local);
    // "+hh:mm" from the offset in seconds east of UTC.
    const long offset = local.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char offsetText[8];
    std::snprintf(offsetText, sizeof offsetText, "%c%02ld:%02ld", offset < 0 ? '-' : '+',
                  minutes / 60 % 100, minutes % 60);
    try {
        Exiv2::ExifData exif;
        exif["Exif.Image.Orientation"] = std::uint16_t{1};
        exif["Exif.Image.Software"] = std::string(software);
        exif["Exif.Image.DateTime"] = std::string(dateTime);
        if (!cameraMake.empty())
            exif["Exif.Image.Make"] = std::string(cameraMake);
        if (!cameraModel.empty())
            exif["Exif.Image.Model"] = std::string(cameraModel);
        exif["Exif.Photo.DateTimeOriginal"] = std::string(dateTime);
        exif["Exif.Photo.DateTimeDigitized"] = std::string(dateTime);
        // OffsetTime, OffsetTimeOriginal and OffsetTimeDigitized, by number: older exiv2 has no
        // names for them.
        for (const std::uint16_t tag : {0x9010, 0x9011, 0x9012}) {
            Exiv2::AsciiValue value(offsetText);
            exif.add(Exiv2::ExifKey(tag, "Photo"), &value);
        }
        setUnsigned(exif, "Exif.Photo.PixelXDimension", static_cast<std::uint32_t>(size.width));
        setUnsigned(exif, "Exif.Photo.PixelYDimension", static_cast<std::uint32_t>(size.height));
        setColorSpace(exif, ColorProfile{});
        Exiv2::XmpData xmp;
        auto metadata = encoded(exif, xmp);
        if (metadata)
            metadata.value().color = ColorProfile{};
        return metadata;
    } catch (const std::exception& error) {
        return Error{error.what()};
    }
}

namespace {

void appendBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendPngChunk(std::vector<std::uint8_t>& out, const char (&type)[5],
                    std::span<const std::uint8_t> data) {
    appendBigEndian32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
    appendBigEndian32(out, static_cast<std::uint32_t>(crc));
}

void appendJpegSegment(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> mark,
                       std::span<const std::uint8_t> data, std::uint8_t marker = 0xe1) {
    const std::size_t length = 2 + mark.size() + data.size();
    out.insert(out.end(), {0xff, marker, static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length & 0xff)});
    out.insert(out.end(), mark.begin(), mark.end());
    out.insert(out.end(), data.begin(), data.end());
}

// An ICC profile as APP2 segments: each "ICC_PROFILE\0", its number from 1 and the count, then
// its part of the profile (ColorProfile::fromIcc refuses profiles too large for 255 parts).
void appendJpegIcc(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> icc) {
    const std::size_t count = (icc.size() + maxJpegIccPart - 1) / maxJpegIccPart;
    for (std::size_t part = 0; part < count; ++part) {
        std::array<std::uint8_t, 14> mark{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
        mark[12] = static_cast<std::uint8_t>(part + 1);
        mark[13] = static_cast<std::uint8_t>(count);
        appendJpegSegment(out, mark,
                          icc.subspan(part * maxJpegIccPart)
                              .first(std::min(maxJpegIccPart, icc.size() - part * maxJpegIccPart)),
                          0xe2);
    }
}

// A PNG's colour chunk: iCCP with the profile deflated, or sRGB (perceptual intent).
void appendPngColor(std::vector<std::uint8_t>& out, const ColorProfile& color) {
    if (color.isSrgb()) {
        static constexpr std::uint8_t perceptual[1] = {0};
        appendPngChunk(out, "sRGB", perceptual);
        return;
    }
    const auto icc = color.icc();
    // The profile's name, its NUL, compression method 0 (zlib), then the zlib stream.
    static constexpr char name[] = "ICC profile";
    std::vector<std::uint8_t> data(name, name + sizeof name);
    data.push_back(0);
    const std::size_t at = data.size();
    uLongf deflated = compressBound(static_cast<uLong>(icc.size()));
    data.resize(at + deflated);
    if (compress2(data.data() + at, &deflated, icc.data(), static_cast<uLong>(icc.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        return;
    data.resize(at + deflated);
    appendPngChunk(out, "iCCP", data);
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What goes into the file at the place found for it.
std::vector<std::uint8_t> insertion(ImageFormat format, const PictureMetadata& metadata) {
    std::vector<std::uint8_t> out;
    if (format == ImageFormat::jpeg) {
        static constexpr std::uint8_t exifMark[6] = {'E', 'x', 'i', 'f', 0, 0};
        if (!metadata.exif.empty())
            appendJpegSegment(out, exifMark, metadata.exif);
        if (!metadata.xmp.empty() && metadata.xmp.size() <= maxJpegXmp)
            appendJpegSegment(out, bytesOf({xmpNamespace, sizeof xmpNamespace}),
                              bytesOf(metadata.xmp));
        if (metadata.color && !metadata.color->isSrgb())
            appendJpegIcc(out, metadata.color->icc());
        return out;
    }
    if (metadata.color)
        appendPngColor(out, *metadata.color);
    if (!metadata.exif.empty())
        appendPngChunk(out, "eXIf", metadata.exif);
    if (!metadata.xmp.empty()) {
        // The keyword, then no compression, no language and no translated keyword.
        static constexpr char keyword[] = "XML:com.adobe.xmp";
        std::vector<std::uint8_t> text(keyword, keyword + sizeof keyword);
        text.insert(text.end(), {0, 0, 0, 0});
        text.insert(text.end(), metadata.xmp.begin(), metadata.xmp.end());
        appendPngChunk(out, "iTXt", text);
    }
    return out;
}

// Where the metadata goes in a file that starts with `head`: a count of bytes, none when more
// bytes are needed to tell, zero when the file is not of the format told.
std::optional<std::size_t> placeFor(ImageFormat format, std::span<const std::uint8_t> head) {
    if (format == ImageFormat::jpeg) {
        if (head.size() < 4)
            return std::nullopt;
        if (head[0] != 0xff || head[1] != 0xd8)
            return 0;
        if (head[2] != 0xff || head[3] != 0xe0) // no JFIF segment to come first
            return 2;
        if (head.size() < 6)
            return std::nullopt;
        return 4 + (std::size_t{head[4]} << 8 | head[5]);
    }
    static constexpr std::uint8_t start[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                               0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    if (head.size() < sizeof start)
        return std::nullopt;
    if (std::memcmp(head.data(), start, sizeof start) != 0)
        return 0;
    return 8 + 12 + 13;
}

} // namespace

ByteSink embeddingMetadata(ImageFormat format, PictureMetadata metadata, ByteSink next) {
    if (metadata.empty())
        return next;
    struct State {
        std::vector<std::uint8_t> pending;
        bool placed = false;
    };
    auto state = std::make_shared<State>();
    return [format, metadata = std::move(metadata), next = std::move(next),
            state](std::span<const std::uint8_t> bytes) {
        if (state->placed)
            return next(bytes);
        state->pending.insert(state->pending.end(), bytes.begin(), bytes.end());
        const auto place = placeFor(format, state->pending);
        if (!place || state->pending.size() < *place)
            return true;
        state->placed = true;
        std::vector<std::uint8_t> pending = std::move(state->pending);
        const std::span<const std::uint8_t> all(pending);
        if (*place == 0)
            return next(all);
        return next(all.first(*place)) && next(insertion(format, metadata)) &&
               next(all.subspan(*place));
    };
}

namespace {

// A TIFF keeps its EXIF in its own first directory, among the tags of its strips: exiv2 adds the
// tags to those the file has (it keeps the file's own layout tags) and rewrites the file.
Result<std::vector<std::uint8_t>> tiffWithMetadata(const PictureMetadata& metadata,
                                                   std::span<const std::uint8_t> encoded) {
    prepareExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(encoded.data(), encoded.size());
        if (!image.get())
            return Error{"the TIFF file cannot take metadata"};
        image->readMetadata();
        if (!metadata.exif.empty()) {
            Exiv2::ExifData exif;
            Exiv2::ExifParser::decode(exif, metadata.exif.data(), metadata.exif.size());
            Exiv2::ExifData& into = image->exifData();
            for (const auto& datum : exif)
                if (keptExif(datum))
                    into[datum.key()] = datum.value();
        }
        if (!metadata.xmp.empty())
            image->setXmpPacket(metadata.xmp);
        if (metadata.color && !metadata.color->isSrgb()) {
            const auto icc = metadata.color->icc();
            Exiv2::DataBuf profile(icc.data(), static_cast<long>(icc.size()));
            image->setIccProfile(profile);
        }
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        if (io.open() != 0)
            return Error{"the TIFF file cannot take metadata"};
        const auto size = static_cast<std::size_t>(io.size());
        std::vector<std::uint8_t> out(size);
        if (static_cast<std::size_t>(io.read(out.data(), static_cast<long>(size))) != size)
            return Error{"the TIFF file cannot take metadata"};
        return out;
    } catch (const std::bad_alloc&) {
        return Error{"not enough memory to write the metadata"};
    } catch (const std::exception& error) {
        return Error{std::string("the metadata cannot be written: ") + error.what()};
    }
}

} // namespace

Result<std::vector<std::uint8_t>> withMetadata(ImageFormat format, const PictureMetadata& metadata,
                                               std::span<const std::uint8_t> encoded) {
    if (format == ImageFormat::tiff)
        return metadata.empty() ? std::vector<std::uint8_t>(encoded.begin(), encoded.end())
                                : tiffWithMetadata(metadata, encoded);
    std::vector<std::uint8_t> out;
    out.reserve(encoded.size() + metadata.exif.size() + metadata.xmp.size() + 64);
    const ByteSink sink = embeddingMetadata(format, metadata, [&](auto bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return true;
    });
    sink(encoded);
    if (out.size() < encoded.size())
        return Error{"the file is too short to hold metadata"};
    return out;
}

} // namespace kit
