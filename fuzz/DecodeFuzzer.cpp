// libFuzzer entry for the decoding and orientation path: any bytes go through decodeImage, the
// EXIF readers, upright() and scaled(). A crash, a sanitizer report or a broken promise of the
// API (an empty error message, a wrong size after turning) is a finding.
#include "kit/image/ExifMetadata.h"
#include "kit/image/ImageCodec.h"

#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

// Decodes larger than this skip the whole-picture copies, which would only measure memory.
constexpr long long maxTransformedPixels = 4LL << 20;

void check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // The first byte picks the reduced-size decode and the thumbnail size; the rest is the file.
    const std::uint8_t selector = data[0];
    const std::span<const std::uint8_t> file(data + 1, size - 1);

    if (const auto block = kit::exif::findExifBlock(file)) {
        (void)kit::exif::dateTimeOriginal(*block);
        (void)kit::exif::orientation(*block);
    }

    kit::DecodeOptions options;
    if (selector & 1)
        options.minimumSize = kit::PixelSize{1 + (selector >> 1) % 64, 1 + (selector >> 3) % 48};
    const auto decoded = kit::decodeImage(file, "fuzz", options);
    if (!decoded) {
        check(!decoded.error().message.empty());
        return 0;
    }
    const kit::Image& image = decoded.value();
    const kit::PixelSize stored = image.pixelSize();
    check(kit::isWithinPixelLimits(stored));
    if (stored.area() > maxTransformedPixels)
        return 0;

    const kit::Image upright = image.upright();
    const kit::PixelSize shown =
        kit::swapsAxes(image.orientation()) ? kit::PixelSize{stored.height, stored.width} : stored;
    check(upright.pixelSize() == shown);
    check(upright.orientation() == kit::Orientation::up);

    const kit::PixelSize thumb{1 + selector % 97, 1 + (selector / 3) % 97};
    const auto scaled = image.scaled(thumb);
    check(scaled && scaled->pixelSize() == thumb);
    return 0;
}
