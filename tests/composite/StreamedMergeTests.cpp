// The streamed merge on passes in memory: what it writes, and how it ends when a pass breaks
// midway, a pass does not suit, or the sink fills up. Past findings of its fuzz target are
// replayed through the target's checks.
#include "composite/StreamedMerge.h"
#include "fuzz/MergeCheck.h"
#include "kit/io/FileIO.h"
#include "tests/support/Files.h"
#include "tests/support/Pixels.h"
#include "tests/support/TempDir.h"
#include "tests/support/WidePngFixture.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Status = prisel::StreamedMergeOutcome::Status;
using testsupport::rgb;

// Noise, which compresses badly: a few bands of it outgrow any first output buffer.
kit::Image noisePass(std::uint32_t seed, int width = 400, int height = 300,
                     std::uint32_t alpha = 0xff) {
    // Each pass is built from its own seed, so every run of the tests gets the same passes.
    std::vector<std::uint32_t> pixels;
    std::uint32_t state = seed;
    for (int i = 0; i < width * height; ++i) {
        // A linear congruential step taken modulo 2^32 through unsigned wrap-around. For seed 1,
        // the first state is 1664525 + 1013904223 = 1015568748.
        state = state * 1664525u + 1013904223u;
        // The three channels come from the upper three bytes of the state (bits 8–15, 16–23 and
        // 24–31), and the lowest byte is never used.
        const std::uint32_t r = (state >> 8) & 0xff, g = (state >> 16) & 0xff,
                            b = (state >> 24) & 0xff;
        // Below full alpha, each channel is premultiplied by alpha/255 with integer division, and
        // alpha goes in the top byte. With alpha 0x80, a red of 255 becomes 255 * 128 / 255 = 128.
        // The "translucent" case below relies on this.
        pixels.push_back(alpha == 0xff ? rgb(r, g, b)
                                       : alpha << 24 | (r * alpha / 255) << 16 |
                                             (g * alpha / 255) << 8 | b * alpha / 255);
    }
    return testsupport::makeImage(width, height, pixels);
}

// Pairs the merge's outcome with the bytes the sink took. When a merge fails, file keeps whatever
// had been accepted before the failure.
struct Merged {
    prisel::StreamedMergeOutcome outcome;
    Bytes file;
};

// The output size comes from the cyan pass's header alone. Each reader decodes its own pass row by
// row through a lambda that holds passes by reference, which is sound because mergeStreamed
// returns before this function does.
Merged mergeInMemory(const std::array<Bytes, 3>& passes, kit::ImageFormat format,
                     std::size_t sinkLimit = SIZE_MAX) {
    // These names become the prefix of a failing pass's message, and the cut-pass tests expect the
    // same three in the same order. Being static, they can be read by the lambdas without a
    // capture.
    static constexpr std::array<const char*, 3> names{"cyan.x", "magenta.x", "yellow.x"};
    const auto header = kit::readImageHeader(passes[0], names[0]);
    EXPECT_TRUE(header.ok());
    std::array<prisel::PassRowReader, 3> readers;
    for (std::size_t p = 0; p < 3; ++p)
        readers[p] = [&passes, p](const kit::RowHandler& handRow) {
            return kit::decodeImageRows(passes[p], names[p], handRow);
        };
    Merged merged;
    merged.outcome = prisel::mergeStreamed(
        readers, header.value().size, {format, 90}, [&](std::span<const std::uint8_t> bytes) {
            // The sink refuses a chunk that would take the total past sinkLimit and leaves file
            // unchanged. With 3000 bytes held and a limit of 4096, a chunk of 2000 gives 5000 >
            // 4096, so it is refused. The default SIZE_MAX never refuses.
            if (merged.file.size() + bytes.size() > sinkLimit)
                return false;
            merged.file.insert(merged.file.end(), bytes.begin(), bytes.end());
            return true;
        });
    return merged;
}

// The seeds are p * 7919 + 1, which gives 1, 7920 and 15839, so each channel is drawn from
// different noise. The call to value() expects each encode to succeed.
std::array<Bytes, 3> encodedPasses(kit::ImageFormat format) {
    std::array<Bytes, 3> passes;
    for (std::size_t p = 0; p < 3; ++p) {
        const kit::Image pass = noisePass(static_cast<std::uint32_t>(p) * 7919u + 1);
        passes[p] = format == kit::ImageFormat::png ? kit::encodePng(pass).value()
                                                    : kit::encodeJpeg(pass).value();
    }
    return passes;
}

constexpr kit::ImageFormat formats[] = {kit::ImageFormat::png, kit::ImageFormat::jpeg};

const char* nameOf(kit::ImageFormat format) {
    return format == kit::ImageFormat::png ? "PNG" : "JPEG";
}

} // namespace

// The 400 x 300 PNG output is decoded and compared channel by channel with the decoded passes.
// Both formats are PNG, so the bytes must match exactly.
TEST(StreamedMerge, TakesEachChannelFromItsPass) {
    const auto passes = encodedPasses(kit::ImageFormat::png);
    const Merged merged = mergeInMemory(passes, kit::ImageFormat::png);
    ASSERT_EQ(merged.outcome.status, Status::merged) << merged.outcome.message;
    const auto picture = kit::decodeImage(merged.file, "merged");
    ASSERT_TRUE(picture.ok());
    std::array<kit::Image, 3> decoded;
    for (std::size_t p = 0; p < 3; ++p)
        decoded[p] = kit::decodeImage(passes[p], "pass").value();
    // The five points are the four corners and the centre.
    for (const auto& [x, y] : {std::pair{0, 0}, {399, 0}, {200, 150}, {0, 299}, {399, 299}}) {
        const std::uint32_t pixel = picture.value().pixel(x, y);
        // Each mask keeps one byte of the packed pixel: red from the cyan pass, green from the
        // magenta pass and blue from the yellow pass.
        EXPECT_EQ(pixel & 0xff0000u, decoded[0].pixel(x, y) & 0xff0000u) << x << "," << y;
        EXPECT_EQ(pixel & 0xff00u, decoded[1].pixel(x, y) & 0xff00u) << x << "," << y;
        EXPECT_EQ(pixel & 0xffu, decoded[2].pixel(x, y) & 0xffu) << x << "," << y;
    }
}

// Each pass cut short at several points, in both formats and into both formats: the merge
// names the pass and ends cleanly, wherever the encoder had got to (under ASan, a stale output
// buffer shows here).
TEST(StreamedMerge, APassThatBreaksMidwayIsNamedWhereverTheEncoderHadGot) {
    // Two input formats, two output formats, three places and four cut points make 48 merges.
    for (const auto input : formats)
        for (const auto output : formats)
            for (std::size_t place = 0; place < 3; ++place)
                for (const int percent : {2, 25, 60, 90}) {
                    auto passes = encodedPasses(input);
                    // The multiplication comes before the division. For example, 100000 bytes cut
                    // at 25% keeps 25000.
                    passes[place].resize(passes[place].size() * std::size_t(percent) / 100);
                    const Merged merged = mergeInMemory(passes, output);
                    const std::string what = std::string(nameOf(input)) + " to " + nameOf(output) +
                                             ", pass " + std::to_string(place) + " cut at " +
                                             std::to_string(percent) + "%";
                    EXPECT_EQ(merged.outcome.status, Status::passFailed) << what;
                    // The name is picked by the index of the cut pass and must match the reader's
                    // names in mergeInMemory.
                    const std::string name = std::array{"cyan.x", "magenta.x", "yellow.x"}[place];
                    EXPECT_TRUE(merged.outcome.message.starts_with(name + ": "))
                        << what << ": " << merged.outcome.message;
                }
}

// Each limit must lie below what the merged noise needs, since every case expects writeFailed. A
// limit of 0 refuses the very first chunk.
TEST(StreamedMerge, AFullSinkIsAWriteFailureNeverAWholeMerge) {
    for (const auto output : formats)
        for (const std::size_t limit : {std::size_t{0}, std::size_t{4096}, std::size_t{40'000}}) {
            const Merged merged =
                mergeInMemory(encodedPasses(kit::ImageFormat::png), output, limit);
            EXPECT_EQ(merged.outcome.status, Status::writeFailed)
                << nameOf(output) << " with room for " << limit << " bytes";
        }
}

// A pass the streamed merge cannot take row by row: the caller merges the plain way.
TEST(StreamedMerge, APassThatDoesNotSuitMakesTheMergeUnfit) {
    // Cyan and yellow stay whole, and only magenta differs from the 400 x 300 size that cyan's
    // header sets.
    const auto whole = encodedPasses(kit::ImageFormat::png);
    const struct {
        const char* what;
        Bytes magenta;
    } cases[] = {
        {"translucent", kit::encodePng(noisePass(5, 400, 300, 0x80)).value()},
        {"narrower", kit::encodePng(noisePass(5, 300, 300)).value()},
        {"taller", kit::encodePng(noisePass(5, 400, 360)).value()},
        {"shorter", kit::encodePng(noisePass(5, 400, 240)).value()},
    };
    // The cases are translucent (alpha 0x80), narrower (300 wide), taller (360) and shorter (240).
    // Each is merged into both output formats.
    for (const auto& c : cases)
        for (const auto output : formats) {
            const Merged merged = mergeInMemory({whole[0], c.magenta, whole[2]}, output);
            EXPECT_EQ(merged.outcome.status, Status::unfit) << c.what << " to " << nameOf(output);
        }
}

namespace {

// A 16-bit sample that differs from pass to pass, pixel to pixel and channel to channel, in both
// of its bytes; the cyan pass's red at (0, 0) is 0x1234.
std::uint16_t wideSample(int pass, int x, int y, int s) {
    // Without this branch, the formula would give 0 at this point. The fixed value lets a test
    // check the first merged sample on its own.
    if (pass == 0 && x == 0 && y == 0 && s == 0)
        return 0x1234;
    // For pass 1 at (1, 0), sample 1: 4099 + 12345 + 20011 = 36455. The largest sum, about 2.9
    // million, still fits in an int before the modulo.
    return static_cast<std::uint16_t>((x * 4099 + y * 7919 + s * 12345 + pass * 20011) % 65536);
}

// A 16-bit pass of 300 x 200 pixels as TIFF or PNG (the kit's encoders are checked against
// libtiff and libpng in the kit's tests). A TIFF's directory comes after its strips; a PNG's
// rows come one after the other, so one cut short fails midway.
Bytes widePass(int pass, kit::ImageFormat format = kit::ImageFormat::tiff) {
    // The callback fills count rows starting at row first, with three samples per pixel (900 per
    // row). out must have room for count * 900 values.
    const kit::WideRowSource source{{300, 200}, [pass](int first, int count, std::uint16_t* out) {
                                        for (int y = first; y < first + count; ++y)
                                            for (int x = 0; x < 300; ++x)
                                                for (int s = 0; s < 3; ++s)
                                                    *out++ = wideSample(pass, x, y, s);
                                        return true;
                                    }};
    // TIFF output comes whole from encodeTiff. PNG output comes through a sink that appends each
    // chunk and never refuses one.
    if (format == kit::ImageFormat::tiff)
        return kit::encodeTiff(source).value();
    Bytes png;
    EXPECT_TRUE(kit::encodePng(source, {}, [&](std::span<const std::uint8_t> bytes) {
                    png.insert(png.end(), bytes.begin(), bytes.end());
                    return true;
                }).ok());
    return png;
}

// The samples of a picture as 16-bit RGBA, row after row.
std::vector<std::uint16_t> wideSamplesOf(const Bytes& file) {
    // The rows are appended in order, so sample s of pixel (x, y) sits at (y * 300 + x) * 4 + s.
    std::vector<std::uint16_t> samples;
    const auto read =
        kit::decodeImageWideRows(file, "merged", [&](int, std::span<const std::uint16_t> row) {
            samples.insert(samples.end(), row.begin(), row.end());
            return true;
        });
    EXPECT_TRUE(read.ok()) << read.error().message;
    return samples;
}

// Unlike mergeInMemory, the size is fixed at 300 x 200 rather than read from a header. The sink
// follows the same limit rule.
Merged mergeWideInMemory(const std::array<Bytes, 3>& passes, kit::ImageFormat format,
                         std::size_t sinkLimit = SIZE_MAX) {
    static constexpr std::array<const char*, 3> names{"cyan.x", "magenta.x", "yellow.x"};
    std::array<prisel::WidePassRowReader, 3> readers;
    for (std::size_t p = 0; p < 3; ++p)
        readers[p] = [&passes, p](const kit::WideRowHandler& handRow) {
            return kit::decodeImageWideRows(passes[p], names[p], handRow);
        };
    Merged merged;
    merged.outcome = prisel::mergeStreamed(
        readers, {300, 200}, {format, 90, {}}, [&](std::span<const std::uint8_t> bytes) {
            if (merged.file.size() + bytes.size() > sinkLimit)
                return false;
            merged.file.insert(merged.file.end(), bytes.begin(), bytes.end());
            return true;
        });
    return merged;
}

} // namespace

// At 16 bits every channel is its pass's sample exactly, into PNG and TIFF alike; an 8-bit pass
// beside 16-bit ones gives its samples widened exactly (v * 257).
TEST(StreamedMerge, SixteenBitPassesKeepEverySampleExactly) {
    // Magenta is PNG and the others are TIFF, so both 16-bit input formats are read in one merge.
    const std::array<Bytes, 3> deep{widePass(0), widePass(1, kit::ImageFormat::png), widePass(2)};
    std::vector<std::uint32_t> pixels;
    // Only the blue byte of this 8-bit picture reaches the merge, since it stands in as the yellow
    // pass. For example, i = 1 gives rgb(1, 1, 7).
    for (int i = 0; i < 300 * 200; ++i)
        pixels.push_back(rgb(static_cast<std::uint32_t>(i % 251),
                             static_cast<std::uint32_t>(i % 13),
                             static_cast<std::uint32_t>(i * 7 % 256)));
    const Bytes narrow = kit::encodePng(testsupport::makeImage(300, 200, pixels)).value();
    for (const auto output : {kit::ImageFormat::png, kit::ImageFormat::tiff})
        for (const bool mixed : {false, true}) {
            SCOPED_TRACE(std::string(output == kit::ImageFormat::png ? "PNG" : "TIFF") +
                         (mixed ? ", an 8-bit yellow pass" : ""));
            const Merged merged =
                mergeWideInMemory({deep[0], deep[1], mixed ? narrow : deep[2]}, output);
            ASSERT_EQ(merged.outcome.status, Status::merged) << merged.outcome.message;
            const auto header = kit::readImageHeader(merged.file, "merged");
            ASSERT_TRUE(header.ok());
            EXPECT_EQ(header.value().format, output);
            EXPECT_EQ(header.value().bitsPerSample, 16);
            const auto samples = wideSamplesOf(merged.file);
            // Four samples per pixel make 300 * 200 * 4 = 240000.
            ASSERT_EQ(samples.size(), std::size_t{300} * 200 * 4);
            EXPECT_EQ(samples[0], 0x1234);
            int wrong = 0;
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 300; ++x) {
                    const std::size_t at = (static_cast<std::size_t>(y) * 300 + x) * 4;
                    // Widening by 257 repeats the byte in both halves: 7 becomes 1799, and 255
                    // becomes 65535.
                    const std::uint32_t blue =
                        mixed ? (pixels[static_cast<std::size_t>(y) * 300 + x] & 0xff) * 257
                              : wideSample(2, x, y, 2);
                    // Every wrong pixel is counted, but only the first three get their own failure
                    // line. The check on wrong then reports the rest.
                    if ((samples[at] != wideSample(0, x, y, 0) ||
                         samples[at + 1] != wideSample(1, x, y, 1) || samples[at + 2] != blue ||
                         samples[at + 3] != 0xffff) &&
                        wrong++ < 3)
                        ADD_FAILURE() << "pixel " << x << "," << y;
                }
            EXPECT_EQ(wrong, 0);
        }
}

// The 16-bit merge ends as the 8-bit one does: a pass cut short is named, a full sink is a write
// failure, a transparent pass makes it unfit; and JPEG, which holds 8 bits, is refused.
TEST(StreamedMerge, SixteenBitMergeEndsAsTheEightBitOneDoes) {
    // All three base passes are TIFF, and each loop swaps one of them for a copy in the input
    // format, cut in half.
    const std::array<Bytes, 3> deep{widePass(0), widePass(1), widePass(2)};
    for (const auto output : {kit::ImageFormat::png, kit::ImageFormat::tiff}) {
        for (const auto input : {kit::ImageFormat::png, kit::ImageFormat::tiff})
            for (std::size_t place = 0; place < 3; ++place) {
                auto passes = deep;
                passes[place] = widePass(static_cast<int>(place), input);
                // Halving a TIFF drops its directory, which comes after the strips. Halving a PNG
                // stops its rows midway.
                passes[place].resize(passes[place].size() / 2);
                const Merged merged = mergeWideInMemory(passes, output);
                EXPECT_EQ(merged.outcome.status, Status::passFailed) << place;
                const std::string name = std::array{"cyan.x", "magenta.x", "yellow.x"}[place];
                EXPECT_TRUE(merged.outcome.message.starts_with(name + ": "))
                    << merged.outcome.message;
            }
        // A 512-byte sink refuses the output before the merge can finish.
        EXPECT_EQ(mergeWideInMemory(deep, output, 512).outcome.status, Status::writeFailed);
    }
    testsupport::TempDir dir;
    // Four channels with alpha 30000 rather than 65535 make the magenta pass translucent, so the
    // merge must report unfit.
    ASSERT_TRUE(testsupport::writeWidePng(dir / "t.png", 300, 200, 4, false,
                                          [](int x, int, int s) { return s == 3 ? 30000 : x; }));
    EXPECT_EQ(mergeWideInMemory({deep[0], testsupport::readFile(dir / "t.png"), deep[2]},
                                kit::ImageFormat::tiff)
                  .outcome.status,
              Status::unfit);
    // JPEG holds only 8 bits, so a 16-bit merge into it ends as a write failure, not as unfit.
    EXPECT_EQ(mergeWideInMemory(deep, kit::ImageFormat::jpeg).outcome.status, Status::writeFailed);
}

// Each finding is read and passed to fuzzing::checkMerge, which returns a description when a
// promise is broken and nothing when all hold.
TEST(StreamedMergeFuzzRegressions, EveryPastFindingKeepsTheMergesPromises) {
    const std::filesystem::path folder = PRISEL_MERGE_FUZZ_REGRESSIONS;
    // The folder must exist. The count check afterwards keeps an empty folder from passing without
    // running anything.
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto bytes = kit::readFileLimited(entry.path());
        ASSERT_TRUE(bytes) << bytes.error().message;
        ++count;
        const auto broken = fuzzing::checkMerge(bytes.value());
        EXPECT_FALSE(broken) << entry.path().filename() << ": " << broken.value_or("");
    }
    EXPECT_GT(count, 0) << "no findings in " << folder;
}
