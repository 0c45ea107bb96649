// Encoding from rows made on demand, following a decode row by row, and the JPEG segment walk
// that the EXIF and thumbnail readers share.
#include "kit/image/ImageCodec.h"
#include "kit/image/JpegSegments.h"
#include "tests/support/Pixels.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace kit;

namespace {

using Bytes = std::vector<std::uint8_t>;

// An opaque picture whose every pixel differs from its neighbours and whose rows differ, so a
// row out of place or a channel swapped shows (37 rows: bands of 16 end short).
Image gradient(int width = 53, int height = 37) {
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
        const auto stopped = png ? encodePng(sourceOf(picture, nullptr, 16))
                                 : encodeJpeg(sourceOf(picture, nullptr, 16));
        ASSERT_FALSE(stopped.ok()) << (png ? "PNG" : "JPEG");
        EXPECT_EQ(stopped.error().message, "stopped");
    }
    EXPECT_FALSE(encodePng(RowSource{{0, 5}, sourceOf(picture).fill}).ok());
    EXPECT_FALSE(encodeJpeg(RowSource{{5, 5}, {}}).ok());
}

TEST(StreamingCodec, ADecodeTellsItsRowsAsTheyComeInTheBufferItReturns) {
    const Image picture = gradient(40, 300);
    struct Case {
        const char* name;
        bool png;
        std::optional<PixelSize> maximumSize;
        int rows; // told in the end; 0: nothing told
    };
    const Case cases[] = {
        {"PNG", true, std::nullopt, 300},
        {"JPEG", false, std::nullopt, 300},
        {"JPEG at half scale (the IDCT's own)", false, PixelSize{20, 150}, 150},
        {"averaged PNG", true, PixelSize{20, 150}, 0},
        {"averaged JPEG", false, PixelSize{15, 110}, 0},
    };
    for (const Case& c : cases) {
        const auto bytes = c.png ? encodePng(picture) : encodeJpeg(picture);
        ASSERT_TRUE(bytes.ok());
        std::vector<int> told;
        const std::uint32_t* where = nullptr;
        DecodeOptions options;
        options.maximumSize = c.maximumSize;
        options.rowsDecoded = [&](const std::uint32_t* pixels, int rows) {
            where = pixels;
            told.push_back(rows);
        };
        const auto decoded = decodeImage(bytes.value(), c.name, options);
        ASSERT_TRUE(decoded.ok()) << decoded.error().message;
        if (c.rows == 0) {
            EXPECT_TRUE(told.empty()) << c.name;
            continue;
        }
        ASSERT_GT(told.size(), 2u) << c.name << ": told in steps, not only at the end";
        EXPECT_EQ(told.back(), c.rows) << c.name;
        for (std::size_t i = 1; i < told.size(); ++i)
            EXPECT_GT(told[i], told[i - 1]) << c.name;
        EXPECT_EQ(where, decoded.value().pixels()) << c.name;
    }
}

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
        if (!met.empty()) {
            EXPECT_EQ(lastComplete, c.lastComplete) << c.name;
        }
        EXPECT_FALSE(walker.next()) << c.name << ": over stays over";
    }
}
