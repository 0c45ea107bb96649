// Pictures at 16 bits a sample: the rows of 16-bit PNG and TIFF handed over as stored, 8-bit
// ones widened exactly, and the 16-bit PNG and the TIFF written from rows, read back through
// libpng and libtiff themselves.
#include "kit/image/ImageCodec.h"
#include "tests/support/Files.h"
#include "tests/support/Pixels.h"
#include "tests/support/TempDir.h"
#include "tests/support/TiffFixture.h"
#include "tests/support/WidePngFixture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <png.h>
#include <string>
#include <vector>

namespace {

using kit::PixelSize;

// A 16-bit sample that differs from pixel to pixel and channel to channel, in both of its bytes.
int wideSample(int x, int y, int s) {
    // The mix of multipliers makes neighbouring pixels and channels differ in both bytes. The
    // modulo keeps the result within 0 to 65535: x=1, y=0, s=0 gives 4099.
    return (x * 4099 + y * 7919 + s * 12345 + x * y * 31) % 65536;
}

// The rows a wide decode hands over, as one vector of RGBA samples.
struct WideRows {
    // Starts as an error and is overwritten with whatever the decode returns.
    kit::Result<kit::Orientation> outcome = kit::Error{};
    std::vector<std::uint16_t> samples;
    int rows = 0;
};

// Decodes a file row by row and gathers every row in arrival order. The EXPECT inside checks that
// rows come top to bottom with none skipped or repeated.
WideRows wideRowsOf(const std::filesystem::path& path) {
    WideRows got;
    got.outcome =
        kit::decodeImageFileWideRows(path, [&](int y, std::span<const std::uint16_t> row) {
            EXPECT_EQ(y, got.rows);
            ++got.rows;
            got.samples.insert(got.samples.end(), row.begin(), row.end());
            // Returning true lets the decode continue to the next row.
            return true;
        });
    return got;
}

// The RGBA samples expected of a picture of `channels` samples a pixel (grey spread over red,
// green and blue; straight alpha multiplied in, rounded).
std::array<std::uint32_t, 4> expectedWide(int channels, int x, int y) {
    const auto v = [&](int s) { return static_cast<std::uint32_t>(wideSample(x, y, s)); };
    // One or two channels mean grey, two or four mean alpha, so grey with alpha keeps its alpha in
    // sample 1 and RGBA keeps it in sample 3.
    const bool grey = channels < 3;
    const bool alpha = channels == 2 || channels == 4;
    const std::uint32_t a = alpha ? v(grey ? 1 : 3) : 65535;
    // Grey reads sample 0 for all three colours. Premultiplication rounds to nearest: c=40000,
    // a=32768 gives 20000. With no alpha, a=65535 and the colour comes back exactly as c.
    const auto colour = [&](int s) {
        const std::uint32_t c = v(grey ? 0 : s);
        return static_cast<std::uint32_t>((std::uint64_t{c} * a + 32767) / 65535);
    };
    return {colour(0), colour(1), colour(2), a};
}

} // namespace

// 16-bit files of every layout give their samples exactly as stored, and say so in the header.
TEST(WideRows, SixteenBitPngAndTiffGiveTheirSamplesAsStored) {
    // One stored layout. Only the fields marked for a format are read for it.
    struct Case {
        const char* name;
        bool tiff;
        int channels;
        bool interlaced;           // PNG
        std::uint16_t compression; // TIFF
        int tileSide;              // TIFF
    };
    const Case cases[] = {
        {"PNG RGB", false, 3, false, 0, 0},
        {"PNG RGBA", false, 4, false, 0, 0},
        {"PNG grey", false, 1, false, 0, 0},
        {"PNG grey and alpha", false, 2, false, 0, 0},
        {"PNG RGB interlaced", false, 3, true, 0, 0},
        {"TIFF RGB deflate", true, 3, false, COMPRESSION_ADOBE_DEFLATE, 0},
        {"TIFF RGB LZW tiles", true, 3, false, COMPRESSION_LZW, 16},
        {"TIFF RGBA", true, 4, false, COMPRESSION_NONE, 0},
        {"TIFF grey", true, 1, false, COMPRESSION_LZW, 0},
    };
    // 37 x 23 leaves partial 16-pixel tiles at the edges: 37 = 2*16+5 and 23 = 16+7.
    constexpr int width = 37, height = 23;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const auto path = dir / (c.tiff ? "p.tif" : "p.png");
        if (c.tiff) {
            testsupport::TiffLayout layout{width,         height,     16, c.channels,
                                           c.compression, c.tileSide, 5};
            layout.fullRange = true;
            ASSERT_TRUE(testsupport::writeTiff(path, layout, wideSample));
        } else {
            ASSERT_TRUE(testsupport::writeWidePng(path, width, height, c.channels, c.interlaced,
                                                  wideSample));
        }
        const auto header = kit::readImageHeaderFile(path);
        ASSERT_TRUE(header.ok()) << header.error().message;
        // The header must report the stored depth before any rows are decoded.
        EXPECT_EQ(header.value().bitsPerSample, 16);

        const WideRows got = wideRowsOf(path);
        ASSERT_TRUE(got.outcome.ok()) << got.outcome.error().message;
        // None of these files carries an orientation, so the decode must report up.
        EXPECT_EQ(got.outcome.value(), kit::Orientation::up);
        ASSERT_EQ(got.rows, height);
        // Every pixel comes out as four samples, whatever the channel count stored.
        ASSERT_EQ(got.samples.size(), std::size_t{width} * height * 4);
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto want = expectedWide(c.channels, x, y);
                const std::uint16_t* have =
                    got.samples.data() + (static_cast<std::size_t>(y) * width + x) * 4;
                for (int s = 0; s < 4; ++s)
                    if (have[s] != want[static_cast<std::size_t>(s)] && wrong++ < 3)
                        ADD_FAILURE() << "sample " << s << " of " << x << "," << y << " is "
                                      << have[s] << ", not " << want[static_cast<std::size_t>(s)];
            }
        EXPECT_EQ(wrong, 0);
    }
}

// 8-bit pictures of every format give their pixels widened exactly: each sample v as v * 257,
// the same pixels as their 8-bit decode.
TEST(WideRows, EightBitPicturesAreWidenedExactly) {
    std::vector<std::uint32_t> pixels;
    // Colours vary with the pixel index. Red and green wrap modulo 256, and blue counts down
    // within each run of 256 pixels.
    for (int i = 0; i < 29 * 17; ++i)
        pixels.push_back(testsupport::rgb(static_cast<std::uint32_t>(i * 7 % 256),
                                          static_cast<std::uint32_t>(i * 13 % 256),
                                          static_cast<std::uint32_t>(255 - i % 256)));
    const kit::Image picture = testsupport::makeImage(29, 17, pixels);
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "p.png", kit::encodePng(picture).value());
    // JPEG is lossy, but the wide decode is compared with the 8-bit decode of the same file, so
    // exact agreement is still expected.
    testsupport::writeFile(dir / "p.jpg", kit::encodeJpeg(picture).value());
    // An 8-bit, three-channel, LZW TIFF built from its own sample function.
    testsupport::TiffLayout layout{29, 17, 8, 3, COMPRESSION_LZW};
    ASSERT_TRUE(testsupport::writeTiff(
        dir / "p.tif", layout, [](int x, int y, int s) { return (x * 9 + y * 5 + s * 80) % 256; }));
    for (const char* name : {"p.png", "p.jpg", "p.tif"}) {
        SCOPED_TRACE(name);
        const auto header = kit::readImageHeaderFile(dir / name);
        ASSERT_TRUE(header.ok());
        EXPECT_EQ(header.value().bitsPerSample, 8);
        // The 8-bit decode of the same file serves as the reference for the wide rows.
        const auto narrow = kit::decodeImageFile(dir / name);
        ASSERT_TRUE(narrow.ok());
        const WideRows got = wideRowsOf(dir / name);
        ASSERT_TRUE(got.outcome.ok()) << got.outcome.error().message;
        ASSERT_EQ(got.samples.size(), std::size_t{29} * 17 * 4);
        int wrong = 0;
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 29; ++x) {
                const std::uint32_t p = narrow.value().pixel(x, y);
                const std::uint16_t* have =
                    got.samples.data() + (static_cast<std::size_t>(y) * 29 + x) * 4;
                // Each 8-bit channel widened by 257 repeats its byte: 0xff becomes 65535 and 0x80
                // becomes 32896. Red, green, blue and alpha are taken from bits 16, 8, 0 and 24 of
                // the packed pixel.
                const std::uint32_t want[4] = {(p >> 16 & 0xff) * 257, (p >> 8 & 0xff) * 257,
                                               (p & 0xff) * 257, (p >> 24) * 257};
                for (int s = 0; s < 4; ++s)
                    if (have[s] != want[s] && wrong++ < 3)
                        ADD_FAILURE() << "sample " << s << " of " << x << "," << y;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// A stop asked by the handler, and a file cut short, end the decode with an error naming it.
TEST(WideRows, StopsWhenAskedAndNamesADamagedFile) {
    testsupport::TempDir dir;
    // A 64 x 64, 16-bit, deflate TIFF, so the stop comes well before the last row.
    testsupport::TiffLayout layout{64, 64, 16, 3, COMPRESSION_ADOBE_DEFLATE, 0, 8};
    layout.fullRange = true;
    ASSERT_TRUE(testsupport::writeTiff(dir / "p.tif", layout, wideSample));
    ASSERT_TRUE(testsupport::writeWidePng(dir / "p.png", 64, 64, 3, false, wideSample));
    for (const char* name : {"p.tif", "p.png"}) {
        SCOPED_TRACE(name);
        int rows = 0;
        const auto stopped = kit::decodeImageFileWideRows(
            dir / name, [&](int, std::span<const std::uint16_t>) { return ++rows < 3; });
        ASSERT_FALSE(stopped.ok());
        // A stop asked by the handler gives the message "<path>: stopped".
        EXPECT_EQ(stopped.error().message, (dir / name).string() + ": stopped");
        EXPECT_EQ(rows, 3);

        auto bytes = testsupport::readFile(dir / name);
        // Keeping only the first half of the bytes leaves a file cut short.
        bytes.resize(bytes.size() / 2);
        const auto cut = kit::decodeImageWideRows(
            bytes, "cut.x", [](int, std::span<const std::uint16_t>) { return true; });
        ASSERT_FALSE(cut.ok());
        // The in-memory decode names its input by the label it was given, "cut.x", even though
        // that label has no image extension.
        EXPECT_TRUE(cut.error().message.starts_with("cut.x: ")) << cut.error().message;
    }
}

namespace {

// A picture of 16-bit RGB samples made row by row for the encoders.
kit::WideRowSource wideSource(PixelSize size) {
    // Fills count rows starting at row first, three samples per pixel, advancing out by width*3
    // per row. Returning true tells the encoder to go on.
    return {size, [size](int first, int count, std::uint16_t* out) {
                for (int y = first; y < first + count; ++y)
                    for (int x = 0; x < size.width; ++x)
                        for (int s = 0; s < 3; ++s)
                            *out++ = static_cast<std::uint16_t>(wideSample(x, y, s));
                return true;
            }};
}

// A TIFF read back through libtiff itself: its tags and its samples in native order.
struct ReadTiff {
    // Tags left at zero mean TIFFGetField did not fill them.
    std::uint16_t bits = 0, samples = 0, compression = 0, predictor = 0;
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rows;
};

ReadTiff readBack(const std::filesystem::path& path) {
    ReadTiff read;
    // If libtiff cannot open the file, this reports a failure and returns an empty result, so the
    // checks that follow fail on their own.
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return read;
    }
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &read.bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &read.samples);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &read.compression);
    TIFFGetField(tiff, TIFFTAG_PREDICTOR, &read.predictor);
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &read.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &read.height);
    // TIFFScanlineSize is the byte length of one decoded row. The rows are laid out back to back,
    // so row y starts at y*rowBytes.
    const auto rowBytes = static_cast<std::size_t>(TIFFScanlineSize(tiff));
    read.rows.resize(rowBytes * read.height);
    for (std::uint32_t y = 0; y < read.height; ++y)
        if (TIFFReadScanline(tiff, read.rows.data() + y * rowBytes, y) < 0)
            ADD_FAILURE() << "libtiff cannot read row " << y;
    TIFFClose(tiff);
    return read;
}

} // namespace

// TIFF at either depth and in either compression, of several strips and of an odd width: libtiff
// reads back every sample written, and the kit's decoder does too.
TEST(TiffEncoder, WritesEverySampleAtEitherDepthAndCompression) {
    // 131 is odd, so rows of 16-bit RGB do not end on a multiple of four bytes.
    const PixelSize size{131, 150}; // three strips, the last one short
    for (const auto compression : {kit::TiffCompression::deflate, kit::TiffCompression::lzw}) {
        for (const int bits : {8, 16}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " +
                         (compression == kit::TiffCompression::lzw ? "LZW" : "deflate"));
            kit::TiffOptions options;
            options.compression = compression;
            // Starts as an empty success, then is overwritten by whichever encoder the depth
            // selects.
            kit::Result<std::vector<std::uint8_t>> encoded = std::vector<std::uint8_t>{};
            if (bits == 16) {
                encoded = kit::encodeTiff(wideSource(size), options);
            } else {
                encoded = kit::encodeTiff(
                    kit::RowSource{
                        size,
                        [&](int first, int count, std::uint32_t* out) {
                            for (int y = first; y < first + count; ++y)
                                for (int x = 0; x < size.width; ++x)
                                    *out++ = testsupport::rgb(
                                        static_cast<std::uint32_t>(wideSample(x, y, 0) >> 8),
                                        static_cast<std::uint32_t>(wideSample(x, y, 1) >> 8),
                                        static_cast<std::uint32_t>(wideSample(x, y, 2) >> 8));
                            return true;
                        }},
                    options);
            }
            ASSERT_TRUE(encoded.ok()) << encoded.error().message;
            testsupport::TempDir dir;
            testsupport::writeFile(dir / "out.tif", encoded.value());
            const ReadTiff read = readBack(dir / "out.tif");
            EXPECT_EQ(read.bits, bits);
            EXPECT_EQ(read.samples, 3);
            EXPECT_EQ(read.compression, compression == kit::TiffCompression::lzw
                                            ? COMPRESSION_LZW
                                            : COMPRESSION_ADOBE_DEFLATE);
            // Both depths and both compressions must be written with the horizontal predictor.
            EXPECT_EQ(read.predictor, PREDICTOR_HORIZONTAL);
            ASSERT_EQ(read.width, 131u);
            ASSERT_EQ(read.height, 150u);
            int wrong = 0;
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x)
                    for (int s = 0; s < 3; ++s) {
                        // The index of sample s of pixel (x, y) in three-sample rows. At 16 bits
                        // it is doubled into a byte offset.
                        const std::size_t at = (static_cast<std::size_t>(y) * size.width + x) * 3 +
                                               static_cast<std::size_t>(s);
                        std::uint32_t have = 0;
                        std::uint32_t want = static_cast<std::uint32_t>(wideSample(x, y, s));
                        if (bits == 16) {
                            std::uint16_t v = 0;
                            // memcpy reads the two bytes as they lie in the buffer, without an
                            // aligned uint16_t access.
                            std::memcpy(&v, read.rows.data() + at * 2, 2);
                            have = v;
                        } else {
                            have = read.rows[at];
                            want >>= 8;
                        }
                        if (have != want && wrong++ < 3)
                            ADD_FAILURE() << "sample " << s << " of " << x << "," << y << " is "
                                          << have << ", not " << want;
                    }
            EXPECT_EQ(wrong, 0);
            // The kit's own header reader must report the depth that was written.
            const auto header = kit::readImageHeader(encoded.value(), "out.tif");
            ASSERT_TRUE(header.ok());
            EXPECT_EQ(header.value().bitsPerSample, bits);
        }
    }
}

// A source that stops midway stops the TIFF encoder; an empty picture is refused.
TEST(TiffEncoder, StopsWithItsSourceAndRefusesAnEmptyPicture) {
    int asked = 0;
    const kit::WideRowSource stopping{{40, 400},
                                      [&](int, int, std::uint16_t*) { return ++asked < 5; }};
    const auto stopped = kit::encodeTiff(stopping);
    ASSERT_FALSE(stopped.ok());
    // An encode into memory has no path, so the message is the bare word "stopped".
    EXPECT_EQ(stopped.error().message, "stopped");
    // Exactly five calls show that the encoder asks for nothing more after the refusal.
    EXPECT_EQ(asked, 5);
    // A 0 x 0 picture with an empty row callback must be refused.
    EXPECT_FALSE(kit::encodeTiff(kit::WideRowSource{{0, 0}, {}}).ok());
}

// The 16-bit PNG, read back through libpng itself: 16 bits, RGB, every sample as written.
TEST(PngEncoder, WritesSixteenBitSamplesExactly) {
    const PixelSize size{77, 140}; // more than two strips of the encoder
    std::vector<std::uint8_t> file;
    // The options are left at their defaults, and the encoded bytes go to a sink that appends them
    // to file. Returning true keeps the encoder going.
    const auto written = kit::encodePng(wideSource(size), {}, [&](std::span<const std::uint8_t> b) {
        file.insert(file.end(), b.begin(), b.end());
        return true;
    });
    ASSERT_TRUE(written.ok()) << written.error().message;

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // Only the header is read through libpng's simplified API, so its format flags can be checked.
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size()));
    EXPECT_EQ(image.width, 77u);
    EXPECT_EQ(image.height, 140u);
    // PNG_FORMAT_FLAG_LINEAR is set for 16-bit samples, PNG_FORMAT_FLAG_COLOR for RGB, and no
    // alpha flag is expected.
    EXPECT_NE(image.format & PNG_FORMAT_FLAG_LINEAR, 0u) << "not 16 bits a sample";
    EXPECT_NE(image.format & PNG_FORMAT_FLAG_COLOR, 0u);
    EXPECT_EQ(image.format & PNG_FORMAT_FLAG_ALPHA, 0u);
    // Frees what png_image_begin_read_from_memory allocated, since no finish call follows.
    png_image_free(&image);

    // The simplified reader turns samples linear; the kit's wide decode (checked against libpng's
    // own files above) gives them as stored.
    std::vector<std::uint16_t> samples;
    const auto read =
        kit::decodeImageWideRows(file, "out.png", [&](int, std::span<const std::uint16_t> row) {
            samples.insert(samples.end(), row.begin(), row.end());
            return true;
        });
    ASSERT_TRUE(read.ok()) << read.error().message;
    ASSERT_EQ(samples.size(), std::size_t{77} * 140 * 4);
    int wrong = 0;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            for (int s = 0; s < 4; ++s) {
                const std::uint32_t want =
                    s == 3 ? 65535u : static_cast<std::uint32_t>(wideSample(x, y, s));
                if (samples[(static_cast<std::size_t>(y) * size.width + x) * 4 +
                            static_cast<std::size_t>(s)] != want &&
                    wrong++ < 3)
                    ADD_FAILURE() << "sample " << s << " of " << x << "," << y;
            }
    EXPECT_EQ(wrong, 0);
}
