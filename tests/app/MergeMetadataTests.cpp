/*
 * Checks what the merge command does with the first (cyan) pass's metadata and which input formats
 * it reads. Each test writes single-colour passes with the kit's encoders or the fixture writers,
 * sets metadata through exiv2, runs `merge` with runCommandLine, then decodes the output with the
 * kit and reads its metadata back with exiv2, and for EXIF also with libexif. The cyan pass's
 * camera, lens, exposure, date and place are expected to survive. Orientation becomes 1 once the
 * pixels are turned upright, the pixel dimensions follow the shown size, and the thumbnail and the
 * tags of the input's own layout or sensor data are dropped. `--strip`, or a cyan pass without
 * metadata, gives a file with neither EXIF nor XMP.
 */
#include "kit/image/ImageCodec.h"
#include "tests/app/RunCommandLine.h"
#include "tests/support/DngFixture.h"
#include "tests/support/ExifBlock.h"
#include "tests/support/Files.h"
#include "tests/support/HeifFixture.h"
#include "tests/support/Pixels.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiffFixture.h"
#include "tests/support/WebpFixture.h"

#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <gtest/gtest.h>
#include <libexif/exif-data.h>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using apptest::runCommandLine;

// A pass of `size` pixels in one colour, written as PNG or JPEG by the kit's encoders.
void writePass(const fs::path& path, kit::PixelSize size, std::uint32_t colour) {
    // The colour is 0xAARRGGBB: the checks read red from bits 16 to 23, green from bits 8 to 15
    // and blue from the low byte.
    const kit::Image image = testsupport::solidImage(size.width, size.height, colour);
    // Every extension other than .png goes to the JPEG encoder.
    auto bytes = path.extension() == ".png" ? kit::encodePng(image) : kit::encodeJpeg(image);
    // An ASSERT here returns from this helper only; the calling test goes on with whatever file is
    // or is not there.
    ASSERT_TRUE(bytes.ok()) << bytes.error().message;
    testsupport::writeFile(path, bytes.value());
}

// What a camera writes, set into `path` through exiv2: the camera, lens, exposure, the date with
// its offset, a place, `orientation`, a thumbnail and some XMP.
void addCameraMetadata(const fs::path& path, int orientation) {
    auto image = Exiv2::ImageFactory::open(path.string());
    ASSERT_TRUE(image.get());
    image->readMetadata();
    // A fresh ExifData is built rather than the file's own being edited, because setExifData below
    // replaces the whole set with this one.
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Fujifilm";
    exif["Exif.Image.Model"] = "X-T5";
    // Orientation is set as a 16-bit value, so exiv2 stores it as a SHORT. It goes into both EXIF
    // and XMP, and both must come out as 1.
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
    exif["Exif.Photo.DateTimeOriginal"] = "2023:07:14 18:22:05";
    exif["Exif.Photo.OffsetTimeOriginal"] = "-04:00";
    exif["Exif.Photo.LensModel"] = "XF33mmF1.4 R LM WR";
    // The rationals are kept unreduced, so the checks below expect "1/250" and "28/10" exactly as
    // they were written.
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    exif["Exif.Photo.ISOSpeedRatings"] = std::uint16_t{400};
    // 9999 matches no real size, so the later check that it equals the shown width (24 or 16)
    // shows that merge rewrote it.
    exif["Exif.Photo.PixelXDimension"] = std::uint32_t{9999};
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    // Degrees, minutes and seconds as rationals; 5400/100 is 54 seconds. The checks expect this
    // same text back.
    exif["Exif.GPSInfo.GPSLatitude"] = "40/1 44/1 5400/100";
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "W";
    exif["Exif.GPSInfo.GPSLongitude"] = "73/1 59/1 1000/100";
    // A thumbnail of the pass as shot: it would show the cyan pass alone.
    const kit::Image small = testsupport::solidImage(4, 3, 0xffc03010);
    auto thumbnail = kit::encodeJpeg(small);
    ASSERT_TRUE(thumbnail.ok());
    // The embedded thumbnail shows only the cyan pass, so the merged file must carry none; both
    // readers check for that below.
    Exiv2::ExifThumb(exif).setJpegThumbnail(thumbnail.value().data(),
                                            static_cast<long>(thumbnail.value().size()));
    image->setExifData(exif);
    Exiv2::XmpData xmp;
    xmp["Xmp.dc.creator"] = "Ines Duarte";
    xmp["Xmp.tiff.Orientation"] = std::to_string(orientation);
    image->setXmpData(xmp);
    image->writeMetadata();
}

// An absent key gives "(none)", so the checks that a tag was dropped compare against that text.
std::string exiv2Text(const Exiv2::ExifData& exif, const char* key) {
    const auto found = exif.findKey(Exiv2::ExifKey(key));
    return found == exif.end() ? std::string("(none)") : found->toString();
}

// Reads `tag` of `ifd` with libexif, a reader independent of the one that wrote it.
std::string libexifText(ExifData* data, ExifIfd ifd, ExifTag tag) {
    // Follows the same convention as exiv2Text: "(none)" for a tag that is missing from that IFD.
    ExifEntry* entry = exif_content_get_entry(data->ifd[ifd], tag);
    if (!entry)
        return "(none)";
    // exif_entry_get_value formats the value into the buffer and returns it; a value longer than
    // 255 characters would come back cut short.
    char text[256];
    return exif_entry_get_value(entry, text, sizeof text);
}

// A deleter for unique_ptr, so that exif_data_unref runs even when an ASSERT leaves the loop body
// early.
struct ExifDataUnref {
    void operator()(ExifData* data) const { exif_data_unref(data); }
};

// Passes merged through each path (streamed when upright and of one size, through the model
// when the cyan pass is turned) into each output, from a cyan pass of each format.
TEST(MergeMetadata, KeepsTheCyanPassesMetadataUprightAndResized) {
    struct Case {
        const char* cyan;
        const char* output;
        int orientation;
    };
    // exiv2 writes a PNG's EXIF as a text chunk, whose orientation the decoders do not read:
    // the turned passes are JPEG.
    for (const Case c : {Case{"cyan.jpg", "out.jpg", 1}, Case{"cyan.jpg", "out.png", 6},
                         Case{"cyan.jpg", "out.jpg", 8}, Case{"cyan.png", "out.png", 1},
                         Case{"cyan.png", "out.jpg", 1}}) {
        SCOPED_TRACE(std::string(c.cyan) + " -> " + c.output + ", orientation " +
                     std::to_string(c.orientation));
        testsupport::TempDir dir;
        const kit::PixelSize stored{24, 16};
        writePass(dir / c.cyan, stored, 0xffc03010);
        ASSERT_NO_FATAL_FAILURE(addCameraMetadata(dir / c.cyan, c.orientation));
        writePass(dir / "magenta.png", stored, 0xff20a040);
        writePass(dir / "yellow.png", stored, 0xff1020b0);
        const fs::path out = dir / c.output;
        const auto outcome = runCommandLine(
            {"merge", dir / c.cyan, dir / "magenta.png", dir / "yellow.png", "-o", out});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        // EXIF orientations 5 to 8 swap the axes. The cases here use 6 and 8, so the merged image
        // is 16x24 instead of the stored 24x16.
        const bool turned = c.orientation >= 5;
        const kit::PixelSize shown = turned ? kit::PixelSize{16, 24} : stored;
        const auto decoded = kit::decodeImageFile(out);
        ASSERT_TRUE(decoded.ok()) << decoded.error().message;
        EXPECT_EQ(decoded.value().pixelSize(), shown);
        // The decoded image must already be upright in its pixels, not only flagged as turned.
        EXPECT_EQ(decoded.value().orientation(), kit::Orientation::up);

        auto image = Exiv2::ImageFactory::open(out.string());
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        EXPECT_EQ(exiv2Text(exif, "Exif.Image.Make"), "Fujifilm");
        EXPECT_EQ(exiv2Text(exif, "Exif.Image.Model"), "X-T5");
        // The pixels are already turned, so the orientation must be 1; keeping 6 or 8 would make a
        // viewer turn the image a second time.
        EXPECT_EQ(exiv2Text(exif, "Exif.Image.Orientation"), "1");
        EXPECT_EQ(exiv2Text(exif, "Exif.Photo.DateTimeOriginal"), "2023:07:14 18:22:05");
        EXPECT_EQ(exiv2Text(exif, "Exif.Photo.OffsetTimeOriginal"), "-04:00");
        EXPECT_EQ(exiv2Text(exif, "Exif.Photo.LensModel"), "XF33mmF1.4 R LM WR");
        EXPECT_EQ(exiv2Text(exif, "Exif.Photo.ExposureTime"), "1/250");
        EXPECT_EQ(exiv2Text(exif, "Exif.Photo.FNumber"), "28/10");
        EXPECT_EQ(exiv2Text(exif, "Exif.Photo.ISOSpeedRatings"), "400");
        EXPECT_EQ(exiv2Text(exif, "Exif.GPSInfo.GPSLatitude"), "40/1 44/1 5400/100");
        EXPECT_EQ(exiv2Text(exif, "Exif.GPSInfo.GPSLongitudeRef"), "W");
        // The dimensions follow the shown size. For orientation 6 that is 16 across and 24 down,
        // replacing the 9999 that was written.
        EXPECT_EQ(exiv2Text(exif, "Exif.Photo.PixelXDimension"), std::to_string(shown.width));
        EXPECT_EQ(exiv2Text(exif, "Exif.Photo.PixelYDimension"), std::to_string(shown.height));
        // rfind with position 0 is a prefix test: Software must begin with "Prisel ". An absent
        // tag gives "(none)" and fails.
        EXPECT_EQ(exiv2Text(exif, "Exif.Image.Software").rfind("Prisel ", 0), 0u);
        // A copied thumbnail of size 0 means none was written.
        EXPECT_EQ(Exiv2::ExifThumbC(exif).copy().size_, 0);
        const Exiv2::XmpData& xmp = image->xmpData();
        const auto creator = xmp.findKey(Exiv2::XmpKey("Xmp.dc.creator"));
        ASSERT_NE(creator, xmp.end());
        EXPECT_EQ(creator->toString(), "Ines Duarte");
        const auto xmpOrientation = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
        ASSERT_NE(xmpOrientation, xmp.end());
        EXPECT_EQ(xmpOrientation->toString(), "1");

        // The raw EXIF block is cut from the output file and parsed by libexif, so the result does
        // not depend on exiv2 reading back what it wrote.
        const auto block = testsupport::exifBlock(testsupport::readFile(out));
        ASSERT_FALSE(block.empty());
        std::unique_ptr<ExifData, ExifDataUnref> data(exif_data_new());
        exif_data_load_data(data.get(), block.data(), static_cast<unsigned int>(block.size()));
        EXPECT_STREQ(libexifText(data.get(), EXIF_IFD_0, EXIF_TAG_MAKE).c_str(), "Fujifilm");
        // libexif renders orientation 1 as "Top-left".
        EXPECT_EQ(libexifText(data.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION), "Top-left");
        EXPECT_EQ(libexifText(data.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL),
                  "2023:07:14 18:22:05");
        EXPECT_EQ(libexifText(data.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION),
                  std::to_string(shown.width));
        // The GPS tag is cast to ExifTag because that is the type libexifText takes.
        EXPECT_EQ(
            libexifText(data.get(), EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE_REF)),
            "N");
        // In libexif's ExifData, size is the length of the embedded thumbnail, so 0 means none was
        // kept.
        EXPECT_EQ(data->size, 0u) << "a thumbnail is left";
    }
}

// --strip writes none, and a cyan pass without metadata gives a file without any.
TEST(MergeMetadata, StripAndPassesWithoutMetadataWriteNone) {
    testsupport::TempDir dir;
    const kit::PixelSize size{12, 8};
    writePass(dir / "cyan.jpg", size, 0xffc03010);
    ASSERT_NO_FATAL_FAILURE(addCameraMetadata(dir / "cyan.jpg", 1));
    // Same colour and size as cyan.jpg, but with no metadata written into it.
    writePass(dir / "plain.png", size, 0xffc03010);
    writePass(dir / "magenta.png", size, 0xff20a040);
    writePass(dir / "yellow.png", size, 0xff1020b0);
    struct Case {
        const char* cyan;
        bool strip;
        const char* output;
    };
    // The first two cases strip a JPEG full of metadata into JPEG and PNG. The last two start from
    // a cyan pass that has nothing to keep and no --strip.
    for (const Case c : {Case{"cyan.jpg", true, "a.jpg"}, Case{"cyan.jpg", true, "b.png"},
                         Case{"plain.png", false, "c.jpg"}, Case{"plain.png", false, "d.png"}}) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args{
            "merge", dir / c.cyan, dir / "magenta.png", dir / "yellow.png", "-o", dir / c.output};
        if (c.strip)
            args.emplace_back("--strip");
        const auto outcome = runCommandLine(args);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        auto image = Exiv2::ImageFactory::open((dir / c.output).string());
        image->readMetadata();
        // Both EXIF and XMP must be empty, not just the fields that were set above.
        EXPECT_TRUE(image->exifData().empty());
        EXPECT_TRUE(image->xmpData().empty());
        // Stripping must still leave a file the kit can decode.
        EXPECT_TRUE(kit::decodeImageFile(dir / c.output).ok());
    }
}

} // namespace

namespace {

// TIFF passes of any depth, model and layout merge like the others, and a TIFF cyan pass's
// metadata is kept without the tags of its own layout.
TEST(MergeInputs, ReadsTiffPasses) {
    testsupport::TempDir dir;
    // flat builds a sample callback: sample index 3 is 255, every other sample is `value`, so each
    // pass is one grey level.
    const auto flat = [](int value) {
        return [value](int, int, int s) { return s == 3 ? 255 : value; };
    };
    // The three passes differ in compression (LZW, Deflate, none) and in the other layout fields,
    // so each reader path is exercised in the same merge.
    ASSERT_TRUE(testsupport::writeTiff(dir / "cyan.tif", {20, 12, 16, 3, COMPRESSION_LZW, 16, 0, 1},
                                       flat(200)));
    ASSERT_TRUE(testsupport::writeTiff(
        dir / "magenta.tiff", {20, 12, 8, 1, COMPRESSION_ADOBE_DEFLATE, 0, 5, 1}, flat(90)));
    ASSERT_TRUE(testsupport::writeTiff(dir / "yellow.tif",
                                       {20, 12, 8, 3, COMPRESSION_NONE, 0, 0, 1}, flat(60)));
    {
        auto image = Exiv2::ImageFactory::open((dir / "cyan.tif").string());
        image->readMetadata();
        // The metadata is edited in place on the TIFF cyan pass, so its own layout tags are
        // present and must be left out of the output.
        image->exifData()["Exif.Image.Make"] = "Hasselblad";
        image->exifData()["Exif.Photo.DateTimeOriginal"] = "2022:01:02 03:04:05";
        image->writeMetadata();
    }
    for (const char* output : {"out.png", "out.jpg"}) {
        SCOPED_TRACE(output);
        const fs::path out = dir / output;
        const auto outcome = runCommandLine(
            {"merge", dir / "cyan.tif", dir / "magenta.tiff", dir / "yellow.tif", "-o", out});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const auto merged = kit::decodeImageFile(out);
        ASSERT_TRUE(merged.ok()) << merged.error().message;
        ASSERT_EQ(merged.value().pixelSize(), (kit::PixelSize{20, 12}));
        const std::uint32_t pixel = merged.value().pixel(7, 5);
        // A tolerance of 3 allows for JPEG output and for the TIFF's sample depth being brought
        // down to 8 bits.
        EXPECT_NEAR(static_cast<int>(pixel >> 16 & 0xff), 200, 3);
        EXPECT_NEAR(static_cast<int>(pixel >> 8 & 0xff), 90, 3);
        EXPECT_NEAR(static_cast<int>(pixel & 0xff), 60, 3);

        auto image = Exiv2::ImageFactory::open(out.string());
        image->readMetadata();
        const auto& exif = image->exifData();
        EXPECT_EQ(exiv2Text(exif, "Exif.Image.Make"), "Hasselblad");
        EXPECT_EQ(exiv2Text(exif, "Exif.Photo.DateTimeOriginal"), "2022:01:02 03:04:05");
        // These tags describe the cyan TIFF's own strips, tiles and encoding; copied into the
        // output they would describe data that is not there.
        for (const char* layoutTag :
             {"Exif.Image.StripOffsets", "Exif.Image.TileOffsets", "Exif.Image.BitsPerSample",
              "Exif.Image.Compression", "Exif.Image.ImageWidth"})
            EXPECT_EQ(exiv2Text(exif, layoutTag), "(none)") << layoutTag;
    }
}

// WebP passes, lossless and lossy, merge like the others.
TEST(MergeInputs, ReadsWebpPasses) {
    testsupport::TempDir dir;
    // The passes are grey, so the BGRA byte order cannot swap channels in the result.
    const auto flat = [](std::uint8_t value) {
        std::vector<std::uint8_t> bgra;
        for (int i = 0; i < 20 * 12; ++i)
            bgra.insert(bgra.end(), {value, value, value, 255});
        return bgra;
    };
    testsupport::writeFile(dir / "cyan.webp", testsupport::writeWebp(flat(200), 20, 12, true));
    testsupport::writeFile(dir / "magenta.webp", testsupport::writeWebp(flat(90), 20, 12, false));
    testsupport::writeFile(dir / "yellow.webp", testsupport::writeWebp(flat(60), 20, 12, true));
    const fs::path out = dir / "out.png";
    const auto outcome = runCommandLine(
        {"merge", dir / "cyan.webp", dir / "magenta.webp", dir / "yellow.webp", "-o", out});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto merged = kit::decodeImageFile(out);
    ASSERT_TRUE(merged.ok()) << merged.error().message;
    ASSERT_EQ(merged.value().pixelSize(), (kit::PixelSize{20, 12}));
    const std::uint32_t pixel = merged.value().pixel(7, 5);
    // Red and blue must come through exactly. Green comes from the magenta pass, the one written
    // with false, and is allowed 4 levels of difference.
    EXPECT_EQ(pixel >> 16 & 0xff, 200u);
    EXPECT_NEAR(static_cast<int>(pixel >> 8 & 0xff), 90, 4);
    EXPECT_EQ(pixel & 0xff, 60u);
}

// A HEIC cyan pass from a phone and an AVIF pass merge with the others.
TEST(MergeInputs, ReadsHeicAndAvifPasses) {
    testsupport::TempDir dir;
    const auto flat = [](std::uint8_t value) {
        std::vector<std::uint8_t> rgba;
        for (int i = 0; i < 64 * 48; ++i)
            rgba.insert(rgba.end(), {value, value, value, 255});
        return rgba;
    };
    // The cyan pass is written with false and the magenta pass with true, giving the HEIC and the
    // AVIF file. Both are allowed 6 levels, while the PNG yellow pass must be exact.
    const auto cyan = testsupport::writeHeif(flat(200), 64, 48, false);
    const auto magenta = testsupport::writeHeif(flat(90), 64, 48, true);
    // An empty result means the fixture could not encode; the test stops instead of merging a
    // missing file.
    ASSERT_FALSE(cyan.empty());
    ASSERT_FALSE(magenta.empty());
    testsupport::writeFile(dir / "cyan.heic", cyan);
    testsupport::writeFile(dir / "magenta.avif", magenta);
    writePass(dir / "yellow.png", {64, 48}, 0xff3c3c3c);
    const fs::path out = dir / "out.png";
    const auto outcome = runCommandLine(
        {"merge", dir / "cyan.heic", dir / "magenta.avif", dir / "yellow.png", "-o", out});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto merged = kit::decodeImageFile(out);
    ASSERT_TRUE(merged.ok()) << merged.error().message;
    ASSERT_EQ(merged.value().pixelSize(), (kit::PixelSize{64, 48}));
    const std::uint32_t pixel = merged.value().pixel(30, 20);
    EXPECT_NEAR(static_cast<int>(pixel >> 16 & 0xff), 200, 6);
    EXPECT_NEAR(static_cast<int>(pixel >> 8 & 0xff), 90, 6);
    EXPECT_EQ(pixel & 0xff, 0x3cu);
}

// Camera RAW passes shot through red, green and blue filters, turned as the camera was held: each
// is demosaiced and turned upright, and the cyan pass's camera and date are kept without the
// tags that describe its sensor data.
TEST(MergeInputs, ReadsDngPasses) {
    testsupport::TempDir dir;
    const char* names[] = {"cyan.dng", "magenta.dng", "yellow.dng"};
    for (int pass = 0; pass < 3; ++pass) {
        testsupport::DngLayout layout;
        layout.width = 40;
        layout.height = 30;
        layout.orientation = 6;
        layout.asShotNeutral = {0.6, 1, 0.8};
        layout.dateTimeOriginal = "2024:03:02 11:12:13";
        // Each pass is lit at 0.4 linear in its own channel only (0 red, 1 green, 2 blue), with
        // 0.05 in the others.
        ASSERT_TRUE(testsupport::writeDng(dir / names[pass], layout, [pass](int, int) {
            testsupport::LinearRgb colour{0.05, 0.05, 0.05};
            colour[pass] = 0.4;
            return colour;
        }));
    }
    const fs::path out = dir / "out.png";
    const auto outcome =
        runCommandLine({"merge", dir / names[0], dir / names[1], dir / names[2], "-o", out});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto merged = kit::decodeImageFile(out);
    ASSERT_TRUE(merged.ok()) << merged.error().message;
    // Orientation 6 turns the stored 40x30 sensor image upright to 30 across and 40 down.
    ASSERT_EQ(merged.value().pixelSize(), (kit::PixelSize{30, 40}));
    const std::uint32_t pixel = merged.value().pixel(15, 20);
    // srgbByte gives the sRGB byte for linear 0.4. Each merged channel comes from the pass lit in
    // that channel, so all three should land near it; 6 levels allow for demosaicing.
    const int lit = testsupport::srgbByte(0.4);
    EXPECT_NEAR(static_cast<int>(pixel >> 16 & 0xff), lit, 6);
    EXPECT_NEAR(static_cast<int>(pixel >> 8 & 0xff), lit, 6);
    EXPECT_NEAR(static_cast<int>(pixel & 0xff), lit, 6);

    auto image = Exiv2::ImageFactory::open(out.string());
    ASSERT_TRUE(image.get());
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    // The camera fields written into the cyan DNG are kept, while its orientation becomes 1 like
    // that of the other turned passes.
    EXPECT_EQ(exiv2Text(exif, "Exif.Image.Make"), "Prisel");
    EXPECT_EQ(exiv2Text(exif, "Exif.Image.Model"), "Test Sensor");
    EXPECT_EQ(exiv2Text(exif, "Exif.Image.Orientation"), "1");
    // These tags describe raw sensor data, and none of them applies to the demosaiced result.
    for (const char* sensorTag :
         {"Exif.Image.DNGVersion", "Exif.Image.ColorMatrix1", "Exif.Image.AsShotNeutral",
          "Exif.Image.CFAPattern", "Exif.Image.BlackLevel"})
        EXPECT_EQ(exiv2Text(exif, sensorTag), "(none)") << sensorTag;
}

} // namespace
