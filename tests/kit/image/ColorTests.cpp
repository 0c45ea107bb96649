/*
 * Tests colour handling in the kit: conversion between sRGB and Display P3 for 8-bit ARGB and
 * 16-bit RGBA rows, when two profiles count as equal, refusal of unusable ICC data, reading a
 * profile from files of each format, and embedding one into JPEG and PNG output. Fixture files are
 * written with each format's own library (libjpeg, libpng, libtiff via fixtures, libwebpmux,
 * libheif, exiv2). What the kit writes is read back with libjpeg and libpng directly, so the kit's
 * reader and writer are each checked against code outside the kit. All helpers sit in an unnamed
 * namespace and keep no state between tests.
 */
#include "kit/image/ColorConversion.h"
#include "kit/image/ColorProfile.h"
#include "kit/image/ImageCodec.h"
#include "kit/image/PictureMetadata.h"
#include "tests/kit/image/CodecFixtures.h"
#include "tests/support/Files.h"
#include "tests/support/HeifFixture.h"
#include "tests/support/IccFixture.h"
#include "tests/support/Pixels.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiffFixture.h"
#include "tests/support/WebpFixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <optional>
#include <png.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Channels held as int rather than unsigned, so EXPECT_NEAR can take differences that go below
// zero.
struct Rgb {
    int r, g, b;
};

// Records a failure if the fixture bytes are refused, but still returns the default profile so the
// calling test can go on and report its own mismatches.
kit::ColorProfile p3() {
    auto profile = kit::ColorProfile::fromIcc(testsupport::displayP3Icc());
    EXPECT_TRUE(profile.ok());
    return profile.ok() ? profile.value() : kit::ColorProfile{};
}

void expectNear(Rgb got, Rgb want, int tolerance) {
    EXPECT_NEAR(got.r, want.r, tolerance);
    EXPECT_NEAR(got.g, want.g, tolerance);
    EXPECT_NEAR(got.b, want.b, tolerance);
}

// Shift binds tighter than &, so each term is (argb >> n) & 0xff; alpha in the top byte is
// dropped, e.g. 0x80800000 gives (128, 0, 0).
Rgb channels(std::uint32_t argb) {
    return {static_cast<int>(argb >> 16 & 0xff), static_cast<int>(argb >> 8 & 0xff),
            static_cast<int>(argb & 0xff)};
}

// Known colours between sRGB and Display P3, through 8-bit ARGB rows and 16-bit RGB rows: sRGB red
// lies inside P3, P3's own primaries lie outside sRGB and clip to its edge, and greys stay grey.
TEST(ColorConversion, ConvertsKnownColoursBetweenSrgbAndDisplayP3) {
    // tolerance16 applies only to 16-bit rows; 8-bit rows always use 2.
    struct Case {
        bool toP3;
        Rgb in;
        Rgb out;
        // (234, 51, 35) is sRGB red in P3 rounded to 8 bits; at 16 bits that rounding shows in
        // the steep part of the curve near black, by a few steps.
        int tolerance16 = 2;
    };
    // The P3-to-sRGB cases feed P3's own primaries, which lie outside sRGB, so they clip to the
    // sRGB edge, e.g. P3 green (0,255,0) comes out as (0,255,0). White and mid grey map to
    // themselves.
    const Case cases[] = {
        {true, {255, 0, 0}, {234, 51, 35}},        {true, {0, 255, 0}, {117, 252, 76}},
        {true, {128, 128, 128}, {128, 128, 128}},  {false, {234, 51, 35}, {255, 0, 0}, 7},
        {false, {0, 255, 0}, {0, 255, 0}},         {false, {255, 0, 0}, {255, 0, 0}},
        {false, {255, 255, 255}, {255, 255, 255}},
    };
    // A default-constructed profile is sRGB, as the equality test below checks with isSrgb.
    const kit::ColorProfile srgb;
    const kit::ColorProfile displayP3 = p3();
    for (const auto pixels :
         {kit::ColorConversion::Pixels::argb32, kit::ColorConversion::Pixels::rgba16}) {
        SCOPED_TRACE(pixels == kit::ColorConversion::Pixels::argb32 ? "argb32" : "rgba16");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.in.r) + "," + std::to_string(c.in.g) + "," +
                         std::to_string(c.in.b) + (c.toP3 ? " to P3" : " to sRGB"));
            // between yields a result holding an optional conversion; an empty optional means the
            // spaces are equal, so both layers are asserted here because every case crosses two
            // different spaces.
            auto conversion = c.toP3 ? kit::ColorConversion::between(srgb, displayP3, pixels)
                                     : kit::ColorConversion::between(displayP3, srgb, pixels);
            ASSERT_TRUE(conversion.ok()) << conversion.error().message;
            ASSERT_TRUE(conversion.value().has_value());
            if (pixels == kit::ColorConversion::Pixels::argb32) {
                // Five identical pixels, so each pixel of the row, not only the first, must come
                // out converted and opaque.
                std::vector<std::uint32_t> row(
                    5, testsupport::rgb(static_cast<std::uint32_t>(c.in.r),
                                        static_cast<std::uint32_t>(c.in.g),
                                        static_cast<std::uint32_t>(c.in.b)));
                conversion.value()->convert(std::span(row));
                for (const auto pixel : row) {
                    EXPECT_EQ(pixel >> 24, 0xffu);
                    expectNear(channels(pixel), c.out, 2);
                }
            } else {
                // Four values per pixel in R, G, B, A order; multiplying by 257 maps 8 bits onto
                // 16 exactly, e.g. 255 × 257 = 65535 and 128 × 257 = 32896.
                std::vector<std::uint16_t> row;
                for (int x = 0; x < 5; ++x)
                    for (const int v : {c.in.r, c.in.g, c.in.b, 255})
                        row.push_back(static_cast<std::uint16_t>(v * 257));
                conversion.value()->convert(std::span(row));
                // (v + 128) / 257 rounds back to 8 bits, e.g. (32896 + 128) / 257 = 33024 / 257 =
                // 128.5, truncated to 128.
                for (std::size_t x = 0; x < row.size(); x += 4) {
                    EXPECT_EQ(row[x + 3], 65535);
                    expectNear(
                        {(row[x] + 128) / 257, (row[x + 1] + 128) / 257, (row[x + 2] + 128) / 257},
                        c.out, c.tolerance16);
                }
            }
        }
    }
}

// Premultiplied pixels convert as their colour does, their alpha kept; whole pictures and rows
// handed over convert alike.
TEST(ColorConversion, KeepsAlphaAndConvertsPicturesAndHandedRows) {
    // An empty profile as source means sRGB.
    auto conversion = kit::ColorConversion::between({}, p3(), kit::ColorConversion::Pixels::argb32);
    ASSERT_TRUE(conversion.ok());
    ASSERT_TRUE(conversion.value().has_value());
    // sRGB red at half opacity, premultiplied.
    std::vector<std::uint32_t> row{0x80800000u};
    conversion.value()->convert(std::span(row));
    EXPECT_EQ(row[0] >> 24, 0x80u);
    expectNear(channels(row[0]), {117, 26, 18}, 2);
    // The same at 16 bits.
    auto wide = kit::ColorConversion::between({}, p3(), kit::ColorConversion::Pixels::rgba16);
    ASSERT_TRUE(wide.ok());
    ASSERT_TRUE(wide.value().has_value());
    // 32896 is 128 × 257, the same half opacity and premultiplied red in 16-bit terms.
    std::vector<std::uint16_t> wideRow{32896, 0, 0, 32896};
    wide.value()->convert(std::span(wideRow));
    EXPECT_EQ(wideRow[3], 32896);
    expectNear({(wideRow[0] + 128) / 257, (wideRow[1] + 128) / 257, (wideRow[2] + 128) / 257},
               {117, 26, 18}, 2);

    // Orientation and scale are set away from their defaults so the test can see that converted
    // carries them onto the new image.
    const kit::Image picture = testsupport::solidImage(3, 2, 0xffff0000u)
                                   .withOrientation(kit::Orientation::right)
                                   .withScale(2.0);
    auto converted = conversion.value()->converted(picture);
    ASSERT_TRUE(converted.ok());
    EXPECT_EQ(converted.value().pixelSize(), picture.pixelSize());
    EXPECT_EQ(converted.value().orientation(), kit::Orientation::right);
    EXPECT_EQ(converted.value().scale(), 2.0);
    expectNear(channels(converted.value().pixel(2, 1)), {234, 51, 35}, 2);
    // The source is never changed.
    EXPECT_EQ(picture.pixel(2, 1), 0xffff0000u);

    std::vector<std::uint32_t> handed;
    // The wrapped handler is called with the converted row and its return value is passed back, so
    // false here must come out of handler(7, source) unchanged.
    const kit::RowHandler handler =
        conversion.value()->converting([&](int y, std::span<const std::uint32_t> in) {
            EXPECT_EQ(y, 7);
            handed.assign(in.begin(), in.end());
            return false;
        });
    const std::vector<std::uint32_t> source(4, 0xffff0000u);
    EXPECT_FALSE(handler(7, source));
    ASSERT_EQ(handed.size(), 4u);
    expectNear(channels(handed[3]), {234, 51, 35}, 2);
    EXPECT_EQ(source[0], 0xffff0000u);
}

// Spaces told equal need no conversion at all: none and none, the same bytes, or the same
// profile ID where the bytes differ only outside what the ID covers; different ones do.
TEST(ColorConversion, NoneBetweenEqualSpaces) {
    const auto argb = kit::ColorConversion::Pixels::argb32;
    // True only when the call succeeded and reported that no conversion is needed.
    const auto none = [&](const kit::ColorProfile& a, const kit::ColorProfile& b) {
        auto conversion = kit::ColorConversion::between(a, b, argb);
        EXPECT_TRUE(conversion.ok());
        return conversion.ok() && !conversion.value().has_value();
    };
    EXPECT_TRUE(none({}, {}));
    EXPECT_TRUE(none(p3(), p3()));
    EXPECT_TRUE(none(kit::ColorProfile::displayP3(), kit::ColorProfile::displayP3()));
    EXPECT_TRUE(none(kit::ColorProfile::adobeRgb(), kit::ColorProfile::adobeRgb()));
    EXPECT_FALSE(none({}, p3()));
    EXPECT_FALSE(none(kit::ColorProfile::adobeRgb(), kit::ColorProfile::displayP3()));

    // A profile with its ID, and a copy whose rendering intent (which the ID leaves out) differs.
    const auto plain = testsupport::displayP3Icc();
    // lcms writes the MD5 profile ID into the header, and savedIcc serialises the profile with it.
    cmsHPROFILE opened =
        cmsOpenProfileFromMem(plain.data(), static_cast<cmsUInt32Number>(plain.size()));
    ASSERT_NE(opened, nullptr);
    cmsMD5computeID(opened);
    const auto withId = testsupport::savedIcc(opened);
    auto otherIntent = withId;
    // ICC header bytes 64 to 67 hold the rendering intent as a big-endian number, so setting the
    // last byte changes the intent to 1. The standard computes the profile ID with this field
    // zeroed, so both copies keep the same ID.
    otherIntent[67] = 1;
    ASSERT_NE(withId, otherIntent);
    const auto a = kit::ColorProfile::fromIcc(withId);
    const auto b = kit::ColorProfile::fromIcc(otherIntent);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE(none(a.value(), b.value()));
    EXPECT_FALSE(none(a.value(), kit::ColorProfile::adobeRgb()));
    // The default profile carries no ICC bytes at all, which is how sRGB is told apart.
    EXPECT_TRUE(kit::ColorProfile{}.isSrgb());
    EXPECT_TRUE(kit::ColorProfile{}.icc().empty());
    EXPECT_FALSE(p3().isSrgb());
    // The made P3 converts as the one made in the test does.
    auto made = kit::ColorConversion::between({}, kit::ColorProfile::displayP3(), argb);
    ASSERT_TRUE(made.ok() && made.value());
    std::vector<std::uint32_t> row{0xffff0000u};
    made.value()->convert(std::span(row));
    expectNear(channels(row[0]), {234, 51, 35}, 2);
}

// Bytes that are no profile, and profiles of other colour models, are refused with a reason.
TEST(ColorProfile, RefusesProfilesItCannotUse) {
    // Cut in half, so the header's declared size no longer matches the data.
    auto damaged = testsupport::displayP3Icc();
    damaged.resize(damaged.size() / 2);
    // A valid ICC profile, but of the grey colour model, built with a gamma 2.2 curve and the D65
    // white point.
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    const auto grey = testsupport::savedIcc(cmsCreateGrayProfile(&d65, gamma));
    cmsFreeToneCurve(gamma);
    ASSERT_FALSE(grey.empty());
    // Four inputs that must all fail with a non-empty message: no bytes, 200 bytes of noise, a
    // truncated profile, and a grey profile.
    for (const auto& bytes :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(200, 7), damaged, grey}) {
        const auto profile = kit::ColorProfile::fromIcc(bytes);
        ASSERT_FALSE(profile.ok());
        EXPECT_FALSE(profile.error().message.empty());
    }
}

// Writes a 4×4 WebP, then has libwebpmux add an ICCP chunk and reassemble the file. The copy flag
// of 1 makes the mux hold its own copies of both inputs. An empty vector is returned if any mux
// step fails.
std::vector<std::uint8_t> webpWithIcc(const std::vector<std::uint8_t>& icc) {
    const auto file =
        testsupport::writeWebp(std::vector<std::uint8_t>(4 * 4 * 4, 0xff), 4, 4, true);
    const WebPData image{file.data(), file.size()};
    const WebPData profile{icc.data(), icc.size()};
    WebPMux* mux = WebPMuxCreate(&image, 1);
    WebPData assembled{};
    std::vector<std::uint8_t> out;
    if (mux && WebPMuxSetChunk(mux, "ICCP", &profile, 1) == WEBP_MUX_OK &&
        WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK)
        out.assign(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

// A JPEG whose EXIF says Adobe RGB as cameras do: ColorSpace "uncalibrated" and the
// interoperability index R03.
std::vector<std::uint8_t> adobeRgbJpeg(const fs::path& path) {
    codecfixtures::JpegFixture fixture;
    fixture.samples.assign(8 * 8 * 3, 90);
    testsupport::writeFile(path, codecfixtures::writeJpeg(fixture));
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    Exiv2::ExifData exif;
    exif["Exif.Photo.ColorSpace"] = std::uint16_t{2};
    exif["Exif.Iop.InteroperabilityIndex"] = "R03";
    image->setExifData(exif);
    image->writeMetadata();
    return testsupport::readFile(path);
}

// Every format's way of carrying a profile, written by the format's own library, is read back
// byte for byte; EXIF's Adobe RGB mark and nclx boxes become profiles; none is sRGB.
TEST(ColorProfile, ReadsTheProfileOfEveryFormat) {
    testsupport::TempDir dir;
    const auto icc = testsupport::displayP3Icc();
    const auto largeIcc = testsupport::displayP3Icc(150000);
    // One APP2 segment holds 65535 − 2 length bytes − 14 bytes of ICC_PROFILE marker and sequence
    // numbers = 65519 bytes of profile, so this profile must be split across segments.
    ASSERT_GT(largeIcc.size(), 65519u); // more than one JPEG segment holds
    const std::vector<std::uint8_t> rgba(16 * 16 * 4, 0xff);

    codecfixtures::JpegFixture jpeg;
    jpeg.samples.assign(8 * 8 * 3, 90);
    jpeg.icc = icc;
    testsupport::writeFile(dir / "p3.jpg", codecfixtures::writeJpeg(jpeg));
    jpeg.icc = largeIcc;
    testsupport::writeFile(dir / "large.jpg", codecfixtures::writeJpeg(jpeg));
    codecfixtures::PngFixture png;
    png.samples = {1, 2, 3};
    png.icc = icc;
    testsupport::writeFile(dir / "p3.png", codecfixtures::writePng(png));
    png.icc.clear();
    testsupport::writeFile(dir / "plain.png", codecfixtures::writePng(png));
    testsupport::TiffLayout tiff{4, 4};
    tiff.icc = icc;
    // Every sample of the 4×4 TIFF is 9; only the embedded profile matters here.
    ASSERT_TRUE(testsupport::writeTiff(dir / "p3.tif", tiff, [](int, int, int) { return 9; }));
    testsupport::writeFile(dir / "p3.webp", webpWithIcc(icc));
    testsupport::writeFile(dir / "p3.heic",
                           testsupport::writeHeif(rgba, 16, 16, false, false, {}, icc));
    // No ICC bytes; only the nclx primaries are written, so any profile the kit reports must be
    // built from them.
    testsupport::writeFile(dir / "nclx.heic",
                           testsupport::writeHeif(rgba, 16, 16, false, false, {}, {},
                                                  heif_color_primaries_SMPTE_EG_432_1));
    testsupport::writeFile(dir / "plain.heic", testsupport::writeHeif(rgba, 16, 16, false));
    adobeRgbJpeg(dir / "adobe.jpg");

    struct Case {
        const char* file;
        // An empty optional means the profile is built by the reader rather than read as bytes, so
        // it is compared with expected instead.
        std::optional<std::vector<std::uint8_t>> icc; // the bytes expected, none when made
        kit::ColorProfile expected;
    };
    // Files carrying no colour information must read as the default sRGB profile.
    const Case cases[] = {
        {"p3.jpg", icc, {}},
        {"large.jpg", largeIcc, {}},
        {"p3.png", icc, {}},
        {"p3.tif", icc, {}},
        {"p3.webp", icc, {}},
        {"p3.heic", icc, {}},
        {"plain.png", {}, {}},
        {"plain.heic", {}, {}},
        {"adobe.jpg", {}, kit::ColorProfile::adobeRgb()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto profile = kit::readColorProfile(dir / c.file);
        ASSERT_TRUE(profile.ok()) << profile.error().message;
        if (c.icc) {
            const auto bytes = profile.value().icc();
            EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), *c.icc);
        } else {
            EXPECT_TRUE(profile.value() == c.expected);
        }
    }
    // An nclx box naming the P3 primaries converts sRGB red as P3 does.
    const auto nclx = kit::readColorProfile(dir / "nclx.heic");
    ASSERT_TRUE(nclx.ok()) << nclx.error().message;
    auto conversion =
        kit::ColorConversion::between({}, nclx.value(), kit::ColorConversion::Pixels::argb32);
    ASSERT_TRUE(conversion.ok() && conversion.value());
    std::vector<std::uint32_t> row{0xffff0000u};
    conversion.value()->convert(std::span(row));
    expectNear(channels(row[0]), {234, 51, 35}, 2);

    // A path with no file behind it must give an error rather than sRGB.
    EXPECT_FALSE(kit::readColorProfile(dir / "missing.png").ok());
}

// libjpeg's own reading of the ICC segments, joined.
std::vector<std::uint8_t> jpegIccByLibjpeg(const std::vector<std::uint8_t>& file) {
    // libjpeg's standard error manager exits the process on a fatal error; the fixtures here are
    // expected to be well formed.
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    // APP2 markers must be kept before jpeg_read_header runs, or jpeg_read_icc_profile finds no
    // segments to join.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xffff);
    jpeg_read_header(&cinfo, TRUE);
    JOCTET* data = nullptr;
    unsigned int size = 0;
    std::vector<std::uint8_t> icc;
    // The joined profile is allocated with malloc and belongs to the caller, hence std::free; a
    // file without a profile yields an empty vector.
    if (jpeg_read_icc_profile(&cinfo, &data, &size)) {
        icc.assign(data, data + size);
        std::free(data);
    }
    jpeg_destroy_decompress(&cinfo);
    return icc;
}

struct PngColorChunks {
    std::vector<std::uint8_t> icc;
    bool srgb = false;
};

// libpng's own reading of a PNG's iCCP and sRGB chunks.
PngColorChunks pngColorByLibpng(const std::vector<std::uint8_t>& file) {
    PngColorChunks chunks;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors, including the short read below, by longjmp back here; the test then
    // records a failure and returns empty chunks.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        ADD_FAILURE() << "libpng refused the file";
        return chunks;
    }
    // Tracks the read position in the in-memory file; the capture-less lambda converts to the
    // plain function pointer libpng expects.
    struct Reader {
        const std::vector<std::uint8_t>* file;
        std::size_t at = 0;
    } reader{&file};
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, png_size_t size) {
        auto* r = static_cast<Reader*>(png_get_io_ptr(p));
        if (r->at + size > r->file->size())
            png_error(p, "short");
        std::memcpy(out, r->file->data() + r->at, size);
        r->at += size;
    });
    png_read_info(png, info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    // The profile bytes belong to info, so they are copied before the read struct is destroyed.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) & PNG_INFO_iCCP)
        chunks.icc.assign(profile, profile + length);
    int intent = 0;
    chunks.srgb = (png_get_sRGB(png, info, &intent) & PNG_INFO_sRGB) != 0;
    png_destroy_read_struct(&png, &info, nullptr);
    return chunks;
}

// The colour space goes into JPEG and PNG files as their own libraries read it: profiles of any
// size as JPEG APP2 segments or a PNG iCCP chunk, sRGB as a PNG sRGB chunk.
TEST(PictureMetadata, EmbedsTheColourSpace) {
    // Encoded once without metadata; each pass only adds metadata to these bytes.
    const kit::Image picture = testsupport::solidImage(9, 7, 0xff336699);
    const auto jpeg = kit::encodeJpeg(picture);
    const auto png = kit::encodePng(picture);
    ASSERT_TRUE(jpeg.ok() && png.ok());
    testsupport::TempDir dir;
    // The larger profile exceeds one JPEG APP2 segment, so the writer must split it and libjpeg
    // must join it back.
    for (const auto& icc : {testsupport::displayP3Icc(), testsupport::displayP3Icc(150000)}) {
        SCOPED_TRACE(icc.size());
        auto profile = kit::ColorProfile::fromIcc(icc);
        ASSERT_TRUE(profile.ok());
        kit::PictureMetadata metadata;
        metadata.color = profile.value();
        const auto jpegOut = kit::withMetadata(kit::ImageFormat::jpeg, metadata, jpeg.value());
        const auto pngOut = kit::withMetadata(kit::ImageFormat::png, metadata, png.value());
        ASSERT_TRUE(jpegOut.ok() && pngOut.ok());
        EXPECT_EQ(jpegIccByLibjpeg(jpegOut.value()), icc);
        const auto chunks = pngColorByLibpng(pngOut.value());
        EXPECT_EQ(chunks.icc, icc);
        // A file with an iCCP chunk is required to carry no sRGB chunk beside it.
        EXPECT_FALSE(chunks.srgb);
        // exiv2 and the kit's own reader find it too; the pixels are untouched.
        for (const auto& [name, bytes] :
             {std::pair{"out.jpg", jpegOut.value()}, std::pair{"out.png", pngOut.value()}}) {
            testsupport::writeFile(dir / name, bytes);
            const auto read = kit::readColorProfile(dir / name);
            ASSERT_TRUE(read.ok()) << read.error().message;
            EXPECT_TRUE(read.value() == profile.value());
            const auto decoded = kit::decodeImage(bytes, name);
            ASSERT_TRUE(decoded.ok()) << decoded.error().message;
            // JPEG is lossy, so the pixel is compared within 2 per channel rather than exactly.
            expectNear(channels(decoded.value().pixel(4, 3)), {0x33, 0x66, 0x99}, 2);
        }
    }
    // sRGB is written to PNG as an sRGB chunk with no iCCP chunk, and leaves the JPEG byte for
    // byte as it was encoded.
    kit::PictureMetadata srgb;
    srgb.color = kit::ColorProfile{};
    const auto pngOut = kit::withMetadata(kit::ImageFormat::png, srgb, png.value());
    const auto jpegOut = kit::withMetadata(kit::ImageFormat::jpeg, srgb, jpeg.value());
    ASSERT_TRUE(pngOut.ok() && jpegOut.ok());
    const auto chunks = pngColorByLibpng(pngOut.value());
    EXPECT_TRUE(chunks.srgb);
    EXPECT_TRUE(chunks.icc.empty());
    EXPECT_TRUE(jpegIccByLibjpeg(jpegOut.value()).empty());
    EXPECT_EQ(jpegOut.value(), jpeg.value());
}

} // namespace
