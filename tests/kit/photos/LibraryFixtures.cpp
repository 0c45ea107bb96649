/*
 * Builds the files and shared-library setup that the photo library tests use. It makes one-colour
 * JPEG and PNG images in memory through the codec fixtures, sets file times, and names listed
 * assets relative to a root. A scope object points the shared PhotoLibrary at a folder and an
 * index, and clears both when it ends.
 */
#include "tests/kit/photos/LibraryFixtures.h"

#include "kit/image/ExifMetadata.h"
#include "kit/photos/PhotoLibrary.h"
#include "tests/kit/image/CodecFixtures.h"

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

namespace libraryfixtures {

Bytes jpeg(int width, int height, std::optional<std::string> date) {
    codecfixtures::JpegFixture fixture;
    fixture.width = width;
    fixture.height = height;
    // The width is widened to size_t before multiplying, so the sample count is computed in size_t
    // rather than int; there are three samples per pixel, all 0x80.
    fixture.samples.assign(static_cast<std::size_t>(width) * height * 3, 0x80);
    if (date) {
        auto block = kit::exif::blockWithDateTimeOriginal(*date);
        // If no EXIF block can be built from the date, the JPEG is written without one and so
        // carries no date.
        if (block)
            fixture.app1 = block.value();
    }
    return codecfixtures::writeJpeg(fixture);
}

Bytes pngBytes(int width, int height) {
    codecfixtures::PngFixture fixture;
    fixture.width = width;
    fixture.height = height;
    fixture.samples.assign(static_cast<std::size_t>(width) * height * 3, 200);
    return codecfixtures::writePng(fixture);
}

void setTimes(const std::filesystem::path& path, std::int64_t seconds) {
    // Both entries hold the same value, so access and modification times are set alike; flag 0
    // follows a symlink, and the call's return value is not checked.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::vector<std::string> names(const std::vector<kit::PhotoAsset>& assets,
                               const std::filesystem::path& root) {
    std::vector<std::string> out;
    // lexically_relative works on the path text only, without touching the file system.
    for (const auto& asset : assets)
        out.push_back(asset.path().lexically_relative(root).string());
    return out;
}

SharedLibraryScope::SharedLibraryScope(const std::filesystem::path& folder,
                                       const std::filesystem::path& index) {
    kit::PhotoLibrary::shared().setLibraryFolder(folder);
    kit::PhotoLibrary::shared().setIndexPath(index);
}

SharedLibraryScope::~SharedLibraryScope() {
    // Both settings are cleared to nullopt rather than put back to whatever they held before the
    // scope began.
    kit::PhotoLibrary::shared().setLibraryFolder(std::nullopt);
    kit::PhotoLibrary::shared().setIndexPath(std::nullopt);
}

} // namespace libraryfixtures
