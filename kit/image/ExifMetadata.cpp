/*
 * Reads and writes EXIF blocks through libexif, where a block is the bytes that begin with the
 * `header` prefix, as a JPEG APP1 segment holds them or as rebuilt from a PNG eXIf chunk.
 * findExifBlock finds such a block in a file's first bytes. thumbnail, orientation and
 * dateTimeOriginal each load a block into a fresh ExifData and take out one value, giving none
 * when the prefix or the entry is missing or malformed. block goes the other way, building a new
 * Intel-order block with an EXIF version entry, an optional DateTimeOriginal and an optional
 * thumbnail, small enough for one JPEG segment.
 */
#include "kit/image/ExifMetadata.h"

#include "kit/image/JpegSegments.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <libexif/exif-data.h>
#include <memory>
#include <string_view>

namespace kit::exif {

namespace {

// Drops this code's reference when the pointer goes out of scope, so every early return below
// releases the loaded data.
struct ExifDataUnref {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataUnref>;

// A fresh, empty ExifData that neither adds nor rewrites entries behind our back.
ExifDataPtr makeExifData() {
    ExifDataPtr data(exif_data_new());
    if (data)
        exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    return data;
}

// Checks shape only: each 'd' in the pattern takes any digit, and every other character must match
// exactly. A month of 13 passes, and a string of 20 characters fails on length alone.
bool isExifDateTime(const std::string& text) {
    static constexpr char pattern[] = "dddd:dd:dd dd:dd:dd";
    if (text.size() != sizeof pattern - 1)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i])
            return false;
    }
    return true;
}

} // namespace

// libexif keeps the IFD1 thumbnail's bytes in data->data after loading; they are copied out before
// the ExifData is released. A block without a thumbnail leaves that empty and gives none.
std::optional<std::vector<std::uint8_t>> thumbnail(std::span<const std::uint8_t> block) {
    if (block.size() < sizeof header || std::memcmp(block.data(), header, sizeof header) != 0)
        return std::nullopt;
    ExifDataPtr data = makeExifData();
    if (!data)
        return std::nullopt;
    exif_data_load_data(data.get(), block.data(), static_cast<unsigned int>(block.size()));
    if (!data->data || data->size == 0)
        return std::nullopt;
    return std::vector<std::uint8_t>(data->data, data->data + data->size);
}

std::optional<Orientation> orientation(std::span<const std::uint8_t> block) {
    if (block.size() < sizeof header || std::memcmp(block.data(), header, sizeof header) != 0) {
        return std::nullopt;
    }
    ExifDataPtr data = makeExifData();
    if (!data)
        return std::nullopt;
    // EXIF blocks live in one JPEG segment or PNG chunk, so their size always fits.
    exif_data_load_data(data.get(), block.data(), static_cast<unsigned int>(block.size()));
    // Only the primary image's folder counts; IFD1 describes the embedded thumbnail.
    ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    // A SHORT entry with at least two bytes ensures the two-byte read below stays inside the
    // entry's data.
    if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || entry->size < 2) {
        return std::nullopt;
    }
    // Read in the byte order declared by the block's own TIFF header, so Motorola and Intel blocks
    // both work.
    const int tag = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
    // Only the eight EXIF orientation values reach orientationFromExif; 0 or 9 give none.
    if (tag < 1 || tag > 8)
        return std::nullopt;
    return orientationFromExif(tag);
}

std::optional<std::string> dateTimeOriginal(std::span<const std::uint8_t> block) {
    if (block.size() < sizeof header || std::memcmp(block.data(), header, sizeof header) != 0) {
        return std::nullopt;
    }
    ExifDataPtr data = makeExifData();
    if (!data)
        return std::nullopt;
    // Loading then leaves the maker note as stored instead of interpreting it.
    exif_data_set_option(data.get(), EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
    exif_data_load_data(data.get(), block.data(), static_cast<unsigned int>(block.size()));
    ExifEntry* entry =
        exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL);
    // The tag lives in the EXIF sub-folder, not IFD0. At least 19 bytes are needed because exactly
    // 19 are copied next, which drops the terminating NUL and anything after it.
    if (!entry || entry->format != EXIF_FORMAT_ASCII || !entry->data || entry->size < 19)
        return std::nullopt;
    std::string text(reinterpret_cast<const char*>(entry->data), 19);
    if (!isExifDateTime(text))
        return std::nullopt;
    return text;
}

// For JPEG, the first APP1 segment that starts with the prefix is taken, and a segment cut off by
// the end of `data` gives none rather than a partial block. For PNG, chunks are walked until the
// first IDAT or IEND.
std::optional<std::vector<std::uint8_t>> findExifBlock(std::span<const std::uint8_t> data) {
    const auto bigEndian16 = [&](std::size_t at) {
        return static_cast<std::size_t>(data[at]) << 8 | data[at + 1];
    };
    static constexpr std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (data.size() >= 2 && data[0] == 0xff && data[1] == 0xd8) {
        jpeg::SegmentWalker walker(data);
        while (const auto segment = walker.next()) {
            const auto& payload = segment->payload;
            if (segment->marker == 0xe1 && payload.size() >= sizeof header &&
                std::memcmp(payload.data(), header, sizeof header) == 0) {
                if (!segment->complete)
                    return std::nullopt;
                return std::vector<std::uint8_t>(payload.begin(), payload.end());
            }
        }
        return std::nullopt;
    }
    if (data.size() >= sizeof pngSignature &&
        std::memcmp(data.data(), pngSignature, sizeof pngSignature) == 0) {
        std::size_t at = sizeof pngSignature;
        while (at + 8 <= data.size()) {
            // A chunk's length is a 32-bit big-endian value read as two halves; a length running
            // past the end of `data` ends the search.
            const std::size_t length = bigEndian16(at) << 16 | bigEndian16(at + 2);
            const std::string_view type(reinterpret_cast<const char*>(data.data() + at + 4), 4);
            if (type == "IDAT" || type == "IEND" || length > data.size() - at - 8)
                return std::nullopt;
            // An eXIf chunk holds the TIFF data without the prefix, so the prefix is put in front,
            // giving the same shape as a JPEG payload.
            if (type == "eXIf") {
                std::vector<std::uint8_t> block(std::begin(header), std::end(header));
                block.insert(block.end(), data.begin() + static_cast<std::ptrdiff_t>(at + 8),
                             data.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
                return block;
            }
            // Each chunk is length, type, data and a CRC: for example, a chunk at offset 8 with
            // length 100 puts the next one at 120.
            at += 12 + length;
        }
    }
    return std::nullopt;
}

// A block holding only the date, with no thumbnail.
Result<std::vector<std::uint8_t>> blockWithDateTimeOriginal(const std::string& dateTime) {
    return block(dateTime, {});
}

Result<std::vector<std::uint8_t>> block(const std::optional<std::string>& dateTime,
                                        std::span<const std::uint8_t> thumbnail) {
    if (dateTime && !isExifDateTime(*dateTime)) {
        return Error{"invalid EXIF date \"" + *dateTime + "\", expected YYYY:MM:DD HH:MM:SS"};
    }
    ExifDataPtr data = makeExifData();
    if (!data)
        return Error{"not enough memory for EXIF data"};
    // Intel byte order, plus the compressed data type that marks the thumbnail as JPEG data.
    exif_data_set_byte_order(data.get(), EXIF_BYTE_ORDER_INTEL);
    exif_data_set_data_type(data.get(), EXIF_DATA_TYPE_COMPRESSED);

    const auto addEntry = [&](ExifIfd ifd, ExifTag tag) -> ExifEntry* {
        ExifEntry* entry = exif_entry_new();
        if (!entry)
            return nullptr;
        // The entry goes into its folder first because initialisation reads the containing data.
        // After unref, the folder holds the only reference.
        exif_content_add_entry(data->ifd[ifd], entry);
        exif_entry_initialize(entry, tag);
        exif_entry_unref(entry); // the folder holds it now
        return entry;
    };
    if (!addEntry(EXIF_IFD_EXIF, EXIF_TAG_EXIF_VERSION))
        return Error{"not enough memory for EXIF data"};
    if (dateTime) {
        ExifEntry* date = addEntry(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL);
        // Initialising a date entry fills in the current time; replace it with ours (19
        // characters and the terminating NUL, as the format demands).
        if (!date || !date->data || date->size != dateTime->size() + 1) {
            return Error{"not enough memory for EXIF data"};
        }
        // Copies date->size bytes, which is 20: the 19 characters plus the NUL that c_str()
        // supplies.
        std::memcpy(date->data, dateTime->c_str(), date->size);
    }
    if (!thumbnail.empty()) {
        // The block's size field leaves a little under 64 KiB for everything.
        if (thumbnail.size() > 60000)
            return Error{"the EXIF thumbnail is too large"};
        // libexif frees it with the data, through the standard allocator.
        data->data = static_cast<unsigned char*>(std::malloc(thumbnail.size()));
        if (!data->data)
            return Error{"not enough memory for EXIF data"};
        std::memcpy(data->data, thumbnail.data(), thumbnail.size());
        // Once set, libexif writes these bytes as the IFD1 thumbnail when saving.
        data->size = static_cast<unsigned int>(thumbnail.size());
    }

    unsigned char* saved = nullptr;
    unsigned int savedSize = 0;
    exif_data_save_data(data.get(), &saved, &savedSize);
    // Frees the saved buffer on every return that follows.
    std::unique_ptr<unsigned char, decltype(&std::free)> owner(saved, &std::free);
    if (!saved || savedSize < sizeof header)
        return Error{"could not write EXIF data"};
    // A JPEG segment's 16-bit length field also counts its own two bytes, leaving at most 65533
    // bytes of payload.
    if (savedSize > 65533)
        return Error{"the EXIF data is too large for a JPEG segment"};
    return std::vector<std::uint8_t>(saved, saved + savedSize);
}

} // namespace kit::exif
