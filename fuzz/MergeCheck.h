#pragma once

// The promises of the streamed merge, at 8 or 16 bits a sample, checked on any three inputs: the
// merge either writes the picture the three passes make, or says which pass it could not read, or
// finds a pass unfit, and never breaks the heap on the way (the fuzz build runs it under ASan). The
// input is one selector byte, two 3-byte little-endian lengths (the cyan and magenta passes), then
// the three passes, the yellow one taking the rest. The fuzz target stops on a broken promise; the
// unit tests replay its past findings (fuzz/merge-regressions) through it.
#include "composite/StreamedMerge.h"
#include "kit/image/ImageCodec.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fuzzing {

// Larger merges only measure the machine.
inline constexpr long long maxMergedPixels = 1LL << 20;

struct MergeInput {
    bool jpeg = false;
    // When set, the sink refuses the bytes after this many, as a full disk would.
    std::optional<std::size_t> sinkLimit;
    std::array<std::span<const std::uint8_t>, 3> passes;
};

[[nodiscard]] inline std::optional<MergeInput> splitMergeInput(std::span<const std::uint8_t> data) {
    if (data.size() < 7)
        return std::nullopt;
    MergeInput input;
    const std::uint8_t selector = data[0];
    input.jpeg = (selector & 1) != 0;
    if (selector & 2)
        input.sinkLimit = static_cast<std::size_t>(selector >> 2) * 256;
    std::size_t lengths[2];
    for (std::size_t i = 0; i < 2; ++i)
        lengths[i] = std::size_t{data[1 + 3 * i]} | std::size_t{data[2 + 3 * i]} << 8 |
                     std::size_t{data[3 + 3 * i]} << 16;
    std::span<const std::uint8_t> rest = data.subspan(7);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t length = std::min(lengths[i], rest.size());
        input.passes[i] = rest.first(length);
        rest = rest.subspan(length);
    }
    input.passes[2] = rest;
    return input;
}

// The bytes of a fuzz input made of three passes (for seeds and tests).
[[nodiscard]] inline std::vector<std::uint8_t>
joinMergeInput(std::uint8_t selector, const std::array<std::vector<std::uint8_t>, 3>& passes) {
    std::vector<std::uint8_t> out{selector};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t length = passes[i].size();
        out.push_back(static_cast<std::uint8_t>(length));
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(length >> 16));
    }
    for (const auto& pass : passes)
        out.insert(out.end(), pass.begin(), pass.end());
    return out;
}

// A pass decoded whole as 16-bit RGBA samples, as a check reads it; none when it cannot be.
[[nodiscard]] inline std::optional<std::vector<std::uint16_t>>
wideSamples(std::span<const std::uint8_t> bytes, const char* name,
            const kit::DecodeOptions& limits) {
    std::vector<std::uint16_t> samples;
    const auto read = kit::decodeImageWideRows(
        bytes, name,
        [&](int, std::span<const std::uint16_t> row) {
            samples.insert(samples.end(), row.begin(), row.end());
            return true;
        },
        limits);
    if (!read)
        return std::nullopt;
    return samples;
}

// None when every promise held, else the one that broke. When a pass's header tells 16 bits a
// sample the merge runs at 16 bits, as `prisel merge` does, into PNG or (where the selector asks
// for JPEG, which holds 8 bits) TIFF.
[[nodiscard]] inline std::optional<std::string> checkMerge(std::span<const std::uint8_t> data) {
    const auto input = splitMergeInput(data);
    if (!input)
        return std::nullopt;
    static constexpr std::array<const char*, 3> names{"cyan", "magenta", "yellow"};
    kit::DecodeOptions limits;
    limits.pixelLimit = maxMergedPixels;
    const auto header = kit::readImageHeader(input->passes[0], names[0], limits);
    if (!header || header.value().orientation != kit::Orientation::up)
        return std::nullopt;
    const kit::PixelSize size = header.value().size;
    bool deep = false;
    for (std::size_t p = 0; p < 3; ++p) {
        const auto passHeader = kit::readImageHeader(input->passes[p], names[p], limits);
        deep = deep || (passHeader && passHeader.value().bitsPerSample > 8);
    }
    const kit::ImageFormat format = !input->jpeg ? kit::ImageFormat::png
                                    : deep       ? kit::ImageFormat::tiff
                                                 : kit::ImageFormat::jpeg;

    std::vector<std::uint8_t> file;
    bool refused = false;
    const kit::ByteSink sink = [&](std::span<const std::uint8_t> bytes) {
        if (input->sinkLimit && file.size() + bytes.size() > *input->sinkLimit) {
            refused = true;
            return false;
        }
        file.insert(file.end(), bytes.begin(), bytes.end());
        return true;
    };
    prisel::StreamedMergeOutcome outcome;
    if (deep) {
        std::array<prisel::WidePassRowReader, 3> readers;
        for (std::size_t p = 0; p < 3; ++p)
            readers[p] = [&input, p, limits](const kit::WideRowHandler& handRow) {
                return kit::decodeImageWideRows(input->passes[p], names[p], handRow, limits);
            };
        outcome = prisel::mergeStreamed(readers, size, {format, 90, {}}, sink);
    } else {
        std::array<prisel::PassRowReader, 3> readers;
        for (std::size_t p = 0; p < 3; ++p)
            readers[p] = [&input, p, limits](const kit::RowHandler& handRow) {
                return kit::decodeImageRows(input->passes[p], names[p], handRow, limits);
            };
        outcome = prisel::mergeStreamed(readers, size, {format, 90, {}}, sink);
    }

    using Status = prisel::StreamedMergeOutcome::Status;
    // What each pass gives when decoded whole, as the plain merge would read it.
    std::array<std::optional<kit::Image>, 3> whole;
    std::array<std::optional<std::vector<std::uint16_t>>, 3> wholeWide;
    for (std::size_t p = 0; p < 3; ++p) {
        if (deep)
            wholeWide[p] = wideSamples(input->passes[p], names[p], limits);
        else if (auto decoded = kit::decodeImage(input->passes[p], names[p], limits))
            whole[p] = std::move(decoded).value();
    }
    const bool allRead =
        deep ? wholeWide[0] && wholeWide[1] && wholeWide[2] : whole[0] && whole[1] && whole[2];

    switch (outcome.status) {
    case Status::passFailed: {
        const auto named = std::any_of(names.begin(), names.end(), [&](const char* name) {
            return outcome.message.starts_with(std::string(name) + ": ");
        });
        if (!named)
            return "a pass's failure that names no pass: " + outcome.message;
        if (allRead)
            return "a pass failed in the merge that decodes whole: " + outcome.message;
        return std::nullopt;
    }
    case Status::writeFailed:
        if (!refused)
            return "a write failure with a sink that took every byte: " + outcome.message;
        return std::nullopt;
    case Status::unfit:
        return std::nullopt;
    case Status::merged:
        break;
    }
    if (refused)
        return "a merge reported whole although the sink refused bytes";
    if (!allRead)
        return "a merge of a pass that cannot be read whole";
    if (deep) {
        const auto mergedHeader = kit::readImageHeader(file, "merged");
        if (!mergedHeader || mergedHeader.value().bitsPerSample != 16 ||
            mergedHeader.value().format != format)
            return "the merged file is not a 16-bit file of the format asked for";
        if (mergedHeader.value().size != size)
            return "the merged picture is not of the cyan pass's size";
        const auto merged = wideSamples(file, "merged", {});
        if (!merged)
            return "the merged file does not decode";
        for (const auto& pass : wholeWide)
            if (pass->size() != merged->size())
                return "a pass of another size than the merged picture was merged";
        // PNG and TIFF are lossless: each channel comes from its pass exactly, opaque.
        for (std::size_t i = 0; i + 3 < merged->size(); i += 4)
            if ((*merged)[i] != (*wholeWide[0])[i] || (*merged)[i + 1] != (*wholeWide[1])[i + 1] ||
                (*merged)[i + 2] != (*wholeWide[2])[i + 2] || (*merged)[i + 3] != 0xffff)
                return "the merged sample " + std::to_string(i / 4) +
                       " is not made of its passes' channels";
        return std::nullopt;
    }
    const auto merged = kit::decodeImage(file, "merged");
    if (!merged)
        return "the merged file does not decode: " + merged.error().message;
    if (merged.value().pixelSize() != size)
        return "the merged picture is not of the cyan pass's size";
    if (input->jpeg)
        return std::nullopt;
    // PNG is lossless: red, green and blue come from their passes exactly.
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const std::uint32_t expected = 0xff000000u | (whole[0]->pixel(x, y) & 0xff0000u) |
                                           (whole[1]->pixel(x, y) & 0xff00u) |
                                           (whole[2]->pixel(x, y) & 0xffu);
            if (merged.value().pixel(x, y) != expected)
                return "the merged pixel at " + std::to_string(x) + "," + std::to_string(y) +
                       " is not made of its passes' channels";
        }
    return std::nullopt;
}

} // namespace fuzzing
