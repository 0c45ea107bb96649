// The streamed merge on passes in memory: what it writes, and how it ends when a pass breaks
// midway, a pass does not suit, or the sink fills up. Past findings of its fuzz target are
// replayed through the target's checks.
#include "composite/StreamedMerge.h"
#include "fuzz/MergeCheck.h"
#include "kit/io/FileIO.h"
#include "tests/support/Pixels.h"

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
    std::vector<std::uint32_t> pixels;
    std::uint32_t state = seed;
    for (int i = 0; i < width * height; ++i) {
        state = state * 1664525u + 1013904223u;
        const std::uint32_t r = (state >> 8) & 0xff, g = (state >> 16) & 0xff,
                            b = (state >> 24) & 0xff;
        pixels.push_back(alpha == 0xff ? rgb(r, g, b)
                                       : alpha << 24 | (r * alpha / 255) << 16 |
                                             (g * alpha / 255) << 8 | b * alpha / 255);
    }
    return testsupport::makeImage(width, height, pixels);
}

struct Merged {
    prisel::StreamedMergeOutcome outcome;
    Bytes file;
};

Merged mergeInMemory(const std::array<Bytes, 3>& passes, kit::ImageFormat format,
                     std::size_t sinkLimit = SIZE_MAX) {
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
            if (merged.file.size() + bytes.size() > sinkLimit)
                return false;
            merged.file.insert(merged.file.end(), bytes.begin(), bytes.end());
            return true;
        });
    return merged;
}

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

TEST(StreamedMerge, TakesEachChannelFromItsPass) {
    const auto passes = encodedPasses(kit::ImageFormat::png);
    const Merged merged = mergeInMemory(passes, kit::ImageFormat::png);
    ASSERT_EQ(merged.outcome.status, Status::merged) << merged.outcome.message;
    const auto picture = kit::decodeImage(merged.file, "merged");
    ASSERT_TRUE(picture.ok());
    std::array<kit::Image, 3> decoded;
    for (std::size_t p = 0; p < 3; ++p)
        decoded[p] = kit::decodeImage(passes[p], "pass").value();
    for (const auto& [x, y] : {std::pair{0, 0}, {399, 0}, {200, 150}, {0, 299}, {399, 299}}) {
        const std::uint32_t pixel = picture.value().pixel(x, y);
        EXPECT_EQ(pixel & 0xff0000u, decoded[0].pixel(x, y) & 0xff0000u) << x << "," << y;
        EXPECT_EQ(pixel & 0xff00u, decoded[1].pixel(x, y) & 0xff00u) << x << "," << y;
        EXPECT_EQ(pixel & 0xffu, decoded[2].pixel(x, y) & 0xffu) << x << "," << y;
    }
}

// Each pass cut short at several points, in both formats and into both formats: the merge
// names the pass and ends cleanly, wherever the encoder had got to (under ASan, a stale output
// buffer shows here).
TEST(StreamedMerge, APassThatBreaksMidwayIsNamedWhereverTheEncoderHadGot) {
    for (const auto input : formats)
        for (const auto output : formats)
            for (std::size_t place = 0; place < 3; ++place)
                for (const int percent : {2, 25, 60, 90}) {
                    auto passes = encodedPasses(input);
                    passes[place].resize(passes[place].size() * std::size_t(percent) / 100);
                    const Merged merged = mergeInMemory(passes, output);
                    const std::string what = std::string(nameOf(input)) + " to " + nameOf(output) +
                                             ", pass " + std::to_string(place) + " cut at " +
                                             std::to_string(percent) + "%";
                    EXPECT_EQ(merged.outcome.status, Status::passFailed) << what;
                    const std::string name = std::array{"cyan.x", "magenta.x", "yellow.x"}[place];
                    EXPECT_TRUE(merged.outcome.message.starts_with(name + ": "))
                        << what << ": " << merged.outcome.message;
                }
}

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
    for (const auto& c : cases)
        for (const auto output : formats) {
            const Merged merged = mergeInMemory({whole[0], c.magenta, whole[2]}, output);
            EXPECT_EQ(merged.outcome.status, Status::unfit) << c.what << " to " << nameOf(output);
        }
}

TEST(StreamedMergeFuzzRegressions, EveryPastFindingKeepsTheMergesPromises) {
    const std::filesystem::path folder = PRISEL_MERGE_FUZZ_REGRESSIONS;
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
