/*
 * Tests the PNG encoder from the outside. Generated pictures of many sizes, with and without
 * alpha, are encoded at several compression levels. The test splits each file into chunks itself,
 * checks the CRCs, the chunk order, the IDAT size limit and that the IDATs inflate to exactly the
 * filtered row data; it then reads the file back with libpng and with kit's decoder. Further tests
 * check the zlib header's level bits, identical output from concurrent pool threads, and
 * streaming, where a RowSource supplies rows and a sink takes the bytes, including a sink that
 * refuses and rows that stop.
 */
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ImageCodec.h"
#include "tests/kit/image/CodecFixtures.h"
#include "tests/support/Pixels.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <png.h>
#include <span>
#include <string>
#include <vector>
#include <zlib.h>

using namespace kit;
using codecfixtures::readPngWithLibpng;
using testsupport::makeImage;

namespace {

using Bytes = std::vector<std::uint8_t>;

// 256 KiB = 262,144 bytes, the most payload one IDAT may hold.
constexpr std::size_t idatPayloadLimit = 256u << 10;

// Rounds c * a / 255 to the nearest value. For c = 200, a = 128: (25600 + 127) / 255 = 100.
std::uint32_t premultiply(std::uint32_t c, std::uint32_t a) {
    return (c * a + 127) / 255;
}

std::uint32_t argb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return a << 24 | r << 16 | g << 8 | b;
}

// Noise over a smooth ramp, with runs of repeated pixels, so that deflate meets literals and
// matches alike. With `alpha`, alpha varies over the whole range, 0 and 255 included, and the
// colours are premultiplied as an Image stores them.
Image testPicture(int width, int height, bool alpha, std::uint32_t seed = 1) {
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A linear congruential step. Noise takes the upper bits of the new seed.
            seed = seed * 1103515245u + 12345u;
            const std::uint32_t noise = seed >> 16;
            // Columns 11 to 15 of every 16 repeat the previous pixel, so deflate meets runs of
            // five equal pixels.
            if (x % 16 >= 11 && !pixels.empty()) {
                pixels.push_back(pixels.back());
                continue;
            }
            const std::uint32_t r = (static_cast<std::uint32_t>(x) * 3 + (noise & 15)) & 0xff;
            const std::uint32_t g = (static_cast<std::uint32_t>(y) * 5 + (noise >> 4 & 15)) & 0xff;
            const std::uint32_t b = (noise >> 8) & 0xff;
            // Where (x + y) % 7 is 0, alpha is 0; where it is 1, alpha is 255; elsewhere it comes
            // from the noise. Both ends of the range are therefore always present.
            const std::uint32_t a = alpha ? (x + y) % 7 == 0   ? 0
                                            : (x + y) % 7 == 1 ? 255
                                                               : noise >> 7 & 0xff
                                          : 255;
            // With alpha 0, premultiplying turns every colour to 0, as an Image stores fully
            // transparent pixels.
            pixels.push_back(argb(a, premultiply(r, a), premultiply(g, a), premultiply(b, a)));
        }
    }
    return makeImage(width, height, pixels);
}

struct Chunk {
    std::string type;
    Bytes data;
    // Set when the stored CRC equals zlib's CRC-32 over the chunk's type and data.
    bool crcMatches = false;
};

// The chunks after the signature, or none when the file is not a well-formed sequence of
// chunks that ends exactly at its last byte.
std::optional<std::vector<Chunk>> chunksOf(const Bytes& png) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0)
        return std::nullopt;
    // Reads the big-endian 32-bit value PNG uses for lengths and CRCs.
    const auto word = [&](std::size_t at) {
        return static_cast<std::uint32_t>(png[at]) << 24 |
               static_cast<std::uint32_t>(png[at + 1]) << 16 |
               static_cast<std::uint32_t>(png[at + 2]) << 8 | png[at + 3];
    };
    std::vector<Chunk> chunks;
    std::size_t at = 8;
    while (at < png.size()) {
        // Each chunk takes 12 + length bytes: 4 for the length, 4 for the type, the data, then 4
        // for the CRC. The tests subtract from the remaining size instead of adding to `at`, so a
        // huge length cannot wrap around.
        if (png.size() - at < 12)
            return std::nullopt;
        const std::size_t length = word(at);
        if (png.size() - at - 12 < length)
            return std::nullopt;
        Chunk chunk;
        chunk.type.assign(reinterpret_cast<const char*>(png.data() + at + 4), 4);
        chunk.data.assign(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        // PNG's CRC covers the type and data but not the length field.
        const uLong crc = crc32(0L, png.data() + at + 4, static_cast<uInt>(4 + length));
        chunk.crcMatches = crc == word(at + 8 + length);
        chunks.push_back(std::move(chunk));
        // Any leftover shorter than 12 bytes fails the next pass, so only a file that ends exactly
        // on a chunk boundary is accepted.
        at += 12 + length;
    }
    return chunks;
}

// The concatenated IDAT payloads inflated by zlib (which checks the stream's Adler-32), or
// none when they are not exactly one zlib stream of `expectedSize` bytes.
std::optional<Bytes> inflatedImageData(const std::vector<Chunk>& chunks, std::size_t expectedSize) {
    Bytes stream;
    for (const Chunk& chunk : chunks) {
        if (chunk.type == "IDAT")
            stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
    }
    // One byte of spare room makes a stream that inflates to more than expectedSize show up.
    // Either uncompress2 fails or the size comes out wrong.
    Bytes data(expectedSize + 1);
    uLongf size = static_cast<uLongf>(data.size());
    // Holds the input length on entry and the bytes used on return. Requiring all of them rejects
    // trailing data after the zlib stream.
    uLong consumed = static_cast<uLong>(stream.size());
    if (uncompress2(data.data(), &size, stream.data(), &consumed) != Z_OK || size != expectedSize ||
        consumed != stream.size()) {
        return std::nullopt;
    }
    data.resize(size);
    return data;
}

struct Case {
    const char* name;
    int width;
    int height;
    bool alpha;
    int level;
};

// Rows of 11000 * 3 + 1 = 33,001 and 8500 * 4 + 1 = 34,001 bytes exceed deflate's 32 KiB window. A
// 4032-wide row is 12,097 bytes, so about 22 rows already exceed the IDAT limit.
const Case cases[] = {
    {"one opaque pixel", 1, 1, false, 3},
    {"one translucent pixel", 1, 1, true, 3},
    {"3x2", 3, 2, false, 3},
    {"odd width and height", 37, 23, true, 3},
    {"one column", 1, 300, false, 3},
    {"opaque rows longer than the deflate window", 11000, 4, false, 3},
    {"translucent rows longer than the deflate window", 8500, 3, true, 3},
    {"level 0 stores", 64, 48, true, 0},
    {"level 9", 64, 48, false, 9},
    {"a larger picture", 1100, 700, false, 3},
    {"translucent, over several batches of strips", 200, 1100, true, 3},
    {"level 0 over several strips", 40, 200, false, 0},
    {"strips larger than a chunk", 4032, 70, false, 3},
};

// Each row is one filter byte plus 3 or 4 bytes per pixel. For "3x2": 2 * (1 + 9) = 20 bytes.
std::size_t imageDataSize(const Case& c) {
    return static_cast<std::size_t>(c.height) *
           (1 + static_cast<std::size_t>(c.width) * (c.alpha ? 4 : 3));
}

} // namespace

TEST(PngEncoder, WritesAWellFormedFileThatLibpngAndKitReadBackExactly) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image source = testPicture(c.width, c.height, c.alpha);
        const auto png = encodePng(source, PngOptions{c.level});
        ASSERT_TRUE(png.ok()) << png.error().message;

        const auto chunks = chunksOf(png.value());
        ASSERT_TRUE(chunks.has_value());
        // At least IHDR, one IDAT and IEND.
        ASSERT_GE(chunks->size(), 3u);
        EXPECT_EQ(chunks->front().type, "IHDR");
        EXPECT_EQ(chunks->back().type, "IEND");
        for (std::size_t i = 0; i < chunks->size(); ++i) {
            const Chunk& chunk = (*chunks)[i];
            EXPECT_TRUE(chunk.crcMatches) << chunk.type << " " << i;
            // Every chunk between the first and the last must be an IDAT within the limit, so no
            // other chunks may appear.
            if (i > 0 && i + 1 < chunks->size()) {
                EXPECT_EQ(chunk.type, "IDAT") << i;
                EXPECT_LE(chunk.data.size(), idatPayloadLimit) << i;
            }
        }
        EXPECT_TRUE(inflatedImageData(*chunks, imageDataSize(c)).has_value());

        std::string error;
        const auto read = readPngWithLibpng(png.value(), error);
        ASSERT_TRUE(read.has_value()) << error;
        EXPECT_EQ(read->width, c.width);
        EXPECT_EQ(read->height, c.height);
        EXPECT_EQ(read->bitDepth, 8);
        EXPECT_EQ(read->colorType, c.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
        EXPECT_EQ(read->interlace, PNG_INTERLACE_NONE);
        // libpng's straight samples, premultiplied again, give back every stored pixel.
        const std::size_t channels = c.alpha ? 4 : 3;
        ASSERT_EQ(read->samples.size(), static_cast<std::size_t>(c.width) *
                                            static_cast<std::size_t>(c.height) * channels);
        int mismatches = 0;
        // libpng returns straight samples. Premultiplying them again must give each stored pixel
        // exactly. Only the first five mismatches are reported, to keep the output short.
        for (std::size_t i = 0; i < read->samples.size() / channels; ++i) {
            const std::uint8_t* s = read->samples.data() + i * channels;
            const std::uint32_t a = c.alpha ? s[3] : 255;
            const std::uint32_t fromLibpng =
                argb(a, premultiply(s[0], a), premultiply(s[1], a), premultiply(s[2], a));
            if (fromLibpng != source.pixels()[i] && mismatches++ < 5)
                ADD_FAILURE() << "pixel " << i << " reads " << std::hex << fromLibpng;
        }
        EXPECT_EQ(mismatches, 0);

        const auto decoded = decodeImage(png.value(), "written.png");
        ASSERT_TRUE(decoded.ok()) << decoded.error().message;
        // kit's decoder must give back an Image equal to the source.
        EXPECT_EQ(decoded.value(), source);
    }
}

TEST(PngEncoder, HonoursTheCompressionLevel) {
    const Image source = testPicture(120, 90, false);
    // 90 rows of 1 + 360 bytes = 32,490 filtered bytes.
    const std::size_t raw = 90 * (1 + 120 * 3);
    struct Case {
        int level;
        std::uint8_t levelFlags; // the zlib header's rating of the level
    };
    std::vector<std::size_t> sizes;
    // The fast levels match runs only, which zlib rates as its fastest work.
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{3, 0}, Case{6, 2}, Case{9, 3}}) {
        SCOPED_TRACE(c.level);
        const auto png = encodePng(source, PngOptions{c.level});
        ASSERT_TRUE(png.ok());
        const auto chunks = chunksOf(png.value());
        // Chunk 1 is the first IDAT. Its byte 1 is the zlib header's flag byte.
        ASSERT_TRUE(chunks && (*chunks)[1].type == "IDAT" && (*chunks)[1].data.size() >= 2);
        EXPECT_EQ((*chunks)[1].data[1] >> 6, c.levelFlags);
        ASSERT_TRUE(inflatedImageData(*chunks, raw).has_value());
        sizes.push_back(png.value().size());
    }
    // Stored blocks add their own headers, so level 0 ends up larger than the raw data. Level 1
    // must compress, and level 9 must beat level 1.
    EXPECT_GT(sizes[0], raw) << "level 0 stores the data as it is";
    EXPECT_LT(sizes[1], raw);
    EXPECT_LT(sizes[4], sizes[1]);
}

TEST(PngEncoder, EncodesFromManyPoolThreadsAtOnceAndAlwaysWritesTheSameBytes) {
    const Image source = testPicture(97, 64, true, 5);
    const auto expected = encodePng(source);
    ASSERT_TRUE(expected.ok());
    constexpr int encoderCount = 8;
    // The tasks share the results and the counter through shared pointers captured by value, so
    // the storage stays valid whenever the queues run them.
    auto results = std::make_shared<std::vector<Bytes>>(encoderCount);
    auto finished = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < encoderCount; ++i) {
        DispatchQueue::global().async([source, results, finished, i] {
            auto png = encodePng(source);
            Bytes bytes = png.ok() ? std::move(png).value() : Bytes{};
            // Results are written only on the main queue, so the vector and counter are touched by
            // one thread at a time.
            DispatchQueue::main().async([results, finished, i, bytes = std::move(bytes)] {
                (*results)[static_cast<std::size_t>(i)] = bytes;
                ++*finished;
            });
        });
    }
    // Runs main-queue tasks until all eight results are in. A false return fails the test.
    ASSERT_TRUE(DispatchQueue::main().runUntil([&] { return *finished == encoderCount; }));
    // A failed encode leaves empty bytes, which also fails this comparison.
    for (const Bytes& bytes : *results)
        EXPECT_TRUE(bytes == expected.value());
}

// Strips are written out as the picture is encoded; a sink that fails, or rows that stop coming,
// end the encoding with the reason once the strips under way are done, and nothing more is
// written after a refusal.
TEST(PngEncoder, WritesAsItGoesAndEndsCleanlyOnAFailingSinkOrALateStop) {
    const Image picture = testPicture(300, 900, false, 9); // 15 strips of 64 rows
    const auto expected = encodePng(picture);
    ASSERT_TRUE(expected.ok());
    // Fills `count` rows starting at row `first` by copying 300 pixels of 4 bytes each, and
    // reports success with true.
    const RowSource source{picture.pixelSize(), [&](int first, int count, std::uint32_t* out) {
                               std::memcpy(out, picture.pixels() + std::size_t(first) * 300,
                                           std::size_t(count) * 300 * 4);
                               return true;
                           }};
    Bytes streamed;
    // Bytes handed to the sink, joined in order, must equal the in-memory encoding exactly.
    const auto whole = encodePng(source, {}, [&](std::span<const std::uint8_t> bytes) {
        streamed.insert(streamed.end(), bytes.begin(), bytes.end());
        return true;
    });
    ASSERT_TRUE(whole.ok()) << whole.error().message;
    EXPECT_EQ(streamed, expected.value());

    int calls = 0, callsAfterRefusal = 0;
    bool refused = false;
    // Calls 1 to 3 accept and call 4 refuses. Any call after that adds to callsAfterRefusal, which
    // must stay 0.
    const auto failed = encodePng(source, {}, [&](std::span<const std::uint8_t>) {
        callsAfterRefusal += refused;
        refused = ++calls == 4;
        return !refused;
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().message.find("could not write PNG"), std::string::npos)
        << failed.error().message;
    EXPECT_EQ(callsAfterRefusal, 0);

    // Rows stop at strip 10: by then the first strips have gone out.
    std::size_t sent = 0;
    // Rows from 640 on are refused. With 64-row strips that is strip 10 onward; earlier rows come
    // from `source`.
    const RowSource stopping{picture.pixelSize(), [&](int first, int count, std::uint32_t* out) {
                                 return first < 640 && source.fill(first, count, out);
                             }};
    const auto stopped = encodePng(stopping, {}, [&](std::span<const std::uint8_t> bytes) {
        sent += bytes.size();
        return true;
    });
    ASSERT_FALSE(stopped.ok());
    // The stopped encoding reports exactly "stopped".
    EXPECT_EQ(stopped.error().message, "stopped");
    // More than a quarter of the file but not all of it must have been sent, so strips went out
    // before the stop.
    EXPECT_GT(sent, expected.value().size() / 4) << "strips written before the end";
    EXPECT_LT(sent, expected.value().size());
}
