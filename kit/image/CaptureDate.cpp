#include "kit/image/CaptureDate.h"

#include "kit/image/ExifMetadata.h"
#include "kit/image/ImageCodec.h"

#include <algorithm>
#include <array>
#include <exception>
#include <exiv2/exiv2.hpp>
#include <fstream>
#include <libheif/heif.h>
#include <memory>
#include <mutex>
#include <vector>

namespace kit {

namespace {

// Exiv2 writes warnings of its own to stderr, reads ISO media files (HEIF, AVIF, CR3) only when
// told to, and its XMP toolkit must be set up before threads use it.
void prepareExiv2ForReading() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
        Exiv2::enableBMFF(true);
    });
}

struct HeifContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};

// The EXIF block of a HEIF or AVIF file's primary picture, through libheif, which finds it in
// every layout its own encoder and phones write (exiv2 misses some).
std::optional<std::string> heifDateTimeOriginal(const std::filesystem::path& path) {
    const std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
    if (!context ||
        heif_context_read_from_file(context.get(), path.c_str(), nullptr).code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* primary = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok)
        return std::nullopt;
    const std::unique_ptr<heif_image_handle, HeifHandleRelease> handle(primary);
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(primary, "Exif", &id, 1) != 1)
        return std::nullopt;
    const std::size_t size = heif_image_handle_get_metadata_size(primary, id);
    // Cameras' EXIF blocks are tens of kilobytes; a far larger item is not one.
    if (size < 4 || size > (std::size_t{1} << 20))
        return std::nullopt;
    std::vector<std::uint8_t> item(size);
    if (heif_image_handle_get_metadata(primary, id, item.data()).code != heif_error_Ok)
        return std::nullopt;
    // The item opens with the big-endian distance from its end to the TIFF header.
    const std::size_t skip = std::size_t{item[0]} << 24 | std::size_t{item[1]} << 16 |
                             std::size_t{item[2]} << 8 | item[3];
    if (skip > size - 4)
        return std::nullopt;
    std::vector<std::uint8_t> block(std::begin(exif::header), std::end(exif::header));
    block.insert(block.end(), item.begin() + 4 + static_cast<std::ptrdiff_t>(skip), item.end());
    return exif::dateTimeOriginal(block);
}

bool isHeif(const std::filesystem::path& path) {
    std::array<char, 12> head{};
    std::ifstream file(path, std::ios::binary);
    file.read(head.data(), head.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(head.data());
    return file.gcount() == 12 && sniffImageFormat({bytes, head.size()}) == ImageFormat::heif;
}

} // namespace

std::optional<std::string> readDateTimeOriginal(const std::filesystem::path& path) {
    if (isHeif(path))
        return heifDateTimeOriginal(path);
    prepareExiv2ForReading();
    try {
        auto image = Exiv2::ImageFactory::open(path.string());
        if (!image.get())
            return std::nullopt;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        // The EXIF folder's tag, else the same tag in the first folder (TIFF/EP, some DNGs).
        for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Image.DateTimeOriginal"}) {
            const auto found = exif.findKey(Exiv2::ExifKey(key));
            if (found != exif.end() && found->typeId() == Exiv2::asciiString)
                return found->toString();
        }
    } catch (const std::exception&) {
        // A file exiv2 cannot read has no date to give.
    }
    return std::nullopt;
}

} // namespace kit
