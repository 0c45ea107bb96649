// `prisel merge CYAN MAGENTA YELLOW -o OUT`: one trichrome picture from three photographs,
// through the same composite model as the capture screen.

#include "app/ArgumentParser.h"
#include "app/Commands.h"
#include "app/OutputFile.h"
#include "composite/PassAlignment.h"
#include "composite/PriselModelImpl.h"
#include "composite/StreamedMerge.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ImageCodec.h"
#include "kit/image/PictureMetadata.h"
#include "kit/io/FileIO.h"
#include "kit/io/TerminationSignals.h"
#include "kit/io/Translation.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace prisel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view usage =
    "usage: prisel merge CYAN MAGENTA YELLOW -o OUT [--align] [--strip] [--quality N] [--force]";

std::string help() {
    std::string text =
        kit::tr("Merge three exposures into one trichrome picture.\n"
                "\n"
                "The cyan pass gives the red channel, the magenta pass the green channel and the\n"
                "yellow pass the blue channel. A pass of another size is scaled to the cyan\n"
                "pass's size.\n");
    text += kit::tr("\n"
                    "Inputs are PNG, JPEG, TIFF, WebP, HEIC/HEIF or AVIF files (TIFF of 8 or 16\n"
                    "bits, grey or colour; 16-bit passes are merged at 8 bits); their orientation\n"
                    "is applied.\n");
    text +=
        kit::tr("\n"
                "With --align, the magenta and yellow passes are first lined up with the cyan\n"
                "pass (shift, turn and small zoom), so that what stood still is sharp even when\n"
                "the camera moved a little between the exposures; what moved keeps its coloured\n"
                "copies. A pass that cannot be lined up (too little detail, nothing in common\n"
                "with the cyan pass) is merged as it is, and one line on stderr says so.\n");
    text +=
        kit::tr("\n"
                "The merged picture keeps the cyan pass's EXIF and XMP metadata (date and time\n"
                "with its offset, camera, lens, exposure, place), marked upright and of the\n"
                "merged size, without the cyan pass's thumbnail.\n");
    text +=
        kit::tr("\n"
                "Options:\n"
                "  -o, --output OUT   the picture to write; .png, .jpg or .jpeg\n"
                "  --align            line the magenta and yellow passes up with the cyan pass\n"
                "  --strip            write no metadata into OUT\n"
                "  --quality N        JPEG quality, 1 to 100 (default 92)\n"
                "  --force            replace OUT when it exists\n"
                "  --help             show this text\n");
    text +=
        kit::tr("\n"
                "Exit status: 0 on success, 1 when an input cannot be read or OUT cannot be\n"
                "written (one line on stderr says which and why), 2 for wrong arguments.\n"
                "OUT is written atomically: it is either the whole picture or left untouched.\n");
    return text;
}

struct MergeOptions {
    std::vector<fs::path> inputs;
    std::optional<fs::path> output;
    int quality = 92;
    bool force = false;
    bool align = false;
    bool strip = false;
};

std::optional<kit::ImageFormat> formatForPath(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".png")
        return kit::ImageFormat::png;
    if (ext == ".jpg" || ext == ".jpeg")
        return kit::ImageFormat::jpeg;
    return std::nullopt;
}

kit::Result<std::vector<std::uint8_t>> encode(const kit::Image& image, kit::ImageFormat format,
                                              int quality, const kit::PictureMetadata& metadata) {
    kit::Result<std::vector<std::uint8_t>> bytes = std::vector<std::uint8_t>{};
    if (format == kit::ImageFormat::png) {
        bytes = kit::encodePng(image);
    } else {
        kit::JpegOptions options;
        options.quality = quality;
        bytes = kit::encodeJpeg(image, options);
    }
    if (!bytes || metadata.empty())
        return bytes;
    return kit::withMetadata(format, metadata, bytes.value());
}

// The cyan pass's metadata made fit for the merged picture, unless --strip asks for none. A
// pass whose metadata cannot be read is merged all the same, without it; `notice` then says so,
// for a merge that succeeds (a pass too damaged to decode has its own error).
kit::PictureMetadata mergedMetadata(const MergeOptions& options, kit::PixelSize size,
                                    std::string& notice) {
    if (options.strip)
        return {};
    auto metadata =
        kit::derivedMetadata(options.inputs[0], size, std::string("Prisel ") + PRISEL_VERSION);
    if (!metadata) {
        notice = kit::substitute(
            kit::tr("the metadata of {file} is left out: {reason}"),
            {{"file", options.inputs[0].string()}, {"reason", metadata.error().message}});
        return {};
    }
    return std::move(metadata).value();
}

// Runs the merge through the composite model, exactly as the capture screen does, and waits
// for its completion (which arrives on a pool thread).
PriselModelImpl::MergeOutcome mergeThroughModel(kit::Image cyan, kit::Image magenta,
                                                kit::Image yellow) {
    auto model = PriselModelImpl::create();
    model->setCyanImage(std::move(cyan));
    model->setMagentaImage(std::move(magenta));
    model->setYellowImage(std::move(yellow));
    std::promise<PriselModelImpl::MergeOutcome> merged;
    auto result = merged.get_future();
    model->mergeImagesWithOutcome(
        [&merged](PriselModelImpl::MergeOutcome outcome) { merged.set_value(std::move(outcome)); });
    return result.get();
}

// Decodes a pass turned upright as it is read and, when `cap` is given, reduced as it is read
// to at most that size, so that no pass holds more pixels than the merged picture.
kit::Result<kit::Image> decodePass(const fs::path& path, std::optional<kit::PixelSize> cap) {
    kit::DecodeOptions options;
    options.upright = true;
    options.maximumSize = cap;
    return kit::decodeImageFile(path, options);
}

int writeOutput(const fs::path& output, const kit::Result<std::vector<std::uint8_t>>& bytes,
                bool force) {
    if (!bytes)
        return failure(output.string() + ": " + bytes.error().message);
    auto written = kit::writeFileAtomically(
        output, bytes.value(), force ? kit::ExistingFile::replace : kit::ExistingFile::keep);
    if (!written)
        return failure(written.error().message);
    return 0;
}

// Merges passes of one size that need no turning as they are decoded, and writes OUT: the exit
// status. None when a pass turns out not to suit: the caller then merges the plain way.
std::optional<int> streamedMerge(const MergeOptions& options, kit::ImageFormat format,
                                 kit::PixelSize size, const kit::PictureMetadata& metadata) {
    std::array<PassRowReader, 3> passes;
    for (std::size_t p = 0; p < 3; ++p)
        passes[p] = [&path = options.inputs[p]](const kit::RowHandler& handRow) {
            return kit::decodeImageFileRows(path, handRow);
        };
    // The file is written as the rows are encoded; the decodes' outcome decides at the end
    // whether it is kept.
    StreamedMergeOutcome outcome;
    const kit::FileProducer produce = [&](const kit::ByteSink& sink) -> kit::Result<void> {
        outcome = mergeStreamed(passes, size, {format, options.quality},
                                kit::embeddingMetadata(format, metadata, sink));
        switch (outcome.status) {
        case StreamedMergeOutcome::Status::merged:
            return {};
        case StreamedMergeOutcome::Status::passFailed:
            return kit::Error{outcome.message};
        case StreamedMergeOutcome::Status::writeFailed:
            return kit::Error{options.output->string() + ": " + outcome.message};
        case StreamedMergeOutcome::Status::unfit:
            break;
        }
        return kit::Error{"unfit"};
    };
    const auto written = kit::produceFileAtomically(*options.output, produce,
                                                    options.force ? kit::ExistingFile::replace
                                                                  : kit::ExistingFile::keep);
    if (outcome.status == StreamedMergeOutcome::Status::unfit)
        return std::nullopt;
    if (!written)
        return failure(written.error().message);
    return 0;
}

// Lines the decoded passes up when asked, merges them through the model and writes OUT.
int mergeDecoded(const MergeOptions& options, kit::ImageFormat format,
                 const kit::PictureMetadata& metadata, kit::Image cyan, kit::Image magentaFrame,
                 kit::Image yellowFrame) {
    const fs::path& output = *options.output;
    if (options.align) {
        // The frames are moved in, so each as decoded goes once it is aligned.
        AlignedPasses aligned = alignPasses(cyan, std::move(magentaFrame), std::move(yellowFrame));
        for (const auto& notice : aligned.notices())
            std::fprintf(stderr, "prisel: %s\n", notice.c_str());
        magentaFrame = std::move(aligned.magenta.image);
        yellowFrame = std::move(aligned.yellow.image);
    }
    auto outcome =
        mergeThroughModel(std::move(cyan), std::move(magentaFrame), std::move(yellowFrame));
    if (const auto* failed = std::get_if<MergeFailure>(&outcome)) {
        const fs::path& input = options.inputs[static_cast<std::size_t>(failed->frame)];
        return failure(input.string() + ": " + failed->reason);
    }
    std::optional<kit::Image> merged = std::move(std::get<kit::Image>(outcome));
    outcome = MergeFailure{};

    auto bytes = encode(*merged, format, options.quality, metadata);
    merged.reset();
    return writeOutput(output, bytes, options.force);
}

int merge(const MergeOptions& options, kit::ImageFormat format) {
    // SIGTERM and SIGINT remove a named temporary file of the write before the program ends.
    kit::installTerminationHandlers();
    const fs::path& output = *options.output;
    if (const auto problem = outputFolderProblem(output))
        return failure(output.string() + ": " + *problem);
    if (const auto problem = existingOutputProblem(output, options.force))
        return failure(*problem);

    // The cyan pass sets the merged picture's size; its header tells it before any decoding.
    const auto header = kit::readImageHeaderFile(options.inputs[0]);
    if (!header)
        return failure(header.error().message);
    const kit::PixelSize mergedSize = header.value().shownSize();
    std::string notice;
    const kit::PictureMetadata metadata = mergedMetadata(options, mergedSize, notice);
    const auto done = [&notice](int status) {
        if (status == 0 && !notice.empty())
            std::fprintf(stderr, "prisel: %s\n", notice.c_str());
        return status;
    };

    // Passes of one size that need no turning are encoded as they are decoded.
    bool streams = !options.align;
    for (const auto& input : options.inputs) {
        const auto passHeader = kit::readImageHeaderFile(input);
        streams = streams && passHeader && passHeader.value().size == mergedSize &&
                  passHeader.value().orientation == kit::Orientation::up;
    }
    if (streams)
        if (const auto status = streamedMerge(options, format, mergedSize, metadata))
            return done(*status);

    // Decode the three passes side by side: two on the pool, one here.
    auto decodeOnPool = [](fs::path path, std::optional<kit::PixelSize> cap) {
        auto task = std::make_shared<std::packaged_task<kit::Result<kit::Image>()>>(
            [path = std::move(path), cap] { return decodePass(path, cap); });
        auto future = task->get_future();
        kit::DispatchQueue::global().async([task] { (*task)(); });
        return future;
    };
    auto cyanFuture = decodeOnPool(options.inputs[0], std::nullopt);
    auto magentaFuture = decodeOnPool(options.inputs[1], mergedSize);
    auto yellow = decodePass(options.inputs[2], mergedSize);
    auto cyan = cyanFuture.get();
    auto magenta = magentaFuture.get();
    for (const auto* decoded : {&cyan, &magenta, &yellow})
        if (!decoded->ok())
            return failure(decoded->error().message);

    return done(mergeDecoded(options, format, metadata, std::move(cyan).value(),
                             std::move(magenta).value(), std::move(yellow).value()));
}

} // namespace

int runMergeCommand(std::span<const std::string_view> arguments) {
    MergeOptions options;
    ArgumentParser parser;
    parser.stop({"--help", "-h"});
    parser.option({"-o", "--output"}, kit::tr("-o needs a file name"), [&](std::string_view value) {
        options.output = fs::path(value);
        return true;
    });
    parser.option({"--quality"}, kit::tr("--quality needs a number from 1 to 100"),
                  [&](std::string_view value) {
                      int quality = 0;
                      const char* end = value.data() + value.size();
                      if (std::from_chars(value.data(), end, quality).ptr != end || quality < 1 ||
                          quality > 100)
                          return false;
                      options.quality = quality;
                      return true;
                  });
    parser.flag({"--force"}, [&] { options.force = true; });
    parser.flag({"--align"}, [&] { options.align = true; });
    parser.flag({"--strip"}, [&] { options.strip = true; });
    parser.positional([&](std::string_view argument) { options.inputs.emplace_back(argument); });
    switch (parser.parse(arguments)) {
    case ArgumentParser::Outcome::stopped:
        std::fputs(help().c_str(), stdout);
        std::printf("\n%.*s\n", static_cast<int>(usage.size()), usage.data());
        return 0;
    case ArgumentParser::Outcome::failed:
        return usageError(usage, parser.problem());
    case ArgumentParser::Outcome::parsed:
        break;
    }
    if (options.inputs.size() != 3)
        return usageError(usage, kit::tr("merge needs exactly three pictures"));
    if (!options.output)
        return usageError(usage, kit::tr("merge needs -o OUT"));
    const auto format = formatForPath(*options.output);
    if (!format)
        return usageError(usage, kit::tr("OUT must end in .png, .jpg or .jpeg"));
    return merge(options, *format);
}

} // namespace prisel
