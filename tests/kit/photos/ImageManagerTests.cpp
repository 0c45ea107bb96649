/*
 * Drives ImageManager over small files written to temporary folders: picture sizes for fit, fill
 * and the resize modes, EXIF orientation applied to the pixels, TIFF, WebP, DNG and very wide PNG
 * input, failures that still end in one final result, asynchronous delivery with cancellation, and
 * when a camera thumbnail in the EXIF block is used instead of the picture. Most tests go through
 * requestSync, which records the one callback of a synchronous request in a Delivery. Colours are
 * checked on packed pixels, and the last test reads back a thumbnail that encodeJpeg writes into a
 * saved JPEG.
 */
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ImageCodec.h"
#include "kit/photos/ImageFileProbe.h"
#include "kit/photos/ImageManager.h"
#include "tests/kit/image/CodecFixtures.h"
#include "tests/kit/photos/LibraryFixtures.h"
#include "tests/support/DngFixture.h"
#include "tests/support/Pixels.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiffFixture.h"
#include "tests/support/WebpFixture.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace libraryfixtures;
using kit::ImageManager;
using kit::PhotoAsset;
using testsupport::TempDir;

// The time point is the clock's epoch and the size is read now, so a later change to the file
// leaves the asset describing the old size.
PhotoAsset assetAt(const fs::path& path) {
    return PhotoAsset(path, PhotoAsset::Clock::time_point{}, fs::file_size(path));
}

// Every sample is 0x60; orientation 1 writes no APP1 block at all, so the upright cases also cover
// pictures without EXIF.
Bytes jpegWithOrientation(int width, int height, int orientation) {
    codecfixtures::JpegFixture fixture;
    fixture.width = width;
    fixture.height = height;
    fixture.samples.assign(static_cast<std::size_t>(width) * height * 3, 0x60);
    if (orientation != 1)
        fixture.app1 = codecfixtures::exifWithOrientation(orientation);
    return codecfixtures::writeJpeg(fixture);
}

// A 4x2 PNG, red on the left half and blue on the right, stored with an EXIF orientation.
Bytes halvesPng(int orientation) {
    codecfixtures::PngFixture fixture;
    fixture.width = 4;
    fixture.height = 2;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool left = x < 2;
            fixture.samples.insert(fixture.samples.end(), {std::uint16_t(left ? 255 : 0), 0,
                                                           std::uint16_t(left ? 0 : 255)});
        }
    const auto exif = codecfixtures::exifWithOrientation(orientation);
    fixture.exif.assign(exif.begin() + 6, exif.end()); // the chunk holds the TIFF body only
    return codecfixtures::writePng(fixture);
}

// thread records where the callback ran, so tests can check that a synchronous request calls back
// on the caller's thread.
struct Delivery {
    std::optional<kit::Image> image;
    std::optional<kit::ImageResultInfo> info;
    std::thread::id thread;
};

// Collects every callback; a synchronous request is expected to have called back exactly once by
// the time requestImage returns. With no call it returns an empty Delivery, so the caller's
// assertion on the image fails instead of reading an empty vector.
Delivery requestSync(const PhotoAsset& asset, kit::Size target,
                     kit::ImageContentMode mode = kit::ImageContentMode::aspectFit,
                     kit::ResizeMode resize = kit::ResizeMode::exact) {
    kit::ImageRequestOptions options;
    options.synchronous = true;
    options.resizeMode = resize;
    std::vector<Delivery> deliveries;
    ImageManager::defaultManager().requestImage(
        asset, target, mode, options, [&](std::optional<kit::Image> image, auto info) {
            deliveries.push_back({std::move(image), std::move(info), std::this_thread::get_id()});
        });
    EXPECT_EQ(deliveries.size(), 1u);
    return deliveries.empty() ? Delivery{} : deliveries.front();
}

// A missing key counts as degraded, so a result is final only when the key is present and holds
// false; any_cast needs the stored value to be a bool.
bool isDegraded(const kit::ImageResultInfo& info) {
    const auto found = info.find(std::string(ImageManager::resultIsDegradedKey));
    return found == info.end() || std::any_cast<bool>(found->second);
}

TEST(ImageManager, SynchronousRequestFitsTheUprightPictureExactlyInsideTheTarget) {
    struct Case {
        const char* what;
        int width, height, orientation;
        kit::Size target;
        kit::ImageContentMode mode;
        kit::ResizeMode resize;
        kit::PixelSize expected;
    };
    using M = kit::ImageContentMode;
    using R = kit::ResizeMode;
    // Worked sizes: 300 x 200 into 96 x 96 scales by min(96/300, 96/200) = 0.32 for fit (96 x 64)
    // and by the max, 0.48, for fill (144 x 96); orientation 6 or 8 first makes it 200 x 300, so
    // 64 x 96. Small pictures are enlarged, 30 x 20 by 3.2. A 95.6 target gives 95.6 x 63.7,
    // rounded to 96 x 64. maximumSize returns the whole upright picture, and ResizeMode none
    // returns 1600 x 1200 at 200 x 150, an eighth of each side, rather than the 96 x 72 fit.
    const std::vector<Case> cases = {
        {"landscape fit", 300, 200, 1, {96, 96}, M::aspectFit, R::exact, {96, 64}},
        {"landscape fill", 300, 200, 1, {96, 96}, M::aspectFill, R::exact, {144, 96}},
        {"turned a quarter", 300, 200, 6, {96, 96}, M::aspectFit, R::exact, {64, 96}},
        {"turned the other way", 300, 200, 8, {96, 96}, M::aspectFit, R::exact, {64, 96}},
        {"upside down", 300, 200, 3, {96, 96}, M::aspectFit, R::exact, {96, 64}},
        {"enlarged", 30, 20, 1, {96, 96}, M::aspectFit, R::exact, {96, 64}},
        {"wide target", 300, 200, 1, {200, 50}, M::aspectFit, R::exact, {75, 50}},
        {"fast is exact too", 300, 200, 1, {144, 144}, M::aspectFit, R::fast, {144, 96}},
        {"fractional target", 300, 200, 1, {95.6, 95.6}, M::aspectFit, R::exact, {96, 64}},
        {"whole picture",
         300,
         200,
         1,
         ImageManager::maximumSize,
         M::aspectFit,
         R::exact,
         {300, 200}},
        {"whole picture turned",
         300,
         200,
         6,
         ImageManager::maximumSize,
         M::aspectFit,
         R::exact,
         {200, 300}},
        {"no resize keeps the reduced decode",
         1600,
         1200,
         1,
         {96, 96},
         M::aspectFit,
         R::none,
         {200, 150}},
    };
    TempDir dir;
    // Each case writes its own file, named after the case, into one temporary folder.
    for (const Case& c : cases) {
        const fs::path path = dir / (std::string(c.what) + ".jpg");
        writeFile(path, jpegWithOrientation(c.width, c.height, c.orientation));
        const Delivery got = requestSync(assetAt(path), c.target, c.mode, c.resize);
        ASSERT_TRUE(got.image) << c.what;
        EXPECT_EQ(got.image->pixelSize(), c.expected) << c.what;
        // The rotation is done on the pixels, so the delivered image reports up.
        EXPECT_EQ(got.image->orientation(), kit::Orientation::up) << c.what;
        ASSERT_TRUE(got.info) << c.what;
        // The synchronous result is the final one: not degraded, without an error and delivered on
        // this thread.
        EXPECT_FALSE(isDegraded(*got.info)) << c.what;
        EXPECT_EQ(got.info->count(std::string(ImageManager::resultErrorKey)), 0u) << c.what;
        EXPECT_EQ(got.thread, std::this_thread::get_id()) << c.what;
    }
}

TEST(ImageManager, OrientationIsAppliedToThePixels) {
    // Orientation 6 shows the stored picture turned clockwise: its left half (red) on top.
    TempDir dir;
    writeFile(dir / "turned.png", halvesPng(6));
    const auto asset = assetAt(dir / "turned.png");
    const auto red = testsupport::rgb(255, 0, 0);
    const auto blue = testsupport::rgb(0, 0, 255);

    // The stored 4 x 2 becomes 2 x 4 upright, rows 0 and 1 red and rows 2 and 3 blue, which these
    // four pixels sample.
    const Delivery whole = requestSync(asset, ImageManager::maximumSize);
    ASSERT_TRUE(whole.image);
    ASSERT_EQ(whole.image->pixelSize(), (kit::PixelSize{2, 4}));
    EXPECT_EQ(whole.image->pixel(0, 0), red);
    EXPECT_EQ(whole.image->pixel(1, 1), red);
    EXPECT_EQ(whole.image->pixel(0, 2), blue);
    EXPECT_EQ(whole.image->pixel(1, 3), blue);

    // 96 x 96 fits 2 x 4 at scale 24, giving 48 x 96; row 10 lies in the red top half and row 85
    // in the blue bottom half.
    const Delivery thumb = requestSync(asset, {96, 96});
    ASSERT_TRUE(thumb.image);
    ASSERT_EQ(thumb.image->pixelSize(), (kit::PixelSize{48, 96}));
    EXPECT_EQ(thumb.image->pixel(24, 10), red);
    EXPECT_EQ(thumb.image->pixel(24, 85), blue);
}

// TIFF and WebP files, as scanners and phones write them, get thumbnails turned upright.
TEST(ImageManager, TiffAndWebpFilesGetThumbnailsTurnedUpright) {
    // Stored 4 x 2, the left half red and the right half blue, shown turned clockwise.
    TempDir dir;
    // Returns channel s of the stored pixel at column x: channel 0 (red) is 255 on the left two
    // columns, channel 2 (blue) is 255 on the right two, all else 0; the row is unused.
    const auto halves = [](int x, int, int s) {
        const bool left = x < 2;
        return s == 0 ? (left ? 255 : 0) : s == 2 ? (left ? 0 : 255) : 0;
    };
    ASSERT_TRUE(
        testsupport::writeTiff(dir / "scan.tif", {4, 2, 16, 3, COMPRESSION_LZW, 0, 0, 6}, halves));
    // The WebP input is BGRA bytes, so blue (channel 2) comes first and red (channel 0) third,
    // with full alpha.
    std::vector<std::uint8_t> bgra;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            bgra.insert(bgra.end(), {static_cast<std::uint8_t>(halves(x, y, 2)), 0,
                                     static_cast<std::uint8_t>(halves(x, y, 0)), 255});
    writeFile(dir / "phone.webp", testsupport::writeWebp(bgra, 4, 2, true, 6));
    // Both formats must give the same upright 48 x 96 thumbnail as the PNG test above, red on top
    // and blue below.
    for (const char* name : {"scan.tif", "phone.webp"}) {
        SCOPED_TRACE(name);
        const Delivery thumb = requestSync(assetAt(dir / name), {96, 96});
        ASSERT_TRUE(thumb.image);
        ASSERT_EQ(thumb.image->pixelSize(), (kit::PixelSize{48, 96}));
        EXPECT_EQ(thumb.image->pixel(24, 10), testsupport::rgb(255, 0, 0));
        EXPECT_EQ(thumb.image->pixel(24, 85), testsupport::rgb(0, 0, 255));
    }
}

// A camera's RAW file gets its thumbnail from the preview the camera embedded (here yellow, unlike
// its grey sensor data), turned upright as the picture is.
TEST(ImageManager, RawFilesGetThumbnailsFromTheirPreviewTurnedUpright) {
    TempDir dir;
    // 64 x 48 stored with orientation 6 is 48 x 64 upright; its 32 x 24 preview is 24 x 32
    // upright, twice the 12 x 16 requested below.
    testsupport::DngLayout layout;
    layout.width = 64;
    layout.height = 48;
    layout.orientation = 6;
    layout.previewSize = std::array{32, 24};
    ASSERT_TRUE(testsupport::writeDng(dir / "shot.dng", layout, [](int, int) {
        return testsupport::LinearRgb{0.3, 0.3, 0.3};
    }));
    const Delivery thumb = requestSync(assetAt(dir / "shot.dng"), {12, 16});
    ASSERT_TRUE(thumb.image);
    ASSERT_EQ(thumb.image->pixelSize(), (kit::PixelSize{12, 16}));
    EXPECT_EQ(thumb.image->pixel(6, 8), testsupport::rgb(255, 255, 0));
    // The whole picture is the demosaiced sensor, upright.
    const Delivery whole = requestSync(assetAt(dir / "shot.dng"), {48, 64});
    ASSERT_TRUE(whole.image);
    ASSERT_EQ(whole.image->pixelSize(), (kit::PixelSize{48, 64}));
    const std::uint32_t grey = whole.image->pixel(24, 32);
    // For grey, red (bits 16 to 23) must equal blue (the low byte), and the level must be within 6
    // of linear 0.3 as an sRGB byte.
    EXPECT_EQ(grey >> 16 & 0xff, grey & 0xff);
    EXPECT_NEAR(static_cast<int>(grey & 0xff), testsupport::srgbByte(0.3), 6);
}

TEST(ImageManager, APanoramaPastTheDrawingBackendsLimitGetsAThumbnail) {
    // 40,000 x 4 pixels: red on the left half, blue on the right.
    codecfixtures::PngFixture fixture;
    fixture.width = 40000;
    fixture.height = 4;
    for (int y = 0; y < fixture.height; ++y)
        for (int x = 0; x < fixture.width; ++x) {
            const bool left = x < fixture.width / 2;
            fixture.samples.insert(fixture.samples.end(), {std::uint16_t(left ? 255 : 0), 0,
                                                           std::uint16_t(left ? 0 : 255)});
        }
    TempDir dir;
    writeFile(dir / "panorama.png", codecfixtures::writePng(fixture));
    // Fitting 40,000 x 4 into 100 x 100 scales by 0.0025, giving 100 x 0.01; the height is kept at
    // one row, and columns 0 and 99 sample the two halves.
    const Delivery thumb = requestSync(assetAt(dir / "panorama.png"), {100, 100});
    ASSERT_TRUE(thumb.image);
    ASSERT_EQ(thumb.image->pixelSize(), (kit::PixelSize{100, 1}));
    EXPECT_EQ(thumb.image->pixel(0, 0), testsupport::rgb(255, 0, 0));
    EXPECT_EQ(thumb.image->pixel(99, 0), testsupport::rgb(0, 0, 255));
}

TEST(ImageManager, AFileThatCannotBeDecodedGivesAFinalResultWithAnError) {
    TempDir dir;
    // Keeps the first half of a valid 64 x 64 JPEG.
    auto truncated = jpeg(64, 64);
    truncated.resize(truncated.size() / 2);
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"text", [](const fs::path& p) { writeFile(p, "hello"); }},
        {"empty", [](const fs::path& p) { writeFile(p, ""); }},
        {"truncated JPEG", [&](const fs::path& p) { writeFile(p, truncated); }},
        {"gone", [](const fs::path&) {}},
        {"a FIFO now", [](const fs::path& p) { ::mkfifo(p.c_str(), 0644); }},
        {"a folder now", [](const fs::path& p) { fs::create_directories(p); }},
    };
    // Each path first holds a valid 8 x 8 JPEG so assetAt can read its size, then is removed and
    // rebuilt by make; "gone" leaves nothing there.
    for (const Case& c : cases) {
        const fs::path path = dir / c.what;
        writeFile(path, jpeg(8, 8));
        const PhotoAsset asset = assetAt(path);
        fs::remove(path);
        c.make(path);
        for (const kit::Size target : {kit::Size{96, 96}, ImageManager::maximumSize}) {
            const Delivery got = requestSync(asset, target);
            EXPECT_FALSE(got.image) << c.what;
            ASSERT_TRUE(got.info) << c.what;
            // A failure is still a final result: not degraded, and carrying an Error whose message
            // is not empty.
            EXPECT_FALSE(isDegraded(*got.info)) << c.what;
            const auto error = got.info->find(std::string(ImageManager::resultErrorKey));
            ASSERT_NE(error, got.info->end()) << c.what;
            EXPECT_FALSE(std::any_cast<kit::Error>(error->second).message.empty()) << c.what;
        }
    }
}

TEST(ImageManager, AsynchronousRequestsDeliverOneFinalResultEachOnAnotherThread) {
    TempDir dir;
    writeFile(dir / "a.jpg", jpeg(40, 30));
    writeFile(dir / "bad.jpg", "nope");
    const PhotoAsset good = assetAt(dir / "a.jpg");
    const PhotoAsset bad = assetAt(dir / "bad.jpg");

    struct Seen {
        bool hadImage;
        bool degraded;
        bool cancelled;
        bool onMainThread;
    };
    // seen and finals are touched only in blocks run on the main queue, so the worker-thread
    // callbacks need no lock.
    std::map<ImageManager::RequestId, std::vector<Seen>> seen;
    std::size_t finals = 0;
    std::vector<ImageManager::RequestId> ids;
    // With these defaults degraded results may come before the final one, which the checks below
    // allow.
    kit::ImageRequestOptions options; // asynchronous, opportunistic
    // A manager of its own, separate from the defaultManager used by the helpers in this file.
    ImageManager manager;
    constexpr int requests = 24;
    for (int i = 0; i < requests; ++i) {
        // Every third request (i % 3 == 2) asks for the bad file and every odd one is cancelled
        // right after it is made, so the 24 requests cover all four mixes.
        const auto requestId = manager.requestImage(
            i % 3 == 2 ? bad : good, {16, 16}, kit::ImageContentMode::aspectFit, options,
            [&seen, &finals](std::optional<kit::Image> image,
                             std::optional<kit::ImageResultInfo> info) {
                // Taken here, inside the callback, because the block posted below always runs on
                // the main queue.
                const bool onMain = kit::isMainThread();
                // at throws if the key is missing, so every callback must carry
                // resultRequestIdKey.
                const auto id = std::any_cast<ImageManager::RequestId>(
                    info->at(std::string(ImageManager::resultRequestIdKey)));
                const bool cancelled =
                    info->count(std::string(ImageManager::resultIsCancelledKey)) > 0;
                const bool degraded = isDegraded(*info);
                // The block captures its own copies of image and the flags, since the callback's
                // parameters end when it returns.
                kit::DispatchQueue::main().async(
                    [&seen, &finals, id, image, onMain, cancelled, degraded] {
                        seen[id].push_back({image.has_value(), degraded, cancelled, onMain});
                        if (!degraded)
                            ++finals;
                    });
            });
        ids.push_back(requestId);
        if (i % 2 == 1)
            manager.cancelImageRequest(requestId);
    }
    // Runs the main queue until one final result per request has been counted; drain then runs
    // blocks still queued, so a callback arriving after a final would be recorded and caught
    // below.
    ASSERT_TRUE(kit::DispatchQueue::main().runUntil([&] { return finals >= requests; }));
    kit::DispatchQueue::main().drain();
    // Every request, cancelled or not, delivers at least one result.
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(requests));
    for (int i = 0; i < requests; ++i) {
        const auto& results = seen[ids[static_cast<std::size_t>(i)]];
        ASSERT_FALSE(results.empty()) << i;
        const Seen& last = results.back();
        EXPECT_FALSE(last.degraded) << i;
        EXPECT_FALSE(last.onMainThread) << i;
        // Every result before the last must be degraded, so each request ends with exactly one
        // final.
        for (std::size_t r = 0; r + 1 < results.size(); ++r)
            EXPECT_TRUE(results[r].degraded) << i;
        // A cancelled ending carries no image; an uncancelled one has an image exactly when the
        // file was good, which includes odd requests that finished before their cancel took
        // effect.
        if (last.cancelled) {
            EXPECT_FALSE(last.hadImage) << i;
        } else {
            EXPECT_EQ(last.hadImage, i % 3 != 2) << i;
        }
        // Only requests that were cancelled may end cancelled.
        if (i % 2 == 0) {
            EXPECT_FALSE(last.cancelled) << i;
        }
    }
}

} // namespace

namespace {

// Pixels are packed with red in bits 16 to 23, green in bits 8 to 15 and blue in the low byte.
int channel(std::uint32_t pixel, int shift) {
    return static_cast<int>(pixel >> shift & 0xff);
}
bool isGreen(std::uint32_t p) {
    // The 200 and 60 limits leave room for JPEG's colour error.
    return channel(p, 8) > 200 && channel(p, 16) < 60 && channel(p, 0) < 60;
}
bool isRed(std::uint32_t p) {
    return channel(p, 16) > 200 && channel(p, 8) < 60 && channel(p, 0) < 60;
}

// A JPEG of `width` x `height`, red on the left half and blue on the right, whose EXIF block
// holds an all-green thumbnail of the given size (none for 0 x 0) and, when given, an
// orientation: a green result came from the thumbnail.
Bytes jpegWithGreenThumbnail(int width, int height, kit::PixelSize thumbnail,
                             std::optional<int> orientation) {
    codecfixtures::JpegFixture fixture;
    fixture.width = width;
    fixture.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool left = x < width / 2;
            fixture.samples.insert(fixture.samples.end(),
                                   {std::uint8_t(left ? 255 : 0), 0, std::uint8_t(left ? 0 : 255)});
        }
    std::vector<std::uint8_t> small;
    if (thumbnail.width > 0)
        small = kit::encodeJpeg(testsupport::solidImage(thumbnail.width, thumbnail.height,
                                                        testsupport::rgb(0, 255, 0)))
                    .value();
    fixture.app1 = codecfixtures::exifWithThumbnail(orientation, small);
    return codecfixtures::writeJpeg(fixture);
}

} // namespace

TEST(ImageManager, ACameraThumbnailServesRequestsItCoversAndOnlyThose) {
    struct Case {
        const char* what;
        kit::PixelSize thumbnail;
        std::optional<int> orientation;
        kit::Size target;
        kit::ImageContentMode mode;
        kit::PixelSize expected;
        bool fromThumbnail;
    };
    using M = kit::ImageContentMode;
    // The picture is 320 x 240 and the thumbnail 160 x 120, both 4:3. Fit at 96 gives 96 x 72 and
    // fill gives 128 x 96, both within the thumbnail, as is 160 x 120 itself; 200 x 150 and fill
    // at 130 (173.3 x 130) exceed it, so the picture is decoded. A 160 x 160 thumbnail has another
    // shape and is passed over; with orientation 6 both turn to 240 x 320 and 120 x 160, giving 72
    // x 96 from the thumbnail.
    const std::vector<Case> cases = {
        {"small fit", {160, 120}, std::nullopt, {96, 96}, M::aspectFit, {96, 72}, true},
        {"exactly its size", {160, 120}, std::nullopt, {160, 160}, M::aspectFit, {160, 120}, true},
        {"small fill", {160, 120}, std::nullopt, {96, 96}, M::aspectFill, {128, 96}, true},
        {"larger than it", {160, 120}, std::nullopt, {200, 200}, M::aspectFit, {200, 150}, false},
        {"fill beyond it", {160, 120}, std::nullopt, {130, 130}, M::aspectFill, {173, 130}, false},
        {"letterboxed", {160, 160}, std::nullopt, {96, 96}, M::aspectFit, {96, 72}, false},
        {"turned a quarter", {160, 120}, 6, {96, 96}, M::aspectFit, {72, 96}, true},
        {"none", {0, 0}, std::nullopt, {96, 96}, M::aspectFit, {96, 72}, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const fs::path path = dir / (std::string(c.what) + ".jpg");
        writeFile(path, jpegWithGreenThumbnail(320, 240, c.thumbnail, c.orientation));
        const Delivery got = requestSync(assetAt(path), c.target, c.mode);
        ASSERT_TRUE(got.image) << c.what;
        EXPECT_EQ(got.image->pixelSize(), c.expected) << c.what;
        // The upper left corner of the upright picture: green from the thumbnail; red from the
        // picture (its left half, which a quarter turn clockwise puts on top).
        const std::uint32_t corner = got.image->pixel(4, 4);
        // Exactly one of green and red must hold, so a blend of both sources fails as well.
        EXPECT_EQ(isGreen(corner), c.fromThumbnail) << c.what;
        EXPECT_EQ(isRed(corner), !c.fromThumbnail) << c.what;
    }
}

TEST(ImageManager, SavedJpegsCarryAThumbnailOfThePictureWhenAsked) {
    TempDir dir;
    // A 400 x 300 picture, red on the left and blue on the right, with no thumbnail of its own.
    const kit::Image picture =
        kit::decodeImage(jpegWithGreenThumbnail(400, 300, {0, 0}, 1), "p").value();
    kit::JpegOptions options;
    // The side bounds the longer edge, so 400 x 300 gives a 160 x 120 thumbnail.
    options.exifThumbnailSide = 160;
    options.dateTimeOriginal = "2024:05:06 07:08:09";
    writeFile(dir / "saved.jpg", kit::encodeJpeg(picture, options).value());
    const auto thumbnail = kit::decodeEmbeddedThumbnail(dir / "saved.jpg");
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->pixelSize(), (kit::PixelSize{160, 120}));
    // Column 10 lies in the red left half; column 150 in the blue right half, blue being the low
    // byte.
    EXPECT_TRUE(isRed(thumbnail->pixel(10, 60)));
    EXPECT_EQ(channel(thumbnail->pixel(150, 60), 0) > 200, true);
    // The date is still there beside it.
    const auto facts = kit::photos::probeImageFile(dir / "saved.jpg");
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->exifDateSeconds);
}
