#include "kit/image/ImageCodec.h"

#include "kit/image/ImageDecoders.h"
#include "kit/io/FileIO.h"

#include <cstring>
#include <string>

namespace kit {

std::optional<ImageFormat> sniffImageFormat(std::span<const std::uint8_t> head) {
    static constexpr std::uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    static constexpr std::uint8_t jpeg[3] = {0xff, 0xd8, 0xff};
    if (head.size() >= sizeof png && std::memcmp(head.data(), png, sizeof png) == 0)
        return ImageFormat::png;
    if (head.size() >= sizeof jpeg && std::memcmp(head.data(), jpeg, sizeof jpeg) == 0)
        return ImageFormat::jpeg;
    return std::nullopt;
}

Result<Image> decodeImage(std::span<const std::uint8_t> data, std::string_view name,
                          const DecodeOptions& options) {
    const auto format = sniffImageFormat(data);
    if (!format)
        return decoders::failure(name, data.empty() ? "empty file" : "not a PNG or JPEG image");
    switch (*format) {
    case ImageFormat::png:
        return decoders::decodePng(data, name);
    case ImageFormat::jpeg:
        return decoders::decodeJpeg(data, name, options);
    }
    return decoders::failure(name, "not a PNG or JPEG image");
}

Result<Image> decodeImageFile(const std::filesystem::path& path, const DecodeOptions& options) {
    auto bytes = readFileLimited(path);
    if (!bytes)
        return bytes.error();
    return decodeImage(bytes.value(), path.string(), options);
}

namespace decoders {

Error failure(std::string_view name, std::string_view reason) {
    std::string message(name);
    message += ": ";
    message += reason;
    return Error{std::move(message)};
}

std::string oversizeReason(unsigned long long width, unsigned long long height) {
    return "image is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, more than the limit";
}

} // namespace decoders

} // namespace kit
