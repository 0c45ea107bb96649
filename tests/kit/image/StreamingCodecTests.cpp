// Encoding from rows made on demand, decoding into rows handed over one by one, and the JPEG
// segment walk that the EXIF and thumbnail readers share.
#include "kit/image/ImageCodec.h"
#include "kit/image/JpegSegments.h"
#include "tests/kit/image/CodecFixtures.h"
#include "tests/support/Pixels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <span>
#include <string>
#include <vector>

using namespace kit;

namespace {

using Bytes = std::vector<std::uint8_t>;

// An opaque picture whose every pixel differs from its neighbours and whose rows differ, so a
// row out of place or a channel swapped shows (37 rows: bands of 16 end short).
Image gradient(int width = 53, int height = 37) {
    // Each channel follows its own rule: red is (4x + y) & 0xff, green 6y & 0xff, blue xy & 0xff.
    // For pixel (2, 3) that gives red 11, green 18, blue 6. Green changes only with the row, so a
    // misplaced row shows even where red and blue happen to agree.
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(testsupport::rgb(static_cast<std::uint32_t>(x * 4 + y) & 0xff,
                                              static_cast<std::uint32_t>(y * 6) & 0xff,
                                              static_cast<std::uint32_t>(x * y) & 0xff));
    return testsupport::makeImage(width, height, pixels);
}

// The picture's rows as a source, counting the bands asked for.
RowSource sourceOf(const Image& image, int* bands = nullptr, int stopAt = -1) {
    // The lambda holds the image by reference, so the Image must outlive the RowSource. A band is
    // counted before the stop test, so the refused band is counted too. The source refuses only a
    // band that starts exactly at stopAt, and the default of -1 never matches. A band starting at
    // row 16 of the 53-wide picture copies 16 × 53 × 4 = 3392 bytes, starting at pixel 848.
    return {image.pixelSize(), [&image, bands, stopAt](int first, int count, std::uint32_t* out) {
                if (bands)
                    ++*bands;
                if (first == stopAt)
                    return false;
                std::memcpy(out, image.pixels() + std::size_t(first) * image.pixelSize().width,
                            std::size_t(count) * image.pixelSize().width * 4);
                return true;
            }};
}

} // namespace

TEST(StreamingCodec, EncodersFromRowsWriteTheSameFileAsFromTheWholePicture) {
    const Image picture = gradient();
    for (const bool png : {true, false}) {
        // The streamed output must be byte for byte the same as the whole-picture encoding. The
        // band count checks that the encoder fetches 37 rows as 16, 16 and 5.
        int bands = 0;
        const auto streamed =
            png ? encodePng(sourceOf(picture, &bands)) : encodeJpeg(sourceOf(picture, &bands));
        const auto whole = png ? encodePng(picture) : encodeJpeg(picture);
        ASSERT_TRUE(streamed.ok()) << streamed.error().message;
        ASSERT_TRUE(whole.ok());
        EXPECT_EQ(streamed.value(), whole.value()) << (png ? "PNG" : "JPEG");
        EXPECT_EQ(bands, 3) << "37 rows in bands of at most 16";
    }
}

TEST(StreamingCodec, ASourceThatStopsFailsTheEncoding) {
    const Image picture = gradient();
    for (const bool png : {true, false}) {
        // With bands of 16 rows, the second band starts at row 16, so the source refuses its
        // second call. The encoders report this as the bare "stopped", with no file name.
        const auto stopped = png ? encodePng(sourceOf(picture, nullptr, 16))
                                 : encodeJpeg(sourceOf(picture, nullptr, 16));
        ASSERT_FALSE(stopped.ok()) << (png ? "PNG" : "JPEG");
        EXPECT_EQ(stopped.error().message, "stopped");
    }
    // A height of zero, or a source with no fill function, must give a failed result rather than
    // an empty file.
    EXPECT_FALSE(encodePng(RowSource{{0, 5}, sourceOf(picture).fill}).ok());
    EXPECT_FALSE(encodeJpeg(RowSource{{5, 5}, {}}).ok());
}

// A stop after the encoder's output has outgrown its first buffer (noise compresses badly, so a
// few bands of it take many kilobytes): the encoder must free what it really holds, once.
TEST(StreamingCodec, AStopAfterTheOutputGrewEndsCleanly) {
    std::vector<std::uint32_t> pixels;
    std::uint32_t state = 12345;
    for (int i = 0; i < 512 * 512; ++i) {
        // A linear congruential step. The top 24 bits of the state become RGB, and alpha is forced
        // to 0xff so the picture stays opaque.
        state = state * 1664525u + 1013904223u;
        pixels.push_back(0xff000000u | (state >> 8));
    }
    const Image noise = testsupport::makeImage(512, 512, pixels);
    // Each stop row is a multiple of 16, so it falls on a band start and the stop really happens.
    // 496 is the last band of the 512 rows, which comes after most of the output has been written.
    for (const int stopAt : {16, 64, 256, 496}) {
        for (const bool png : {true, false}) {
            const auto stopped = png ? encodePng(sourceOf(noise, nullptr, stopAt))
                                     : encodeJpeg(sourceOf(noise, nullptr, stopAt));
            ASSERT_FALSE(stopped.ok()) << (png ? "PNG" : "JPEG") << " stopped at " << stopAt;
            EXPECT_EQ(stopped.error().message, "stopped");
        }
    }
    // The encoder is whole again afterwards: the same picture still encodes.
    const auto whole = encodeJpeg(sourceOf(noise));
    ASSERT_TRUE(whole.ok());
    EXPECT_GT(whole.value().size(), 200'000u) << "the output grew well past its first buffer";
}

TEST(StreamingCodec, ADecodeHandsOverTheRowsOfThePictureItWouldReturn) {
    // 300 rows make many bands. Halving gives 20 × 150 exactly, which a JPEG can reach through its
    // decoder's own scaling.
    const Image picture = gradient(40, 300);
    const auto png = encodePng(picture);
    const auto jpeg = encodeJpeg(picture);
    ASSERT_TRUE(png.ok() && jpeg.ok());
    // A picture stored turned (EXIF 6: a quarter turn), and one whose eXIf follows its pixels.
    const auto withOrientation = [](bool isPng, bool exifLast) {
        std::vector<std::uint16_t> samples;
        // 7 × 20 pixels with three samples each gives 420 samples, each taken as i·7 mod 256.
        for (int i = 0; i < 7 * 20 * 3; ++i)
            samples.push_back(static_cast<std::uint16_t>(i * 7 % 256));
        const Bytes exif = codecfixtures::exifWithOrientation(6);
        if (!isPng) {
            codecfixtures::JpegFixture f;
            f.width = 7;
            f.height = 20;
            f.samples.assign(samples.begin(), samples.end());
            f.app1 = exif;
            return codecfixtures::writeJpeg(f);
        }
        codecfixtures::PngFixture f;
        f.width = 7;
        f.height = 20;
        f.samples = samples;
        // Drops the six-byte identifier that opens a JPEG APP1 EXIF payload. The PNG eXIf chunk
        // holds only the TIFF data that follows it.
        f.exif.assign(exif.begin() + 6, exif.end());
        f.exifAfterImage = exifLast;
        return codecfixtures::writePng(f);
    };
    const auto interlaced = [] {
        codecfixtures::PngFixture f;
        f.width = 19;
        f.height = 23;
        f.color = codecfixtures::PngColor::rgba;
        f.interlaced = true;
        // With four samples per pixel cycling by 13, alpha varies from pixel to pixel, so the
        // interlaced rows are checked with their alpha applied.
        for (int i = 0; i < 19 * 23 * 4; ++i)
            f.samples.push_back(static_cast<std::uint16_t>(i * 13 % 256));
        return codecfixtures::writePng(f);
    }();
    struct Case {
        const char* name;
        Bytes file;
        std::optional<PixelSize> maximumSize;
        bool upright;
        Orientation handedOrientation;
    };
    const Case cases[] = {
        {"PNG", png.value(), std::nullopt, false, Orientation::up},
        {"JPEG", jpeg.value(), std::nullopt, false, Orientation::up},
        {"JPEG at half scale (the IDCT's own)", jpeg.value(), PixelSize{20, 150}, false,
         Orientation::up},
        {"averaged PNG", png.value(), PixelSize{20, 150}, false, Orientation::up},
        {"averaged JPEG", jpeg.value(), PixelSize{15, 110}, false, Orientation::up},
        {"interlaced PNG with alpha", interlaced, std::nullopt, false, Orientation::up},
        {"turned JPEG kept as stored", withOrientation(false, false), std::nullopt, false,
         Orientation::right},
        {"turned JPEG turned upright", withOrientation(false, false), std::nullopt, true,
         Orientation::up},
        {"turned PNG turned upright and reduced", withOrientation(true, false), PixelSize{10, 4},
         true, Orientation::up},
        // The eXIf is read after the rows went: they stay as stored, and the turn is told.
        {"PNG with its eXIf last", withOrientation(true, true), std::nullopt, true,
         Orientation::right},
    };
    for (const Case& c : cases) {
        DecodeOptions options;
        options.maximumSize = c.maximumSize;
        // The reference decode is asked to turn only when the rows are expected to arrive upright.
        // In the eXIf-last case the rows cannot be turned, so the reference is kept as stored to
        // stay comparable.
        options.upright = c.upright && c.handedOrientation == Orientation::up;
        const auto whole = decodeImage(c.file, c.name, options);
        ASSERT_TRUE(whole.ok()) << c.name << ": " << whole.error().message;
        const Image& expected = whole.value();
        ASSERT_EQ(expected.orientation(), c.handedOrientation) << c.name;

        // The row decode is then given the option exactly as the case states it. This holds even
        // when it cannot be honoured.
        options.upright = c.upright;
        std::vector<std::uint32_t> rows;
        std::vector<int> order;
        const auto handed = decodeImageRows(
            c.file, c.name,
            [&](int y, std::span<const std::uint32_t> row) {
                EXPECT_EQ(row.size(), static_cast<std::size_t>(expected.pixelSize().width))
                    << c.name;
                order.push_back(y);
                rows.insert(rows.end(), row.begin(), row.end());
                return true;
            },
            options);
        ASSERT_TRUE(handed.ok()) << c.name << ": " << handed.error().message;
        // The row decode reports the orientation its rows were handed in. Callers learn from it
        // whether a turn is still owed.
        EXPECT_EQ(handed.value(), c.handedOrientation) << c.name;
        ASSERT_EQ(order.size(), static_cast<std::size_t>(expected.pixelSize().height)) << c.name;
        // Each row index must appear once, in order, with order[i] equal to i.
        for (std::size_t i = 0; i < order.size(); ++i)
            ASSERT_EQ(order[i], static_cast<int>(i)) << c.name << ": top to bottom, each once";
        // Every handed row, joined together, must match the whole decode pixel for pixel.
        EXPECT_TRUE(std::equal(rows.begin(), rows.end(), expected.pixels())) << c.name;
    }
}

TEST(StreamingCodec, ARowDecodeStopsWhenAskedAndFailsOnDamagedData) {
    const Image picture = gradient(40, 300);
    for (const bool png : {true, false}) {
        const auto bytes = png ? encodePng(picture) : encodeJpeg(picture);
        ASSERT_TRUE(bytes.ok());
        const char* name = png ? "p.png" : "p.jpg";
        int calls = 0;
        // At row 20 the callback returns false, on its 21st call. The decode must fail at once
        // with a message naming the file.
        const auto stopped = decodeImageRows(bytes.value(), name, [&](int y, auto) {
            ++calls;
            return y < 20;
        });
        ASSERT_FALSE(stopped.ok()) << name;
        EXPECT_EQ(stopped.error().message, std::string(name) + ": stopped");
        EXPECT_EQ(calls, 21) << name << ": no row after the stop";

        // Cut in the middle: rows came, and still the decode fails as truncated.
        const Bytes cut(bytes.value().begin(),
                        bytes.value().begin() +
                            static_cast<std::ptrdiff_t>(bytes.value().size() / 2));
        calls = 0;
        // Rows that came in before the failure do not make the decode a success. Callers must
        // check the result, not only the rows they received.
        const auto truncated = decodeImageRows(cut, name, [&](int, auto) {
            ++calls;
            return true;
        });
        ASSERT_FALSE(truncated.ok()) << name;
        EXPECT_NE(truncated.error().message.find("truncated"), std::string::npos)
            << truncated.error().message;
        EXPECT_GT(calls, 0) << name;
    }
}

// Segment lengths count their own two length bytes: app0 declares 4 for two bytes of payload.
// After the scan marker 0xda, nothing more is walked, so the 0xe2 segment that follows it is never
// met.
TEST(JpegSegments, WalksTheSegmentsBeforeTheScanWithinTheData) {
    struct Case {
        const char* name;
        Bytes data;
        std::vector<std::uint8_t> markers; // the segments met
        bool lastComplete;
    };
    const Bytes app0 = {0xff, 0xe0, 0x00, 0x04, 'a', 'b'};
    const Bytes app1 = {0xff, 0xe1, 0x00, 0x05, 'x', 'y', 'z'};
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all = {0xff, 0xd8};
        for (const Bytes& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // A segment whose data ends early is still given, marked incomplete. A truncated length, a
    // length below two, a missing marker, the end-of-image marker or a missing start-of-image
    // marker ends the walk without giving that segment.
    const Case cases[] = {
        {"two segments, then the scan",
         join({app0, app1, {0xff, 0xda, 0x00, 0x02, 0xff, 0xe2, 0x00, 0x02}}),
         {0xe0, 0xe1},
         true},
        {"fill bytes and a standalone marker passed over",
         join({{0xff, 0xff, 0xff, 0xd0}, app1}),
         {0xe1},
         true},
        {"the data ends inside a segment",
         join({app0, {0xff, 0xe1, 0x00, 0x20, 'x'}}),
         {0xe0, 0xe1},
         false},
        {"the data ends inside a length", join({app0, {0xff, 0xe1, 0x00}}), {0xe0}, true},
        {"a length below two", join({{0xff, 0xe1, 0x00, 0x01}, app0}), {}, false},
        {"no marker where one must be", join({app0, {0x00, 0xff, 0xe1}}), {0xe0}, true},
        {"the end of the image", join({{0xff, 0xd9}, app0}), {}, false},
        {"not a JPEG", {0x89, 'P', 'N', 'G'}, {}, false},
        {"empty", {}, {}, false},
    };
    for (const Case& c : cases) {
        jpeg::SegmentWalker walker(c.data);
        std::vector<std::uint8_t> met;
        bool lastComplete = false;
        while (const auto segment = walker.next()) {
            met.push_back(segment->marker);
            lastComplete = segment->complete;
            // Every payload lies within the data.
            EXPECT_GE(segment->payload.data(), c.data.data()) << c.name;
            EXPECT_LE(segment->payload.data() + segment->payload.size(),
                      c.data.data() + c.data.size())
                << c.name;
        }
        EXPECT_EQ(met, c.markers) << c.name;
        // With no segment met there is no last segment whose completeness could be checked.
        if (!met.empty()) {
            EXPECT_EQ(lastComplete, c.lastComplete) << c.name;
        }
        // Once the walk has ended, further calls keep returning nothing and do not start again.
        EXPECT_FALSE(walker.next()) << c.name << ": over stays over";
    }
}
