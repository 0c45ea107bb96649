/*
 * Names and saves captured pictures. pictureFileName turns a local-time stamp into a file name.
 * savePicture encodes the image, attaches capture metadata and makes sure the folder exists. It
 * then tries numbered names in turn until a write that never replaces a file succeeds. The helpers
 * turn times into text and strip the path from the kit's file errors.
 */
#include "ui-library/PictureFile.h"

#include "kit/image/ImageCodec.h"
#include "kit/image/PictureMetadata.h"
#include "kit/io/FileIO.h"
#include "kit/io/Translation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

namespace uilib {

namespace {

// Passed to encodeJpeg; PNG output takes no quality.
constexpr int jpegQuality = 92;
// More pictures than this in one second means something else is wrong.
constexpr int maxNumber = 9999;

std::tm localTime(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    // localtime_r fills the caller's own tm, so saves on different threads do not share one static
    // result.
    localtime_r(&seconds, &parts);
    return parts;
}

std::string formatted(std::chrono::system_clock::time_point time, const char* pattern) {
    const std::tm parts = localTime(time);
    char text[64];
    // strftime returns 0 when the text does not fit in 64 bytes, which gives an empty string; the
    // stamp used here is 22 characters.
    const std::size_t length = std::strftime(text, sizeof text, pattern, &parts);
    return std::string(text, length);
}

// The reason from a "<path>: <reason>" message of the kit's file functions.
std::string reasonOf(const kit::Error& error, const std::filesystem::path& path) {
    const std::string prefix = path.string() + ": ";
    // rfind(prefix, 0) == 0 is a starts-with test: "/pics/a.jpg: No space left on device" yields
    // "No space left on device", and any other message passes through unchanged.
    if (error.message.rfind(prefix, 0) == 0)
        return error.message.substr(prefix.size());
    return error.message;
}

} // namespace

std::string pictureFileName(std::chrono::system_clock::time_point time, SaveFormat format,
                            int number) {
    std::string name = formatted(time, "Prisel_%Y%m%d_%H%M%S");
    // Number 1 adds no suffix, so the first try is the bare stamp; number 2 gives "Prisel_…
    // (2).jpg".
    if (number >= 2)
        name += " (" + std::to_string(number) + ")";
    name += format == SaveFormat::png ? ".png" : ".jpg";
    return name;
}

kit::Result<std::filesystem::path> savePicture(const kit::Image& image, SaveFormat format,
                                               const std::filesystem::path& folder,
                                               std::chrono::system_clock::time_point takenAt,
                                               std::string_view cameraName) {
    if (image.isEmpty())
        return kit::Error{kit::tr("there is no picture to save")};
    // The picture as shown, and the moment with its offset from UTC, for photo managers.
    const kit::PixelSize stored = image.pixelSize();
    // For an orientation that swaps axes, a stored 4000×3000 image is recorded as 3000×4000, its
    // size as shown.
    const kit::PixelSize shownPixels =
        kit::swapsAxes(image.orientation()) ? kit::PixelSize{stored.height, stored.width} : stored;
    const auto metadata = kit::capturedMetadata(
        takenAt, shownPixels, std::string("Prisel ") + PRISEL_VERSION, cameraName);
    if (!metadata.ok())
        return metadata.error();
    const kit::ImageFormat fileFormat =
        format == SaveFormat::png ? kit::ImageFormat::png : kit::ImageFormat::jpeg;
    auto plain = format == SaveFormat::png
                     ? kit::encodePng(image)
                     : kit::encodeJpeg(image, kit::JpegOptions{jpegQuality, std::nullopt});
    if (!plain.ok())
        return plain.error();
    // The metadata goes into the already-encoded bytes of the chosen format.
    auto encoded = kit::withMetadata(fileFormat, metadata.value(), plain.value());
    if (!encoded.ok())
        return encoded.error();

    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return kit::Error{error.message()};
    // This catches a folder path that names something other than a directory, and reports it with
    // ENOTDIR's message.
    if (!std::filesystem::is_directory(folder, error))
        return kit::Error{std::strerror(ENOTDIR)};

    // This allows at most 9999 tries, from the bare name up to " (9999)".
    for (int number = 1; number <= maxNumber; ++number) {
        const std::filesystem::path path = folder / pictureFileName(takenAt, format, number);
        // Checking first is only a shortcut; the write itself refuses a name that is taken.
        if (std::filesystem::exists(std::filesystem::symlink_status(path, error)))
            continue;
        // ExistingFile::keep makes a name that is already taken fail with EEXIST instead of being
        // replaced.
        const auto written =
            kit::writeFileAtomically(path, encoded.value(), kit::ExistingFile::keep);
        if (written.ok())
            return path;
        // A name taken since the check: the next number.
        if (written.error().code != EEXIST)
            return kit::Error{reasonOf(written.error(), path), written.error().code};
    }
    // This is reached only when every numbered name existed or was taken during the loop.
    return kit::Error{kit::tr("every file name for this picture is taken")};
}

} // namespace uilib
