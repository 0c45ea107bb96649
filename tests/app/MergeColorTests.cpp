#include "kit/image/ColorProfile.h"
#include "kit/image/ImageCodec.h"
#include "tests/app/RunCommandLine.h"
#include "tests/support/Files.h"
#include "tests/support/IccFixture.h"
#include "tests/support/Pixels.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiffFixture.h"

#include <algorithm>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using apptest::runCommandLine;

struct Rgb {
    int r, g, b;
};

// A pass in one colour: a TIFF carrying `icc` when it is given, else a PNG without a profile.
void writePass(const fs::path& path, kit::PixelSize size, Rgb colour,
               const std::vector<std::uint8_t>& icc = {}) {
    if (path.extension() == ".tif") {
        testsupport::TiffLayout layout{size.width, size.height};
        layout.icc = icc;
        ASSERT_TRUE(testsupport::writeTiff(path, layout, [&](int, int, int s) {
            return s == 0 ? colour.r : s == 1 ? colour.g : colour.b;
        }));
        return;
    }
    const auto bytes = kit::encodePng(testsupport::solidImage(
        size.width, size.height,
        testsupport::rgb(static_cast<std::uint32_t>(colour.r), static_cast<std::uint32_t>(colour.g),
                         static_cast<std::uint32_t>(colour.b))));
    ASSERT_TRUE(bytes.ok());
    testsupport::writeFile(path, bytes.value());
}

// Whether a PNG has a chunk of `type` before its image data.
bool hasPngChunk(const std::vector<std::uint8_t>& png, std::string_view type) {
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                                   std::size_t{png[at + 2]} << 8 | png[at + 3];
        const std::string_view chunk(reinterpret_cast<const char*>(&png[at + 4]), 4);
        if (chunk == type)
            return true;
        if (chunk == "IDAT")
            return false;
        at += 12 + length;
    }
    return false;
}

// Passes in other colour spaces are converted into the cyan pass's before their channels are
// taken, whichever way the merge runs (row by row, or whole when a pass is scaled), and the
// merged file carries the cyan pass's profile, --strip or not. sRGB red is (234, 51, 35) in
// Display P3; (234, 51, 35) in P3 is sRGB red again.
TEST(MergeColor, PassesAreConvertedIntoTheCyanPassesSpace) {
    testsupport::TempDir dir;
    const auto p3 = testsupport::displayP3Icc();
    ASSERT_FALSE(p3.empty());
    const kit::PixelSize size{12, 8};
    writePass(dir / "cyan-p3.tif", size, {10, 20, 30}, p3);
    writePass(dir / "red.png", size, {255, 0, 0});
    writePass(dir / "red-large.png", {24, 16}, {255, 0, 0});
    writePass(dir / "cyan-srgb.png", size, {200, 100, 50});
    writePass(dir / "p3-red.tif", size, {234, 51, 35}, p3);
    writePass(dir / "p3-red-large.tif", {24, 16}, {234, 51, 35}, p3);

    struct Case {
        const char* output;
        std::vector<const char*> passes;
        bool strip;
        Rgb expected;
        int tolerance;
        bool cyanInP3;
    };
    const Case cases[] = {
        {"a.png", {"cyan-p3.tif", "red.png", "red.png"}, false, {10, 51, 35}, 2, true},
        {"b.jpg", {"cyan-p3.tif", "red.png", "red.png"}, false, {10, 51, 35}, 4, true},
        {"c.png", {"cyan-p3.tif", "red.png", "red-large.png"}, false, {10, 51, 35}, 2, true},
        {"d.png", {"cyan-p3.tif", "red.png", "red.png"}, true, {10, 51, 35}, 2, true},
        {"e.png", {"cyan-srgb.png", "p3-red.tif", "p3-red.tif"}, false, {200, 0, 0}, 2, false},
        {"f.png",
         {"cyan-srgb.png", "p3-red.tif", "p3-red-large.tif"},
         false,
         {200, 0, 0},
         2,
         false},
        {"g.jpg", {"cyan-srgb.png", "p3-red.tif", "p3-red.tif"}, false, {200, 0, 0}, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args{"merge"};
        for (const char* pass : c.passes)
            args.push_back(dir / pass);
        args.insert(args.end(), {"-o", dir / c.output});
        if (c.strip)
            args.emplace_back("--strip");
        const auto outcome = runCommandLine(args);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");

        const auto decoded = kit::decodeImageFile(dir / c.output);
        ASSERT_TRUE(decoded.ok()) << decoded.error().message;
        const std::uint32_t pixel = decoded.value().pixel(5, 4);
        EXPECT_NEAR(static_cast<int>(pixel >> 16 & 0xff), c.expected.r, c.tolerance);
        EXPECT_NEAR(static_cast<int>(pixel >> 8 & 0xff), c.expected.g, c.tolerance);
        EXPECT_NEAR(static_cast<int>(pixel & 0xff), c.expected.b, c.tolerance);

        // The profile as exiv2 finds it in the file: the cyan pass's, byte for byte, or none.
        auto image = Exiv2::ImageFactory::open((dir / c.output).string());
        ASSERT_TRUE(image.get());
        image->readMetadata();
        const auto bytes = testsupport::readFile(dir / c.output);
        if (c.cyanInP3) {
            ASSERT_TRUE(image->iccProfileDefined());
            const Exiv2::DataBuf* icc = image->iccProfile();
            EXPECT_EQ(std::vector<std::uint8_t>(icc->pData_, icc->pData_ + icc->size_), p3);
        } else {
            EXPECT_FALSE(image->iccProfileDefined());
            if (fs::path(c.output).extension() == ".png") {
                EXPECT_TRUE(hasPngChunk(bytes, "sRGB"));
            }
        }
        if (c.strip) {
            EXPECT_TRUE(image->exifData().empty());
        }
    }
}

// A cyan pass whose EXIF says Adobe RGB makes an Adobe RGB picture: the other passes are
// converted into it and the file carries an Adobe RGB profile and keeps the EXIF's word for it.
TEST(MergeColor, AnAdobeRgbCyanPassByItsExifMakesAnAdobeRgbPicture) {
    testsupport::TempDir dir;
    const kit::PixelSize size{12, 8};
    writePass(dir / "cyan.png", size, {10, 20, 30});
    {
        auto image = Exiv2::ImageFactory::open((dir / "cyan.png").string());
        image->readMetadata();
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = "Nikon";
        exif["Exif.Photo.ColorSpace"] = std::uint16_t{2};
        exif["Exif.Iop.InteroperabilityIndex"] = "R03";
        image->setExifData(exif);
        image->writeMetadata();
    }
    writePass(dir / "red.png", size, {255, 0, 0});
    writePass(dir / "green.png", size, {0, 255, 0});
    const auto outcome = runCommandLine(
        {"merge", dir / "cyan.png", dir / "red.png", dir / "green.png", "-o", dir / "out.png"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto profile = kit::readColorProfile(dir / "out.png");
    ASSERT_TRUE(profile.ok());
    EXPECT_TRUE(profile.value() == kit::ColorProfile::adobeRgb());
    auto image = Exiv2::ImageFactory::open((dir / "out.png").string());
    image->readMetadata();
    EXPECT_EQ(image->exifData()["Exif.Photo.ColorSpace"].toLong(), 2);
    // sRGB red is about (219, 0, 0) in Adobe RGB, and sRGB green about (144, 255, 60).
    const auto decoded = kit::decodeImageFile(dir / "out.png");
    ASSERT_TRUE(decoded.ok());
    const std::uint32_t pixel = decoded.value().pixel(0, 0);
    EXPECT_EQ(pixel >> 16 & 0xff, 10u);
    EXPECT_LE(pixel >> 8 & 0xff, 2u);
    EXPECT_NEAR(static_cast<int>(pixel & 0xff), 60, 4);
}

// A pass whose profile cannot be used is merged as sRGB, and one line says so.
TEST(MergeColor, APassWithADamagedProfileIsTakenAsSrgbAndSaidSo) {
    testsupport::TempDir dir;
    const kit::PixelSize size{12, 8};
    writePass(dir / "cyan.png", size, {10, 20, 30});
    writePass(dir / "damaged.tif", size, {255, 0, 0}, std::vector<std::uint8_t>(200, 7));
    writePass(dir / "red.png", size, {255, 0, 0});
    const auto outcome = runCommandLine(
        {"merge", dir / "cyan.png", dir / "damaged.tif", dir / "red.png", "-o", dir / "out.png"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.err.find((dir / "damaged.tif").string() + ": "), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("taken as sRGB"), std::string::npos) << outcome.err;
    const auto decoded = kit::decodeImageFile(dir / "out.png");
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value().pixel(0, 0), testsupport::rgb(10, 0, 0));
}

} // namespace
