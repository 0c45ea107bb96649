// `prisel merge` on passes of 16 bits a sample: the depth kept into PNG and TIFF, each channel
// exactly as its pass has it, read back through libtiff and exiv2; 8 bits into JPEG and from
// 8-bit passes; the plain way's 8 bits said on stderr; a damaged pass named with nothing
// written.
#include "kit/image/ImageCodec.h"
#include "tests/app/RunCommandLine.h"
#include "tests/support/Files.h"
#include "tests/support/Pixels.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiffFixture.h"

#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using apptest::runCommandLine;

constexpr int width = 90, height = 70;

// A 16-bit sample that differs from pass to pass, pixel to pixel and channel to channel; the
// cyan pass's red at (3, 2) is 0x1234.
int deepSample(int pass, int x, int y, int s) {
    if (pass == 0 && x == 3 && y == 2 && s == 0)
        return 0x1234;
    return (x * 4099 + y * 7919 + s * 12345 + pass * 20011) % 65536;
}

void writeDeepPass(const fs::path& path, int pass, int w = width, int h = height) {
    testsupport::TiffLayout layout{w, h, 16, 3, COMPRESSION_ADOBE_DEFLATE, 0, 16};
    layout.fullRange = true;
    ASSERT_TRUE(testsupport::writeTiff(
        path, layout, [pass](int x, int y, int s) { return deepSample(pass, x, y, s); }));
}

// An 8-bit PNG pass of the same size.
std::vector<std::uint32_t> writeNarrowPass(const fs::path& path) {
    std::vector<std::uint32_t> pixels;
    for (int i = 0; i < width * height; ++i)
        pixels.push_back(testsupport::rgb(static_cast<std::uint32_t>(i % 256),
                                          static_cast<std::uint32_t>(i * 3 % 256),
                                          static_cast<std::uint32_t>(i * 11 % 256)));
    testsupport::writeFile(path,
                           kit::encodePng(testsupport::makeImage(width, height, pixels)).value());
    return pixels;
}

struct TiffTags {
    std::uint16_t bits = 0, compression = 0;
    std::string make;
};

TiffTags tiffTags(const fs::path& path) {
    TiffTags tags;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return tags;
    }
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &tags.bits);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &tags.compression);
    char* make = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_MAKE, &make) && make)
        tags.make = make;
    TIFFClose(tiff);
    return tags;
}

std::vector<std::uint16_t> wideSamples(const fs::path& path) {
    std::vector<std::uint16_t> samples;
    const auto read =
        kit::decodeImageFileWideRows(path, [&](int, std::span<const std::uint16_t> row) {
            samples.insert(samples.end(), row.begin(), row.end());
            return true;
        });
    EXPECT_TRUE(read.ok()) << read.error().message;
    return samples;
}

class DeepMerge : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(writeDeepPass(dir / "cyan.tif", 0));
        ASSERT_NO_FATAL_FAILURE(writeDeepPass(dir / "magenta.tif", 1));
        ASSERT_NO_FATAL_FAILURE(writeDeepPass(dir / "yellow.tif", 2));
        narrow = writeNarrowPass(dir / "yellow.png");
    }
    testsupport::TempDir dir;
    std::vector<std::uint32_t> narrow;
};

} // namespace

// 16-bit passes make a 16-bit PNG or TIFF (Deflate, or LZW when asked) whose every sample is its
// pass's; an 8-bit pass beside them is widened exactly.
TEST_F(DeepMerge, KeepsSixteenBitsIntoPngAndTiff) {
    struct Case {
        const char* output;
        const char* yellow;
        std::vector<std::string> extra;
        std::uint16_t compression; // TIFF
    };
    const Case cases[] = {
        {"out.png", "yellow.tif", {}, 0},
        {"out.tif", "yellow.tif", {}, COMPRESSION_ADOBE_DEFLATE},
        {"out.tiff", "yellow.tif", {"--compression", "lzw"}, COMPRESSION_LZW},
        {"mixed.tif", "yellow.png", {}, COMPRESSION_ADOBE_DEFLATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const fs::path out = dir / c.output;
        std::vector<std::string> args{
            "merge", dir / "cyan.tif", dir / "magenta.tif", dir / c.yellow, "-o", out};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto outcome = runCommandLine(args);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        const auto header = kit::readImageHeaderFile(out);
        ASSERT_TRUE(header.ok()) << header.error().message;
        EXPECT_EQ(header.value().bitsPerSample, 16);
        EXPECT_EQ(header.value().size, (kit::PixelSize{width, height}));
        if (c.compression != 0) {
            const TiffTags tags = tiffTags(out);
            EXPECT_EQ(tags.bits, 16);
            EXPECT_EQ(tags.compression, c.compression);
        }
        const auto samples = wideSamples(out);
        ASSERT_EQ(samples.size(), std::size_t{width} * height * 4);
        EXPECT_EQ(samples[(2 * width + 3) * 4], 0x1234);
        const bool mixed = std::string(c.yellow) == "yellow.png";
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * width + x;
                const int blue =
                    mixed ? static_cast<int>(narrow[i] & 0xff) * 257 : deepSample(2, x, y, 2);
                if ((samples[i * 4] != deepSample(0, x, y, 0) ||
                     samples[i * 4 + 1] != deepSample(1, x, y, 1) || samples[i * 4 + 2] != blue) &&
                    wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// JPEG holds 8 bits: 16-bit passes are rounded into it. 8-bit passes make an 8-bit TIFF with the
// pixels of the PNG merge.
TEST_F(DeepMerge, JpegAndEightBitPassesStayAtEightBits) {
    // Flat passes, which JPEG keeps to a step: 0x80ff is 128.99 of 255, 0x3f7f 63.25.
    const int flat[3] = {0x80ff, 0x3f7f, 0xc0c0};
    for (int p = 0; p < 3; ++p) {
        testsupport::TiffLayout layout{32, 24, 16, 3, COMPRESSION_LZW};
        layout.fullRange = true;
        ASSERT_TRUE(testsupport::writeTiff(dir / ("flat" + std::to_string(p) + ".tif"), layout,
                                           [&](int, int, int) { return flat[p]; }));
    }
    const auto jpeg =
        runCommandLine({"merge", dir / "flat0.tif", dir / "flat1.tif", dir / "flat2.tif", "-o",
                        dir / "out.jpg", "--quality", "100"});
    ASSERT_EQ(jpeg.status, 0) << jpeg.err;
    const auto merged = kit::decodeImageFile(dir / "out.jpg");
    ASSERT_TRUE(merged.ok());
    EXPECT_EQ(kit::readImageHeaderFile(dir / "out.jpg").value().bitsPerSample, 8);
    const std::uint32_t pixel = merged.value().pixel(16, 12);
    EXPECT_NEAR(static_cast<int>(pixel >> 16 & 0xff), 129, 1);
    EXPECT_NEAR(static_cast<int>(pixel >> 8 & 0xff), 63, 1);
    EXPECT_NEAR(static_cast<int>(pixel & 0xff), 192, 1);

    for (const char* output : {"eight.tif", "eight.png"}) {
        const auto outcome = runCommandLine({"merge", dir / "yellow.png", dir / "yellow.png",
                                             dir / "yellow.png", "-o", dir / output});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
    }
    EXPECT_EQ(tiffTags(dir / "eight.tif").bits, 8);
    const auto tiff = kit::decodeImageFile(dir / "eight.tif");
    const auto png = kit::decodeImageFile(dir / "eight.png");
    ASSERT_TRUE(tiff.ok() && png.ok());
    EXPECT_EQ(tiff.value(), png.value());
    EXPECT_EQ(png.value().pixel(13, 9), narrow[9 * width + 13]);
}

// Passes that must be scaled go the plain way, at 8 bits, and stderr says so.
TEST_F(DeepMerge, ThePlainWaySaysItMergesAtEightBits) {
    ASSERT_NO_FATAL_FAILURE(writeDeepPass(dir / "small.tif", 1, width / 2, height / 2));
    const auto outcome = runCommandLine(
        {"merge", dir / "cyan.tif", dir / "small.tif", dir / "yellow.tif", "-o", dir / "out.tif"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.err.find("merged at 8 bits a sample"), std::string::npos) << outcome.err;
    EXPECT_EQ(tiffTags(dir / "out.tif").bits, 8);
    const auto merged = kit::decodeImageFile(dir / "out.tif");
    ASSERT_TRUE(merged.ok());
    EXPECT_EQ(merged.value().pixelSize(), (kit::PixelSize{width, height}));
    // The cyan pass, of the merged size, has its red rounded to the nearest 8-bit value.
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int want = (deepSample(0, x, y, 0) * 255 + 32767) / 65535;
            if (static_cast<int>(merged.value().pixel(x, y) >> 16 & 0xff) != want && wrong++ < 3)
                ADD_FAILURE() << "red of " << x << "," << y << " is not " << want;
        }
    EXPECT_EQ(wrong, 0);
}

// A 16-bit pass cut short fails the merge with its name, and nothing is written.
TEST_F(DeepMerge, ADamagedPassIsNamedAndNothingIsWritten) {
    auto bytes = testsupport::readFile(dir / "magenta.tif");
    bytes.resize(bytes.size() * 2 / 3);
    testsupport::writeFile(dir / "cut.tif", bytes);
    for (const char* output : {"out.tif", "out.png"}) {
        const auto outcome = runCommandLine(
            {"merge", dir / "cyan.tif", dir / "cut.tif", dir / "yellow.tif", "-o", dir / output});
        EXPECT_EQ(outcome.status, 1) << output;
        EXPECT_NE(outcome.err.find((dir / "cut.tif").string() + ": "), std::string::npos)
            << outcome.err;
        EXPECT_FALSE(fs::exists(dir / output));
    }
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path()))
        ++left;
    EXPECT_EQ(left, 5u) << "a temporary file is left";
    const auto bad =
        runCommandLine({"merge", dir / "cyan.tif", dir / "magenta.tif", dir / "yellow.tif", "-o",
                        dir / "x.tif", "--compression", "jpeg"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--compression needs deflate or lzw"), std::string::npos) << bad.err;
}

// A TIFF OUT keeps the cyan pass's metadata as PNG and JPEG do, among its own tags.
TEST_F(DeepMerge, TiffKeepsTheCyanPassesMetadata) {
    {
        auto image = Exiv2::ImageFactory::open((dir / "cyan.tif").string());
        image->readMetadata();
        image->exifData()["Exif.Image.Make"] = "Hasselblad";
        image->exifData()["Exif.Photo.DateTimeOriginal"] = "2022:01:02 03:04:05";
        image->exifData()["Exif.GPSInfo.GPSLatitudeRef"] = "S";
        Exiv2::XmpData xmp;
        xmp["Xmp.dc.creator"] = "Ines Duarte";
        image->setXmpData(xmp);
        image->writeMetadata();
    }
    for (const bool strip : {false, true}) {
        SCOPED_TRACE(strip ? "--strip" : "kept");
        const fs::path out = dir / (strip ? "stripped.tif" : "out.tif");
        std::vector<std::string> args{
            "merge", dir / "cyan.tif", dir / "magenta.tif", dir / "yellow.tif", "-o", out};
        if (strip)
            args.emplace_back("--strip");
        const auto outcome = runCommandLine(args);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const TiffTags tags = tiffTags(out);
        EXPECT_EQ(tags.bits, 16);
        EXPECT_EQ(tags.make, strip ? "" : "Hasselblad");
        auto image = Exiv2::ImageFactory::open(out.string());
        image->readMetadata();
        const auto& exif = image->exifData();
        const auto text = [&](const char* key) {
            const auto found = exif.findKey(Exiv2::ExifKey(key));
            return found == exif.end() ? std::string("(none)") : found->toString();
        };
        EXPECT_EQ(text("Exif.Photo.DateTimeOriginal"), strip ? "(none)" : "2022:01:02 03:04:05");
        EXPECT_EQ(text("Exif.GPSInfo.GPSLatitudeRef"), strip ? "(none)" : "S");
        EXPECT_EQ(image->xmpData().findKey(Exiv2::XmpKey("Xmp.dc.creator")) !=
                      image->xmpData().end(),
                  !strip);
        // The pixels are those of the merge whatever was rewritten around them.
        const auto samples = wideSamples(out);
        ASSERT_EQ(samples.size(), std::size_t{width} * height * 4);
        EXPECT_EQ(samples[(2 * width + 3) * 4], 0x1234);
        EXPECT_EQ(samples[(69 * width + 89) * 4 + 2], deepSample(2, 89, 69, 2));
    }
}
