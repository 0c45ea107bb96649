/*
 * Checks the image codec from the outside. Each test builds PNG or JPEG bytes, either with the
 * libpng, libjpeg and libexif writers in CodecFixtures or with the codec's own encoders. It
 * decodes them with decodeImage or its file variants and compares sizes, orientations, pixels or
 * exact error messages with values worked out here. The helpers in the anonymous namespace supply
 * those values: premultiply and argb build the ARGB words an Image holds, isClose compares lossy
 * output channel by channel, and noiseSamples and quadrantSamples make repeatable sample buffers.
 * Reduced and upright decodes are checked against a whole decode turned with upright(), so the two
 * paths must agree.
 */
#include "kit/image/ImageCodec.h"
#include "tests/kit/image/CodecFixtures.h"
#include "tests/support/ForkedChild.h"
#include "tests/support/Pixels.h"
#include "tests/support/TempDir.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <libexif/exif-data.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace kit;
using namespace codecfixtures;
using testsupport::makeImage;
using testsupport::rgb;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies width times height words from pixels(), in the order the Image stores them, so a whole
// picture can be compared with one EXPECT_EQ and printed on failure.
std::vector<std::uint32_t> allPixels(const Image& image) {
    const auto n = static_cast<std::size_t>(image.pixelSize().area());
    return {image.pixels(), image.pixels() + n};
}

// Rounded c * a / 255, the premultiplication every pixel of an Image carries.
std::uint32_t premultiply(std::uint32_t c, std::uint32_t a) {
    // Adding 127 before dividing rounds to nearest. 100 at alpha 51 gives (5100 + 127) / 255 = 20,
    // and 200 at alpha 128 gives 25727 / 255 = 100, which are the values the PNG cases below
    // expect.
    return (c * a + 127) / 255;
}

// Packs alpha into the top byte with red, green and blue below it. Arguments must be at most 255,
// because nothing masks them and a larger value would spill into the next channel.
std::uint32_t argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return a << 24 | r << 16 | g << 8 | b;
}

// True when alpha matches exactly and each colour channel is within `tolerance`.
::testing::AssertionResult isClose(std::uint32_t actual, std::uint32_t expected, int tolerance) {
    if ((actual >> 24) != (expected >> 24)) {
        return ::testing::AssertionFailure()
               << std::hex << actual << " has another alpha than " << expected;
    }
    // Shifts 0, 8 and 16 select blue, green and red; alpha, at shift 24, was already held to an
    // exact match above.
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = static_cast<int>((actual >> shift) & 0xff),
                  e = static_cast<int>((expected >> shift) & 0xff);
        if (std::abs(a - e) > tolerance) {
            return ::testing::AssertionFailure()
                   << std::hex << actual << " is not within " << std::dec << tolerance << " of "
                   << std::hex << expected;
        }
    }
    return ::testing::AssertionSuccess();
}

// Noise that neither codec can squeeze much, so files have plenty of image data to cut into.
Bytes noiseSamples(int count, unsigned seed) {
    Bytes samples(static_cast<std::size_t>(count));
    for (auto& s : samples) {
        // A linear congruential step. The cast keeps only the low byte of seed >> 16, so bits 16
        // to 23 of the new seed become the sample. The same seed always yields the same buffer, so
        // a failing case can be rerun as it was.
        seed = seed * 1103515245u + 12345u;
        s = static_cast<std::uint8_t>(seed >> 16);
    }
    return samples;
}

// A square picture in four quadrants, each given as the samples of one pixel.
Bytes quadrantSamples(int side, const std::vector<std::vector<std::uint8_t>>& colors) {
    Bytes samples;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const auto& c =
                colors[static_cast<std::size_t>((y < side / 2 ? 0 : 2) + (x < side / 2 ? 0 : 1))];
            samples.insert(samples.end(), c.begin(), c.end());
        }
    }
    return samples;
}

Bytes readExifDateTimeOriginal(const Bytes& jpeg, std::string& dateTime) {
    // Offset 0 always holds the start-of-image marker, so 0 can serve as the not-found value
    // without clashing with a real APP1 segment.
    const std::size_t at = findJpegMarker(jpeg, 0xe1);
    if (at == 0)
        return {};
    // The segment length is big-endian and counts its own two bytes but not the marker. The block
    // therefore runs from at + 4 to at + 2 + length: a length of 100 gives 98 bytes, beginning
    // with the Exif header the caller checks.
    const std::size_t length = static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
    Bytes block(jpeg.begin() + static_cast<std::ptrdiff_t>(at + 4),
                jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    // libexif parses the block from its Exif header; the date tag is looked up in the EXIF sub-IFD
    // rather than in IFD 0.
    ExifData* data = exif_data_new_from_data(block.data(), static_cast<unsigned int>(block.size()));
    if (ExifEntry* entry =
            exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL)) {
        // The ASCII tag ends in a NUL, which size - 1 leaves out. A zero-size entry gives an empty
        // string rather than a wrapped length.
        dateTime.assign(reinterpret_cast<const char*>(entry->data),
                        entry->size > 0 ? entry->size - 1 : 0);
    }
    exif_data_unref(data);
    // The block is returned even when no date was found, so an empty result means the APP1 segment
    // itself is missing.
    return block;
}

// ru_maxrss is the peak resident size of the process, in kilobytes on Linux. Being a peak it never
// falls, so the difference of two readings bounds only new growth.
long peakResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// Only recognised formats are named. A PNG needs its whole signature, since seven bytes are not
// enough, and a JPEG needs FF D8 FF. A GIF head or an empty head gives none.
TEST(ImageCodec, SniffsTheFormatFromTheFirstBytes) {
    struct Case {
        Bytes head;
        std::optional<ImageFormat> format;
    };
    const Case cases[] = {
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0}, ImageFormat::png},
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a}, std::nullopt},
        {{0xff, 0xd8, 0xff, 0xe0}, ImageFormat::jpeg},
        {{0xff, 0xd8}, std::nullopt},
        {{'G', 'I', 'F', '8', '9', 'a'}, std::nullopt},
        {{}, std::nullopt},
    };
    // The head's size is streamed with each failure to tell the cases apart, since the byte
    // vectors themselves are not printed.
    for (const auto& c : cases)
        EXPECT_EQ(sniffImageFormat(c.head), c.format) << c.head.size();
}

// One 2 x 2 file per colour type and depth, each decoded and compared word for word with
// premultiplied ARGB. Fully transparent pixels are expected as 0, with their colour dropped as
// well.
TEST(ImageCodec, DecodesEveryPngColorTypeToPremultipliedArgb) {
    struct Case {
        const char* name;
        PngFixture fixture;
        std::vector<std::uint32_t> expected; // 2 x 2
    };
    // Sets only the common fields; transparent colours and palettes are added to the array
    // afterwards, by index.
    const auto fixture = [](PngColor color, int depth, std::vector<std::uint16_t> samples) {
        PngFixture f;
        f.width = 2;
        f.height = 2;
        f.color = color;
        f.bitDepth = depth;
        f.samples = std::move(samples);
        return f;
    };
    Case cases[] = {
        {"grey",
         fixture(PngColor::gray, 8, {0, 128, 200, 255}),
         {rgb(0, 0, 0), rgb(128, 128, 128), rgb(200, 200, 200), rgb(255, 255, 255)}},
        {"grey 1-bit",
         fixture(PngColor::gray, 1, {0, 1, 1, 0}),
         {rgb(0, 0, 0), rgb(255, 255, 255), rgb(255, 255, 255), rgb(0, 0, 0)}},
        {"grey 16-bit",
         fixture(PngColor::gray, 16, {0x0000, 0x8080, 0x1234, 0xffff}),
         {rgb(0, 0, 0), rgb(128, 128, 128), rgb(18, 18, 18), rgb(255, 255, 255)}},
        {"grey with transparent value",
         fixture(PngColor::gray, 8, {0, 128, 200, 255}),
         {rgb(0, 0, 0), 0, rgb(200, 200, 200), rgb(255, 255, 255)}},
        {"grey and alpha",
         fixture(PngColor::grayAlpha, 8, {200, 128, 255, 255, 10, 0, 255, 1}),
         {argb(128, 100, 100, 100), rgb(255, 255, 255), 0, argb(1, 1, 1, 1)}},
        {"grey and alpha 16-bit",
         fixture(PngColor::grayAlpha, 16,
                 {0xc8c8, 0x8080, 0xffff, 0xffff, 0x0a0a, 0, 0xffff, 0x0101}),
         {argb(128, 100, 100, 100), rgb(255, 255, 255), 0, argb(1, 1, 1, 1)}},
        {"RGB",
         fixture(PngColor::rgb, 8, {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3}),
         {rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(1, 2, 3)}},
        {"RGB 16-bit",
         fixture(PngColor::rgb, 16,
                 {0xffff, 0, 0, 0, 0xffff, 0, 0, 0, 0xffff, 0x0101, 0x0202, 0x0303}),
         {rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(1, 2, 3)}},
        {"RGB with transparent colour",
         fixture(PngColor::rgb, 8, {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3}),
         {rgb(255, 0, 0), 0, rgb(0, 0, 255), rgb(1, 2, 3)}},
        {"RGBA",
         fixture(PngColor::rgba, 8,
                 {255, 0, 0, 255, 255, 255, 255, 128, 100, 50, 0, 51, 9, 9, 9, 0}),
         {rgb(255, 0, 0), argb(128, 128, 128, 128), argb(51, 20, 10, 0), 0}},
        {"RGBA 16-bit",
         fixture(PngColor::rgba, 16,
                 {0xffff, 0, 0, 0xffff, 0xffff, 0xffff, 0xffff, 0x8080, 0x6464, 0x3232, 0, 0x3333,
                  9, 9, 9, 0}),
         {rgb(255, 0, 0), argb(128, 128, 128, 128), argb(51, 20, 10, 0), 0}},
        {"palette with transparency",
         fixture(PngColor::palette, 8, {0, 1, 2, 3}),
         {rgb(255, 0, 0), 0, argb(128, 0, 0, 128), rgb(255, 255, 255)}},
        {"palette 2-bit",
         fixture(PngColor::palette, 2, {3, 2, 1, 0}),
         {rgb(255, 255, 255), rgb(0, 0, 255), rgb(0, 255, 0), rgb(255, 0, 0)}},
    };
    // These indices pick cases by position: 3 is grey with a transparent value, 8 is RGB with a
    // transparent colour, and 11 and 12 are the palettes. Adding or reordering cases means moving
    // them too. Grey 128 and pure green make the second pixel of each file fully transparent.
    cases[3].fixture.transparentColor = {128};
    cases[8].fixture.transparentColor = {0, 255, 0};
    // Both palettes hold red, green, blue and white. The 2-bit case lists indices 3 down to 0, so
    // it reads white, blue, green, red.
    for (const int i : {11, 12})
        cases[i].fixture.paletteRgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    // Only three alpha entries are given. Index 3, white, has none and stays opaque, while index 1
    // becomes transparent and index 2 becomes half-transparent blue, argb(128, 0, 0, 128).
    cases[11].fixture.paletteAlpha = {255, 0, 128};

    for (const auto& c : cases) {
        // No fixture here carries an eXIf chunk, so every decode must report the orientation as
        // up.
        const auto decoded = decodeImage(writePng(c.fixture), "t.png");
        ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error().message;
        EXPECT_EQ(decoded.value().pixelSize(), (PixelSize{2, 2})) << c.name;
        EXPECT_EQ(decoded.value().orientation(), Orientation::up) << c.name;
        EXPECT_EQ(allPixels(decoded.value()), c.expected) << c.name;
    }
}

TEST(ImageCodec, DecodesInterlacedPngLikeTheSameNonInterlacedOne) {
    // 9 x 9 reaches every one of the seven interlace passes.
    PngFixture plain;
    plain.width = 9;
    plain.height = 9;
    plain.color = PngColor::rgba;
    // Four samples per pixel; seed 7 fixes the noise so both files hold the same picture.
    const Bytes noise = noiseSamples(9 * 9 * 4, 7);
    plain.samples.assign(noise.begin(), noise.end());
    PngFixture interlaced = plain;
    interlaced.interlaced = true;

    const auto a = decodeImage(writePng(plain), "plain.png");
    const auto b = decodeImage(writePng(interlaced), "interlaced.png");
    ASSERT_TRUE(a.ok() && b.ok());
    // Comparing the two decodes first, and then the interlaced one against the samples, checks
    // that both paths reach the same and correct pixels.
    EXPECT_EQ(allPixels(a.value()), allPixels(b.value()));
    for (int i = 0; i < 9 * 9; ++i) {
        const std::size_t s = static_cast<std::size_t>(i) * 4;
        const std::uint32_t alpha = noise[s + 3];
        // Zero alpha gives an all-zero word whatever colour the noise held; otherwise each channel
        // is rounded as premultiply does it.
        const std::uint32_t expected =
            alpha == 0 ? 0
                       : argb(alpha, premultiply(noise[s], alpha), premultiply(noise[s + 1], alpha),
                              premultiply(noise[s + 2], alpha));
        ASSERT_EQ(b.value().pixels()[i], expected) << i;
    }
}

TEST(ImageCodec, DecodesEachJpegColorModelToOpaqueArgb) {
    // Quadrants: red, green, 50% grey, white; probed at their centres.
    const std::vector<std::uint32_t> expectedColor = {rgb(255, 0, 0), rgb(0, 255, 0),
                                                      rgb(127, 127, 127), rgb(255, 255, 255)};
    const std::vector<std::vector<std::uint8_t>> rgbQuadrants = {
        {255, 0, 0}, {0, 255, 0}, {127, 127, 127}, {255, 255, 255}};
    // Ink amounts per quadrant. No cyan with full magenta and yellow gives red, and full cyan and
    // yellow give green. Half black gives grey 127 and no ink gives white, so the CMYK cases share
    // the RGB expectations.
    const std::vector<std::vector<std::uint8_t>> inkQuadrants = {
        {0, 255, 255, 0}, {255, 0, 255, 0}, {0, 0, 0, 128}, {0, 0, 0, 0}};
    struct Case {
        const char* name;
        JpegFixture fixture;
        std::vector<std::uint32_t> expected;
    };
    // 16 x 16 at the fixture's default quality of 100 with full chroma, so each 8 x 8 quadrant
    // decodes nearly flat.
    const auto fixture = [](JpegColor color, Bytes samples, bool progressive) {
        JpegFixture f;
        f.width = 16;
        f.height = 16;
        f.color = color;
        f.samples = std::move(samples);
        f.progressive = progressive;
        return f;
    };
    const Case cases[] = {
        {"RGB", fixture(JpegColor::rgb, quadrantSamples(16, rgbQuadrants), false), expectedColor},
        {"progressive RGB", fixture(JpegColor::rgb, quadrantSamples(16, rgbQuadrants), true),
         expectedColor},
        {"grey",
         fixture(JpegColor::gray, quadrantSamples(16, {{0}, {85}, {170}, {255}}), false),
         {rgb(0, 0, 0), rgb(85, 85, 85), rgb(170, 170, 170), rgb(255, 255, 255)}},
        {"CMYK", fixture(JpegColor::cmyk, quadrantSamples(16, inkQuadrants), false), expectedColor},
        {"Adobe inverted CMYK",
         fixture(JpegColor::adobeInvertedCmyk, quadrantSamples(16, inkQuadrants), false),
         expectedColor},
        {"progressive CMYK",
         fixture(JpegColor::adobeInvertedCmyk, quadrantSamples(16, inkQuadrants), true),
         expectedColor},
    };
    for (const auto& c : cases) {
        const auto decoded = decodeImage(writeJpeg(c.fixture), "t.jpg");
        ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error().message;
        const Image& image = decoded.value();
        EXPECT_EQ(image.pixelSize(), (PixelSize{16, 16})) << c.name;
        // Quadrant centres in quadrantSamples order, as (x, y): (4, 4) top-left, (12, 4)
        // top-right, (4, 12) bottom-left, (12, 12) bottom-right.
        const int probes[4][2] = {{4, 4}, {12, 4}, {4, 12}, {12, 12}};
        for (int q = 0; q < 4; ++q) {
            // A tolerance of 3 leaves room for JPEG rounding and colour conversion, while any
            // swapped or wrongly inverted channel still fails.
            EXPECT_TRUE(isClose(image.pixel(probes[q][0], probes[q][1]),
                                c.expected[static_cast<std::size_t>(q)], 3))
                << c.name << ", quadrant " << q;
        }
    }
}

TEST(ImageCodec, ReadsEachExifOrientationAndKeepsThePixelsAsStored) {
    // Tags 1 to 8 each go through a JPEG APP1 segment and through a PNG eXIf chunk placed before
    // and after the image data. The enum is cast straight from the tag, so its values must equal
    // the tags.
    for (int tag = 1; tag <= 8; ++tag) {
        const Bytes exif = exifWithOrientation(tag);
        JpegFixture jpeg;
        jpeg.width = 3;
        jpeg.height = 2;
        jpeg.app1 = exif;
        PngFixture png;
        png.width = 3;
        png.height = 2;
        png.exif.assign(exif.begin() + 6, exif.end()); // a PNG chunk has no "Exif\0\0" marker
        PngFixture pngExifLast = png;
        pngExifLast.exifAfterImage = true;
        // All three files carry the same EXIF body, so a difference between them can only come
        // from where the codec looks for it.
        for (const auto& [name, bytes] :
             {std::pair{"o.jpg", writeJpeg(jpeg)}, std::pair{"o.png", writePng(png)},
              std::pair{"last.png", writePng(pngExifLast)}}) {
            const auto decoded = decodeImage(bytes, name);
            ASSERT_TRUE(decoded.ok()) << name << ": " << decoded.error().message;
            EXPECT_EQ(decoded.value().orientation(), static_cast<Orientation>(tag))
                << name << " tag " << tag;
            // The size stays 3 x 2 even for tags 5 to 8, which swap the axes on display. The
            // decode keeps the pixels as stored and only records the orientation.
            EXPECT_EQ(decoded.value().pixelSize(), (PixelSize{3, 2})) << name << " tag " << tag;
        }
    }
    // Tag 9 lies outside the EXIF range; the decode must still succeed and fall back to up.
    JpegFixture outOfRange;
    outOfRange.app1 = exifWithOrientation(9);
    const auto decoded = decodeImage(writeJpeg(outOfRange), "nine.jpg");
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value().orientation(), Orientation::up);
}

TEST(ImageCodec, ScalesJpegDownToTheSmallestEighthThatCoversTheMinimumSize) {
    JpegFixture f;
    f.width = 800;
    f.height = 600; // of the 800 x 800 quadrant pattern, the file keeps the first 600 rows
    f.quality = 90;
    f.samples = quadrantSamples(800, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}});
    const Bytes jpeg = writeJpeg(f);
    struct Case {
        std::optional<PixelSize> minimum;
        PixelSize expected;
    };
    // Each expected size is an eighth of 800 x 600: 1/8 is 100 x 75, 2/8 is 200 x 150 and 3/8 is
    // 300 x 225. The codec picks the smallest whose shorter side reaches the larger minimum side,
    // so the minimum is met whichever way the picture is turned. For {200, 150}, 2/8 gives 150 <
    // 200, so 3/8 is used. Minimums beyond the file, {600, 600} and {5000, 5000}, give the full
    // size and never more.
    const Case cases[] = {
        {std::nullopt, {800, 600}},          {PixelSize{1, 1}, {100, 75}},
        {PixelSize{100, 75}, {200, 150}}, // 100 x 75 would not cover it turned a quarter
        {PixelSize{75, 100}, {200, 150}},    {PixelSize{150, 10}, {200, 150}},
        {PixelSize{200, 150}, {300, 225}},   {PixelSize{600, 600}, {800, 600}},
        {PixelSize{5000, 5000}, {800, 600}},
    };
    for (const auto& c : cases) {
        DecodeOptions options;
        options.minimumSize = c.minimum;
        // The same file is decoded for every minimum, so only the choice of scale differs between
        // cases.
        const auto decoded = decodeImage(jpeg, "big.jpg", options);
        ASSERT_TRUE(decoded.ok()) << decoded.error().message;
        const Image& image = decoded.value();
        EXPECT_EQ(image.pixelSize(), c.expected);
        // The picture is scaled, not cropped: each quadrant stays where it was.
        const int w = image.pixelSize().width, h = image.pixelSize().height;
        // Row h / 4 lies in the top half, which all 600 rows keep from the 800 x 800 pattern, so
        // red and green must show at the quarter points. A tolerance of 12 covers scaling and
        // quality 90.
        EXPECT_TRUE(isClose(image.pixel(w / 4, h / 4), rgb(255, 0, 0), 12)) << w;
        EXPECT_TRUE(isClose(image.pixel(w * 3 / 4, h / 4), rgb(0, 255, 0), 12)) << w;
    }
}

TEST(ImageCodec, PngRoundTripKeepsEveryPremultipliedPixel) {
    // Every alpha (rows) against every colour value (columns), premultiplied as images store them.
    std::vector<std::uint32_t> pixels;
    // 256 x 256 pixels cover every pair of alpha and colour value. The channels use c, 255 - c and
    // c / 2 so they differ within a pixel.
    for (std::uint32_t a = 0; a < 256; ++a) {
        for (std::uint32_t c = 0; c < 256; ++c) {
            pixels.push_back(
                argb(a, premultiply(c, a), premultiply(255 - c, a), premultiply(c / 2, a)));
        }
    }
    const Image source = makeImage(256, 256, pixels);
    const auto png = encodePng(source);
    ASSERT_TRUE(png.ok()) << png.error().message;
    const auto decoded = decodeImage(png.value(), "round.png");
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    // Exact equality, alpha 0 included: whatever samples the encoder writes must premultiply back
    // on decode to the very same word.
    EXPECT_EQ(decoded.value(), source);

    const Image opaque = makeImage(3, 2,
                                   {rgb(1, 2, 3), rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255),
                                    rgb(9, 99, 199), rgb(255, 255, 255)});
    const auto opaquePng = encodePng(opaque, PngOptions{9});
    ASSERT_TRUE(opaquePng.ok());
    const auto opaqueBack = decodeImage(opaquePng.value(), "opaque.png");
    ASSERT_TRUE(opaqueBack.ok());
    EXPECT_EQ(opaqueBack.value(), opaque);
    // Byte 25 is IHDR's colour type: after 8 signature bytes, 4 of length, 4 of type, then width,
    // height and bit depth. The value 2 means RGB.
    EXPECT_EQ(opaquePng.value()[25], 2) << "an opaque picture is stored as RGB without alpha";
}

TEST(ImageCodec, EncodersWriteThePictureUpright) {
    const Image stored = makeImage(
        3, 2,
        {rgb(10, 0, 0), rgb(20, 0, 0), rgb(30, 0, 0), rgb(40, 0, 0), rgb(50, 0, 0), rgb(60, 0, 0)});
    // Two quarter turns and a mirror. The encoder must apply the orientation, so the file decodes
    // as up and matches upright() of the source pixel for pixel.
    for (const Orientation o : {Orientation::right, Orientation::upMirrored, Orientation::left}) {
        const Image source = stored.withOrientation(o);
        const auto png = encodePng(source);
        ASSERT_TRUE(png.ok());
        const auto decoded = decodeImage(png.value(), "up.png");
        ASSERT_TRUE(decoded.ok());
        EXPECT_EQ(decoded.value().orientation(), Orientation::up);
        EXPECT_EQ(decoded.value(), source.upright().value()) << static_cast<int>(o);
    }
    // JPEG: a red left half and blue right half, stored turned; the file holds it upright.
    std::vector<std::uint32_t> halves;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 32; ++x)
            halves.push_back(x < 16 ? rgb(255, 0, 0) : rgb(0, 0, 255));
    }
    // Stored as 32 x 16 and tagged right, so it is 16 x 32 when upright, which the decoded size
    // checks. The probes at (8, 8) and (8, 24) lie in the upper and lower halves of the upright
    // picture and are compared with upright() rather than with fixed colours.
    const Image turned = makeImage(32, 16, halves, 1.0, Orientation::right);
    const auto jpeg = encodeJpeg(turned);
    ASSERT_TRUE(jpeg.ok());
    const auto decoded = decodeImage(jpeg.value(), "up.jpg");
    ASSERT_TRUE(decoded.ok());
    const Image expected = turned.upright().value();
    EXPECT_EQ(decoded.value().pixelSize(), (PixelSize{16, 32}));
    for (const auto& [x, y] : {std::pair{8, 8}, std::pair{8, 24}}) {
        EXPECT_TRUE(isClose(decoded.value().pixel(x, y), expected.pixel(x, y), 8)) << x << "," << y;
    }
}

TEST(ImageCodec, JpegRoundTripIsCloseAndQualityTradesSizeForDetail) {
    Bytes noise = noiseSamples(64 * 64 * 3, 11);
    std::vector<std::uint32_t> pixels;
    for (std::size_t i = 0; i < noise.size(); i += 3) {
        // Smooth colour with a little noise, like a photograph.
        const std::uint32_t x = static_cast<std::uint32_t>((i / 3) % 64),
                            y = static_cast<std::uint32_t>((i / 3) / 64);
        // Red follows x and green follows y in steps of 4, up to 63 * 4 + 3 = 255, with up to 3 of
        // noise; blue stays within 128 to 131.
        pixels.push_back(
            rgb(x * 4 + noise[i] % 4, y * 4 + noise[i + 1] % 4, 128 + noise[i + 2] % 4));
    }
    const Image source = makeImage(64, 64, pixels);
    const auto fine = encodeJpeg(source, JpegOptions{95, std::nullopt});
    const auto coarse = encodeJpeg(source, JpegOptions{10, std::nullopt});
    ASSERT_TRUE(fine.ok() && coarse.ok());
    // For the same picture, quality 10 must give a smaller file than quality 95.
    EXPECT_LT(coarse.value().size(), fine.value().size());

    const auto decoded = decodeImage(fine.value(), "fine.jpg");
    ASSERT_TRUE(decoded.ok());
    int worst = 0;
    for (int i = 0; i < 64 * 64; ++i) {
        const std::uint32_t a = decoded.value().pixels()[i],
                            b = pixels[static_cast<std::size_t>(i)];
        // Every decoded JPEG pixel must come back opaque.
        ASSERT_EQ(a >> 24, 0xffu);
        for (int shift = 0; shift < 24; shift += 8) {
            worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xff) -
                                             static_cast<int>((b >> shift) & 0xff)));
        }
    }
    // The largest single-channel difference over all pixels at quality 95 must stay within 12.
    EXPECT_LE(worst, 12);
}

TEST(ImageCodec, JpegCarriesTheDateTimeOriginalItIsGiven) {
    const Image source = testsupport::solidImage(8, 8, rgb(1, 2, 3));
    // The second JpegOptions field asks for an EXIF DateTimeOriginal. It is given in the colon
    // form, which the encoder must write into an APP1 segment.
    const auto jpeg = encodeJpeg(source, JpegOptions{80, "2024:05:06 07:08:09"});
    ASSERT_TRUE(jpeg.ok()) << jpeg.error().message;
    std::string dateTime;
    // The helper returns the APP1 body, so its header is checked apart from the date.
    const Bytes block = readExifDateTimeOriginal(jpeg.value(), dateTime);
    ASSERT_FALSE(block.empty()) << "no APP1 segment";
    EXPECT_EQ(0, std::memcmp(block.data(), "Exif\0\0", 6));
    EXPECT_EQ(dateTime, "2024:05:06 07:08:09");
    const auto decoded = decodeImage(jpeg.value(), "dated.jpg");
    ASSERT_TRUE(decoded.ok());
    // The written EXIF must not turn the picture: the decode still reports up.
    EXPECT_EQ(decoded.value().orientation(), Orientation::up);

    const auto plain = encodeJpeg(source);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(findJpegMarker(plain.value(), 0xe1), 0u) << "no EXIF unless asked";

    // The rejected dates use dashes instead of colons, have no time, have a trailing space, or put
    // letters in the right layout. Each must fail with an invalid EXIF date message and produce no
    // file.
    for (const char* bad :
         {"2024-05-06 07:08:09", "2024:05:06", "2024:05:06 07:08:09 ", "abcd:ef:gh ij:kl:mn"}) {
        const auto refused = encodeJpeg(source, JpegOptions{80, bad});
        ASSERT_FALSE(refused.ok()) << bad;
        EXPECT_NE(refused.error().message.find("invalid EXIF date"), std::string::npos)
            << refused.error().message;
    }
}

TEST(ImageCodec, EncodersRefuseAnEmptyImage) {
    // A default-constructed Image has no pixels; both encoders must return an error rather than
    // bytes.
    EXPECT_FALSE(encodePng(Image()).ok());
    EXPECT_FALSE(encodeJpeg(Image()).ok());
}

TEST(ImageCodec, TruncatedFilesGiveAnErrorNamingTheFile) {
    PngFixture png;
    png.width = 64;
    png.height = 64;
    const Bytes noise = noiseSamples(64 * 64 * 3, 3);
    png.samples.assign(noise.begin(), noise.end());
    PngFixture interlacedPng = png;
    interlacedPng.interlaced = true;
    JpegFixture jpeg;
    jpeg.width = 64;
    jpeg.height = 64;
    jpeg.samples = noise;
    jpeg.quality = 90;
    JpegFixture progressive = jpeg;
    progressive.progressive = true;
    JpegFixture cmyk = jpeg;
    cmyk.color = JpegColor::cmyk;
    cmyk.samples = noiseSamples(64 * 64 * 4, 5);

    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    const Case cases[] = {
        {"x.png", writePng(png), "x.png: truncated PNG data"},
        {"i.png", writePng(interlacedPng), "i.png: truncated PNG data"},
        {"photo.jpg", writeJpeg(jpeg), "photo.jpg: truncated JPEG data"},
        {"p.jpg", writeJpeg(progressive), "p.jpg: truncated JPEG data"},
        {"c.jpg", writeJpeg(cmyk), "c.jpg: truncated JPEG data"},
    };
    for (const auto& c : cases) {
        // The whole file must decode first, so each failure below comes from the cut alone.
        ASSERT_TRUE(decodeImage(c.file, c.name).ok()) << c.name;
        // Cuts after 30 bytes, halfway, 20 bytes short and one byte short. Every cut must report
        // truncation with the exact message, never invalid data, even when only the file's last
        // byte is gone.
        for (const std::size_t keep :
             {std::size_t{30}, c.file.size() / 2, c.file.size() - 20, c.file.size() - 1}) {
            const Bytes cut(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(keep));
            const auto decoded = decodeImage(cut, c.name);
            ASSERT_FALSE(decoded.ok()) << c.name << " cut to " << keep;
            // The message must match exactly, with the name that was passed in.
            EXPECT_EQ(decoded.error().message, c.message) << c.name << " cut to " << keep;
        }
    }
}

TEST(ImageCodec, GarbageGivesAnErrorNamingTheFileAndTheReason) {
    PngFixture small;
    Bytes badCrc = writePng(small);
    badCrc[26] ^= 0x01; // IHDR's compression method, now disagreeing with the chunk's CRC
    Bytes badJpeg = writeJpeg(JpegFixture{});
    badJpeg[findJpegMarker(badJpeg, 0xdb) + 3] = 0x02; // a quantisation table that is too short
    // Only the eight-byte signature is left. It sniffs as PNG and then has nothing more to read,
    // so it is truncated rather than invalid.
    Bytes pngHead(writePng(small));
    pngHead.resize(8);
    const Bytes junk = noiseSamples(4000, 1);
    // FF D8 FF passes the JPEG sniff, so the noise after it must be reported as invalid JPEG data,
    // not as an unknown format.
    Bytes jpegHeadAndJunk = {0xff, 0xd8, 0xff};
    jpegHeadAndJunk.insert(jpegHeadAndJunk.end(), junk.begin(), junk.end());
    Bytes pngHeadAndJunk = pngHead;
    pngHeadAndJunk.insert(pngHeadAndJunk.end(), junk.begin(), junk.end());

    struct Case {
        Bytes file;
        const char* prefix;
    };
    const Case cases[] = {
        {{}, "g: empty file"},
        {{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'},
         "g: not a PNG, JPEG, TIFF, WebP, HEIF, AVIF or camera RAW image"},
        {junk, "g: not a PNG, JPEG, TIFF, WebP, HEIF, AVIF or camera RAW image"},
        {jpegHeadAndJunk, "g: invalid JPEG data ("},
        {badJpeg, "g: invalid JPEG data ("},
        {pngHeadAndJunk, "g: invalid PNG data ("},
        {badCrc, "g: invalid PNG data ("},
        {pngHead, "g: truncated PNG data"},
    };
    for (const auto& c : cases) {
        const auto decoded = decodeImage(c.file, "g");
        ASSERT_FALSE(decoded.ok()) << c.prefix;
        // rfind from position 0 is a starts-with test, so the text after each prefix is not
        // pinned.
        EXPECT_EQ(decoded.error().message.rfind(c.prefix, 0), 0u) << decoded.error().message;
    }
}

TEST(ImageCodec, RefusesDeclaredSizesOverThePixelLimitsWithoutAllocating) {
    const auto pngDeclaring = [](std::uint32_t width, std::uint32_t height) {
        Bytes png = writePng(PngFixture{});
        // IHDR's width and height sit at offsets 16 and 20. Changing them breaks the chunk's CRC,
        // which is recomputed from the length field at offset 8, so the file fails on its size and
        // not on its checksum.
        putBigEndian32(png, 16, width);
        putBigEndian32(png, 20, height);
        fixPngChunkCrc(png, 8);
        return png;
    };
    const auto jpegDeclaring = [](std::uint16_t width, std::uint16_t height) {
        Bytes jpeg = writeJpeg(JpegFixture{});
        // In the SOF segment, the height follows the marker, length and precision at +5 and the
        // width sits at +7, both big-endian; a JPEG segment has no CRC to update.
        const std::size_t sof = findJpegMarker(jpeg, 0xc0);
        putBigEndian16(jpeg, sof + 5, height);
        putBigEndian16(jpeg, sof + 7, width);
        return jpeg;
    };
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    // Two kinds of refusal. Some sizes are reported without a megapixel figure. The others exceed
    // the 150 MP default and are reported with a figure: 16384 x 16384 = 268,435,456 pixels shows
    // as 268 MP, and 20000 x 8000 as 160 MP.
    const Case cases[] = {
        {"x.png", pngDeclaring(70000, 10),
         "x.png: image is 70000 x 10 pixels, more than the limit"},
        {"x.png", pngDeclaring(10, 70000),
         "x.png: image is 10 x 70000 pixels, more than the limit"},
        {"x.png", pngDeclaring(70000, 70000),
         "x.png: image is 70000 x 70000 pixels, more than the limit"},
        {"x.png", pngDeclaring(65000, 65000),
         "x.png: image is 65000 x 65000 pixels, more than the limit"},
        {"x.png", pngDeclaring(65500, 4099),
         "x.png: image is 65500 x 4099 pixels, more than the limit"},
        {"x.jpg", jpegDeclaring(65000, 65000),
         "x.jpg: image is 65000 x 65000 pixels, more than the limit"},
        {"x.jpg", jpegDeclaring(65535, 8), "x.jpg: image is 65535 x 8 pixels, more than the limit"},
        {"x.png", pngDeclaring(16384, 16384),
         "x.png: image is 16384 x 16384 pixels (268 MP), more than the limit of 150 MP"},
        {"x.jpg", jpegDeclaring(20000, 8000),
         "x.jpg: image is 20000 x 8000 pixels (160 MP), more than the limit of 150 MP"},
    };
    // Peak memory is read before and after, so a decoder that allocated for any declared size
    // would raise it by far more than 64 MiB.
    const long before = peakResidentKilobytes();
    for (const auto& c : cases) {
        const auto decoded = decodeImage(c.file, c.name);
        ASSERT_FALSE(decoded.ok()) << c.message;
        EXPECT_EQ(decoded.error().message, c.message);
    }
    // Decoding any of these for real would touch gigabytes.
    EXPECT_LT(peakResidentKilobytes() - before, 64 * 1024);

    // The limit is the caller's to set, and the header alone tells it.
    DecodeOptions strict;
    // A caller's limit of 2,000,000 pixels. 2000 x 1500 = 3,000,000 is refused and reported as 3
    // MP against 2 MP.
    strict.pixelLimit = 2'000'000;
    const auto refused = decodeImage(pngDeclaring(2000, 1500), "x.png", strict);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message,
              "x.png: image is 2000 x 1500 pixels (3 MP), more than the limit of 2 MP");
    const testsupport::TempDir dir;
    // The same oversized header, written to disk for the file-based reader.
    const Bytes huge = pngDeclaring(16384, 16384);
    std::ofstream(dir / "huge.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(huge.data()),
               static_cast<std::streamsize>(huge.size()));
    // readImageHeaderFile applies the default limit from the header alone and names the file by
    // its whole path.
    const auto header = readImageHeaderFile(dir / "huge.png");
    ASSERT_FALSE(header.ok());
    EXPECT_EQ(header.error().message,
              (dir / "huge.png").string() +
                  ": image is 16384 x 16384 pixels (268 MP), more than the limit of 150 MP");
}

TEST(ImageCodec, ReducesAsItReadsByAveragingAreas) {
    // Three columns onto two: each reduced pixel is one and a half source pixels, so a white
    // column between black ones gives each a third of its light.
    for (const bool interlaced : {false, true}) {
        PngFixture f;
        f.width = 3;
        // The height stays at the default of 1, giving three RGB pixels: black, white, black. The
        // left output covers one black pixel and half the white one, 255 * 0.5 / 1.5 = 85, and the
        // right output mirrors it.
        f.samples = {0, 0, 0, 255, 255, 255, 0, 0, 0};
        f.interlaced = interlaced;
        DecodeOptions options;
        options.maximumSize = PixelSize{2, 1};
        const auto decoded = decodeImage(writePng(f), "third.png", options);
        ASSERT_TRUE(decoded.ok()) << decoded.error().message;
        EXPECT_EQ(allPixels(decoded.value()),
                  (std::vector<std::uint32_t>{rgb(85, 85, 85), rgb(85, 85, 85)}))
            << "interlaced " << interlaced;
    }

    // Red, green, blue and white quadrants, reduced and (when asked) turned as they are read:
    // each quadrant lands where the whole picture turned upright shows it.
    const Bytes quadrants =
        quadrantSamples(64, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}});
    const auto png = [&](bool interlaced, int orientation) {
        PngFixture f;
        f.width = 64;
        f.height = 48;
        // The first 48 of 64 rows. The top quadrants fill rows 0 to 31 and the bottom ones rows 32
        // to 47, so probes at rows 12 and 36 each stay inside a single quadrant.
        f.samples.assign(quadrants.begin(), quadrants.begin() + 64 * 48 * 3);
        f.interlaced = interlaced;
        // Orientation 1 gets no EXIF at all, which covers the default path. For PNG, the six-byte
        // Exif header is dropped because the chunk holds only the TIFF body.
        if (orientation != 1) {
            const auto exif = exifWithOrientation(orientation);
            f.exif.assign(exif.begin() + 6, exif.end());
        }
        return writePng(f);
    };
    const auto jpeg = [&](int orientation) {
        JpegFixture f;
        f.width = 64;
        f.height = 48;
        f.samples.assign(quadrants.begin(), quadrants.begin() + 64 * 48 * 3);
        if (orientation != 1)
            f.app1 = exifWithOrientation(orientation);
        return writeJpeg(f);
    };
    struct Case {
        const char* name;
        Bytes file;
        std::optional<PixelSize> minimum, maximum;
        bool upright;
        PixelSize expected;
        int tolerance;
    };
    // Expected sizes traced from 64 x 48. A maximum of 8 x 12 is met on each axis without keeping
    // the aspect. A minimum of 10 x 10 takes the shorter side to 10 and the longer to 64 * 10 / 48
    // = 13.3, here 14. Tag 6 kept stored comes out 16 x 12, which is 12 x 16 once turned. A JPEG
    // maximum of 20 x 15 falls between eighths yet is met exactly, while a JPEG minimum alone
    // stops at the eighth 16 x 12.
    const Case cases[] = {
        {"png, at most", png(false, 1), {}, PixelSize{16, 12}, false, {16, 12}, 0},
        {"png, stretched to at most", png(false, 1), {}, PixelSize{8, 12}, false, {8, 12}, 0},
        {"png, at least", png(false, 1), PixelSize{10, 10}, {}, false, {14, 10}, 0},
        {"interlaced png, at most", png(true, 1), {}, PixelSize{16, 12}, false, {16, 12}, 0},
        {"png turned, at most", png(false, 6), {}, PixelSize{12, 16}, true, {12, 16}, 0},
        {"interlaced png turned", png(true, 8), PixelSize{10, 10}, {}, true, {10, 14}, 0},
        {"png turned, kept stored", png(false, 6), {}, PixelSize{12, 16}, false, {16, 12}, 0},
        {"jpeg, at most", jpeg(1), {}, PixelSize{16, 12}, false, {16, 12}, 10},
        {"jpeg, at most between eighths", jpeg(1), {}, PixelSize{20, 15}, false, {20, 15}, 10},
        {"jpeg turned, at most", jpeg(6), {}, PixelSize{12, 16}, true, {12, 16}, 10},
        {"jpeg turned, at least", jpeg(3), PixelSize{10, 10}, {}, true, {16, 12}, 10},
    };
    for (const Case& c : cases) {
        DecodeOptions options;
        options.minimumSize = c.minimum;
        options.maximumSize = c.maximum;
        options.upright = c.upright;
        const auto reduced = decodeImage(c.file, c.name, options);
        ASSERT_TRUE(reduced.ok()) << c.name << ": " << reduced.error().message;
        const Image& image = reduced.value();
        EXPECT_EQ(image.pixelSize(), c.expected) << c.name;
        const auto whole = decodeImage(c.file, c.name);
        ASSERT_TRUE(whole.ok());
        // The reference is a whole decode, turned when the case asks for it. The reduced image
        // must match its orientation and the colour at each quarter point: exactly for PNG, and
        // within 10 for JPEG.
        const Image reference = c.upright ? whole.value().upright().value() : whole.value();
        EXPECT_EQ(image.orientation(), reference.orientation()) << c.name;
        const PixelSize in = reference.pixelSize(), out = image.pixelSize();
        for (const auto& [fx, fy] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}}) {
            // The same fractional positions are taken in both images, so differing sizes still
            // probe the same part of the picture.
            const std::uint32_t expected = reference.pixel(in.width * fx / 4, in.height * fy / 4);
            EXPECT_TRUE(isClose(image.pixel(out.width * fx / 4, out.height * fy / 4), expected,
                                c.tolerance))
                << c.name << " at quarter " << fx << "," << fy;
        }
    }
}

TEST(ImageCodec, TurnsUprightAsItReadsWhenAsked) {
    // Noise, so that any misplaced pixel shows; every orientation, from a JPEG and from PNGs
    // whose eXIf comes before or after the pixels.
    const Bytes noise = noiseSamples(5 * 3 * 3, 11);
    // Every orientation from 1 to 8, each in three containers. 5 x 3 is not square, so any swap of
    // axes also changes the shape.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        JpegFixture jpeg;
        jpeg.width = 5;
        jpeg.height = 3;
        jpeg.samples = noise;
        jpeg.app1 = exifWithOrientation(orientation);
        PngFixture png;
        png.width = 5;
        png.height = 3;
        png.samples.assign(noise.begin(), noise.end());
        const auto exif = exifWithOrientation(orientation);
        png.exif.assign(exif.begin() + 6, exif.end());
        PngFixture late = png;
        late.exifAfterImage = true;
        for (const Bytes& file : {writeJpeg(jpeg), writePng(png), writePng(late)}) {
            DecodeOptions options;
            options.upright = true;
            // Decoded twice: once turned as it is read, and once as stored and turned afterwards.
            const auto turned = decodeImage(file, "t", options);
            const auto stored = decodeImage(file, "t");
            ASSERT_TRUE(turned.ok() && stored.ok());
            // Equality is exact even for JPEG, because both decodes read the same file; turning
            // while reading must give the very pixels that upright() gives afterwards.
            EXPECT_EQ(turned.value(), stored.value().upright().value())
                << "orientation " << orientation;
        }
    }
}

TEST(ImageCodec, AReducedDecodeNeverHoldsTheWholePicture) {
    // 100 megapixels take 400 MB decoded; a child that may map only 160 MB more gets a
    // thumbnail of them, and an error (never an abort) for the whole picture.
    const Bytes plain = writeBlankPng(10000, 10000, false);
    const Bytes interlaced = writeBlankPng(10000, 10000, true);
    const auto outcome = testsupport::runInChild([&]() -> std::string {
        // The limit is set inside a child, so it and any abort stay out of the test process. 160u
        // << 20 is 160 MiB beyond what the child already maps, which is less than the 400 MB that
        // 10^8 pixels at 4 bytes each would need.
        if (!testsupport::limitAddressSpaceToMore(160u << 20))
            _exit(testsupport::skipStatus);
        for (const Bytes* file : {&plain, &interlaced}) {
            DecodeOptions thumbnail;
            thumbnail.minimumSize = PixelSize{256, 256};
            thumbnail.upright = true;
            const auto small = decodeImage(*file, "big.png", thumbnail);
            if (!small.ok())
                return "thumbnail: " + small.error().message;
            // A square source with a 256 x 256 minimum must give exactly 256 x 256.
            if (small.value().pixelSize() != PixelSize{256, 256})
                return "thumbnail of the wrong size";
            const auto whole = decodeImage(*file, "big.png");
            if (whole.ok())
                return "the whole picture fitted in the limit";
            // The whole decode must fail with a plain error naming the size, rather than end the
            // child.
            if (whole.error().message != "big.png: not enough memory for 10000 x 10000 pixels")
                return "whole: " + whole.error().message;
        }
        // An empty string means every check passed; any other text is what the parent reports as
        // the failure.
        return {};
    });
    if (outcome.skipped)
        GTEST_SKIP() << "address-space limits do not hold in this build";
    EXPECT_EQ(outcome.failure, "");
}

TEST(ImageCodec, StopsAProgressiveJpegWithHundredsOfScans) {
    JpegFixture f;
    // A grey 8 x 8 file whose script has hundreds of scans is valid JPEG, yet the decoder must
    // refuse it past 500 scans with exactly this message.
    f.color = JpegColor::gray;
    f.samples = noiseSamples(64, 2);
    f.manyScans = true;
    const auto decoded = decodeImage(writeJpeg(f), "scans.jpg");
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().message,
              "scans.jpg: corrupt JPEG data: more than 500 progressive scans");
}

TEST(ImageCodec, DecodesFilesAndNamesThemInErrors) {
    const testsupport::TempDir dir;
    PngFixture f;
    f.width = 2;
    f.samples = {1, 2, 3, 4, 5, 6};
    {
        // Scoped so the bytes are released once written. The temporary stream closes at the end of
        // the write statement, so the file is complete before it is read.
        const Bytes png = writePng(f);
        std::ofstream(dir / "a.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()),
                   static_cast<std::streamsize>(png.size()));
    }
    // Two RGB pixels (the height defaults to 1) must come back as the same opaque words.
    const auto decoded = decodeImageFile(dir / "a.png");
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(allPixels(decoded.value()), (std::vector<std::uint32_t>{rgb(1, 2, 3), rgb(4, 5, 6)}));

    const auto missing = decodeImageFile(dir / "none.jpg");
    ASSERT_FALSE(missing.ok());
    // The system's error text follows the path; a directory is refused as not a regular file.
    EXPECT_EQ(missing.error().message, (dir / "none.jpg").string() + ": No such file or directory");
    const auto folder = decodeImageFile(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().message, dir.path().string() + ": not a regular file");
}
