/*
 * Feeds damaged and non-image files through PhotoLibrary listing and ImageManager decoding. The
 * first test writes every case into one folder, lists it with assetsInFolder against an index in
 * the same temporary folder, then requests each file at a small and at the maximum size through
 * request, which insists on exactly one callback carrying either an image or an error. The second
 * test lists five valid JPEGs, then shrinks, replaces, deletes or swaps them for a FIFO or a
 * folder, and expects each earlier asset to fail and a new listing to keep only the regular files
 * that still begin like a JPEG.
 */
#include "kit/photos/ImageManager.h"
#include "kit/photos/PhotoLibrary.h"
#include "tests/kit/image/CodecFixtures.h"
#include "tests/kit/photos/LibraryFixtures.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace libraryfixtures;
using kit::ImageManager;
using kit::PhotoAsset;
using testsupport::TempDir;

// The offsets follow the SOF0 layout counted from the marker's 0xff byte: two marker bytes, a
// two-byte length and a one-byte precision, then height at +5 and width at +7, both big-endian.
Bytes withJpegSize(Bytes bytes, std::uint16_t width, std::uint16_t height) {
    const std::size_t sof = codecfixtures::findJpegMarker(bytes, 0xc0);
    codecfixtures::putBigEndian16(bytes, sof + 5, height);
    codecfixtures::putBigEndian16(bytes, sof + 7, width);
    return bytes;
}

// After the 8-byte signature, IHDR's length and type take 8 bytes, so width and height sit at 16
// and 20; the chunk CRC is rewritten so the file fails on its size alone and not on a checksum.
Bytes withPngSize(Bytes bytes, std::uint32_t width, std::uint32_t height) {
    codecfixtures::putBigEndian32(bytes, 16, width);
    codecfixtures::putBigEndian32(bytes, 20, height);
    codecfixtures::fixPngChunkCrc(bytes, 8);
    return bytes;
}

// Appends the low byte of each draw from a generator seeded with seed until count bytes exist, so
// a seed always gives the same bytes; a prefix already count long comes back unchanged.
Bytes randomBytes(std::size_t count, unsigned seed, Bytes prefix = {}) {
    std::mt19937 random(seed);
    while (prefix.size() < count)
        prefix.push_back(static_cast<std::uint8_t>(random()));
    return prefix;
}

Bytes jpegWithApp1(Bytes app1) {
    codecfixtures::JpegFixture fixture;
    // Samples for an 8 x 8 RGB picture of one grey level; only the APP1 payload varies between
    // callers.
    fixture.samples.assign(8 * 8 * 3, 0x40);
    fixture.app1 = std::move(app1);
    return codecfixtures::writeJpeg(fixture);
}

struct Outcome {
    bool hasImage = false;
    bool hasError = false;
};

Outcome request(const PhotoAsset& asset, kit::Size target) {
    kit::ImageRequestOptions options;
    options.synchronous = true;
    options.resizeMode = kit::ResizeMode::exact;
    Outcome outcome;
    // Counting calls catches both a missing callback and a repeated one from a synchronous
    // request.
    int calls = 0;
    ImageManager::defaultManager().requestImage(
        asset, target, kit::ImageContentMode::aspectFit, options,
        [&](std::optional<kit::Image> image, std::optional<kit::ImageResultInfo> info) {
            ++calls;
            outcome.hasImage = image.has_value();
            outcome.hasError = info && info->count(std::string(ImageManager::resultErrorKey)) > 0;
        });
    EXPECT_EQ(calls, 1);
    return outcome;
}

TEST(PhotoLibrary, BadFilesAreListedByTheirMagicAndFailToDecodeCleanly) {
    const Bytes good = jpeg(32, 24);
    Bytes truncatedJpeg = good;
    truncatedJpeg.resize(good.size() * 2 / 3);
    Bytes truncatedPng = pngBytes(16, 16);
    truncatedPng.resize(truncatedPng.size() - 20);
    Bytes corruptJpeg = good;
    // Every seventh byte from the middle onward becomes 0xff, stopping before the last two bytes
    // so the file's final marker stays in place.
    for (std::size_t i = corruptJpeg.size() / 2; i + 2 < corruptJpeg.size(); i += 7)
        corruptJpeg[i] = 0xff;
    // Hand-built EXIF payloads; each case below that uses them expects the picture to list and
    // decode anyway.
    const Bytes brokenExif = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0xff, 0xff, 0xff, 0xf0, 1};
    const Bytes exifLengthsLie = {'E',  'x',  'i', 'f', 0, 0, 'I',  'I',  42,   0,    8, 0, 0, 0,
                                  0xff, 0xff, 1,   1,   2, 0, 0xff, 0xff, 0xff, 0x7f, 0, 0, 0, 0};
    // Orientation 9 lies outside the eight values EXIF defines.
    Bytes badOrientation = codecfixtures::exifWithOrientation(9);

    struct Case {
        const char* name;
        Bytes bytes;
        bool listed;
        bool decodes;
    };
    // listed means assetsInFolder returns the file and decodes means both targets give an image;
    // every case here starting with JPEG or PNG leading bytes is listed however broken, while the
    // random, empty and text files are not.
    const std::vector<Case> cases = {
        {"good.jpg", good, true, true},
        {"truncated.jpg", truncatedJpeg, true, false},
        {"truncated.png", truncatedPng, true, false},
        {"corrupt.jpg", corruptJpeg, true, false},
        {"only-a-header.jpg", {0xff, 0xd8, 0xff}, true, false},
        {"png-signature-only.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, true, false},
        {"enormous.jpg", withJpegSize(good, 65500, 65500), true, false},
        {"enormous.png", withPngSize(pngBytes(4, 4), 1u << 30, 1u << 30), true, false},
        {"zero-size.png", withPngSize(pngBytes(4, 4), 0, 0), true, false},
        {"random-after-soi.jpg", randomBytes(4096, 7, {0xff, 0xd8, 0xff}), true, false},
        {"random.jpg", randomBytes(4096, 8), false, false},
        {"empty.jpg", {}, false, false},
        {"text.png", {'h', 'i'}, false, false},
        {"broken-exif.jpg", jpegWithApp1(brokenExif), true, true},
        {"exif-lengths-lie.jpg", jpegWithApp1(exifLengthsLie), true, true},
        {"orientation-9.jpg", jpegWithApp1(badOrientation), true, true},
    };
    TempDir dir;
    const fs::path root = dir / "P";
    for (const Case& c : cases)
        writeFile(root / c.name, c.bytes);
    // A file far larger than any picture the decoder accepts, but sparse on disk.
    writeFile(root / "huge.jpg", good);
    // 3 << 30 bytes is 3 GiB.
    fs::resize_file(root / "huge.jpg", std::uintmax_t(3) << 30);

    kit::PhotoLibrary library;
    library.setIndexPath(dir / "index.sqlite");
    const auto assets = library.assetsInFolder(root);
    ASSERT_TRUE(assets);
    for (const Case& c : cases) {
        const auto found = std::find_if(assets->begin(), assets->end(), [&](const PhotoAsset& a) {
            return a.path().filename() == c.name;
        });
        EXPECT_EQ(found != assets->end(), c.listed) << c.name;
        // The asset is built from the path itself, so files the listing skipped are still
        // requested.
        const PhotoAsset asset(root / c.name, {}, c.bytes.size());
        for (const kit::Size target : {kit::Size{96, 96}, ImageManager::maximumSize}) {
            const Outcome outcome = request(asset, target);
            EXPECT_EQ(outcome.hasImage, c.decodes) << c.name;
            EXPECT_EQ(outcome.hasError, !c.decodes) << c.name;
        }
    }
    // huge.jpg is not among the cases, so it is requested on its own; its recorded size of 0
    // differs from its real size.
    const Outcome huge = request(PhotoAsset(root / "huge.jpg", {}, 0), {96, 96});
    EXPECT_FALSE(huge.hasImage);
    EXPECT_TRUE(huge.hasError);
}

TEST(PhotoLibrary, AFileChangedOrDeletedAfterListingFailsCleanly) {
    TempDir dir;
    const fs::path root = dir / "P";
    // All five start as the same valid 64 x 48 JPEG, so the first listing holds each of them.
    for (const char* name : {"shrunk.jpg", "grown.jpg", "deleted.jpg", "fifo.jpg", "folder.jpg"})
        writeFile(root / name, jpeg(64, 48));
    kit::PhotoLibrary library;
    library.setIndexPath(dir / "index.sqlite");
    const auto assets = library.assetsInFolder(root);
    ASSERT_TRUE(assets);
    ASSERT_EQ(assets->size(), 5u);

    // shrunk keeps only its first 300 bytes; grown becomes 100,000 bytes of JPEG leading bytes
    // followed by random data.
    fs::resize_file(root / "shrunk.jpg", 300);
    writeFile(root / "grown.jpg", randomBytes(100'000, 3, {0xff, 0xd8, 0xff}));
    fs::remove(root / "deleted.jpg");
    fs::remove(root / "fifo.jpg");
    // Opening a FIFO for reading waits for a writer, so a request that opened it plainly would
    // hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((root / "fifo.jpg").c_str(), 0644), 0);
    fs::remove(root / "folder.jpg");
    fs::create_directories(root / "folder.jpg");
    for (const PhotoAsset& asset : *assets) {
        const Outcome outcome = request(asset, {96, 96});
        EXPECT_FALSE(outcome.hasImage) << asset.path();
        EXPECT_TRUE(outcome.hasError) << asset.path();
    }
    const auto again = library.assetsInFolder(root);
    ASSERT_TRUE(again);
    // Only the two files that are still regular files starting with JPEG bytes come back; deleted,
    // fifo and folder are dropped.
    EXPECT_EQ(names(*again, root), (std::vector<std::string>{"grown.jpg", "shrunk.jpg"}));
}

} // namespace
