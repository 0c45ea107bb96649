// `prisel merge CYAN MAGENTA YELLOW -o OUT`: one trichrome picture from three photographs,
// through the same composite model as the capture screen.

#include "app/ArgumentParser.h"
#include "app/Commands.h"
#include "app/OutputFile.h"
#include "composite/PassAlignment.h"
#include "composite/PriselModelImpl.h"
#include "composite/StreamedMerge.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ColorConversion.h"
#include "kit/image/ColorProfile.h"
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
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace prisel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view usage =
    "usage: prisel merge CYAN MAGENTA YELLOW -o OUT [--align] [--strip] [--quality N]\n"
    "                    [--compression deflate|lzw] [--force]";

std::string help() {
    std::string text =
        kit::tr("Merge three exposures into one trichrome picture.\n"
                "\n"
                "The cyan pass gives the red channel, the magenta pass the green channel and the\n"
                "yellow pass the blue channel. A pass of another size is scaled to the cyan\n"
                "pass's size.\n");
    text += kit::tr("\n"
                    "Inputs are PNG, JPEG, TIFF, WebP, HEIC/HEIF or AVIF files (PNG and TIFF of\n"
                    "8 or 16 bits, grey or colour); their orientation is applied.\n");
    text += kit::tr("\n"
                    "When a pass has 16 bits a sample, the merge keeps them: a PNG or TIFF OUT is\n"
                    "written with 16 bits a sample, each channel exactly as its pass has it, and\n"
                    "8-bit passes beside it are widened exactly. A JPEG OUT has 8 bits, rounded\n"
                    "from 16. Passes that must be scaled, turned or lined up, or that have\n"
                    "transparency, are merged at 8 bits, and one line on stderr says so. TIFF is\n"
                    "written with Deflate compression (--compression lzw for LZW), 8 bits a\n"
                    "sample from 8-bit passes.\n");
    text += kit::tr("\n"
                    "Camera RAW files are inputs too (DNG, CR2, CR3, NEF, ARW, ORF, RW2, RAF, PEF\n"
                    "and the other formats LibRaw reads): demosaiced at full size into sRGB with\n"
                    "the camera's white balance, upright.\n");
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
                "Colour: a pass's ICC profile (or EXIF's word for Adobe RGB) says its colour\n"
                "space, and a pass without one is sRGB. The magenta and yellow passes are\n"
                "converted into the cyan pass's space before their channels are taken, and OUT\n"
                "carries the cyan pass's profile, or says sRGB, even with --strip.\n");
    text +=
        kit::tr("\n"
                "Options:\n"
                "  -o, --output OUT   the picture to write; .png, .jpg, .jpeg, .tif or .tiff\n"
                "  --align            line the magenta and yellow passes up with the cyan pass\n"
                "  --strip            write no metadata into OUT (the colour profile stays)\n"
                "  --quality N        JPEG quality, 1 to 100 (default 92)\n"
                "  --compression C    TIFF compression, deflate (default) or lzw\n"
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
    kit::TiffOptions tiff;
};

std::optional<kit::ImageFormat> formatForPath(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".png")
        return kit::ImageFormat::png;
    if (ext == ".jpg" || ext == ".jpeg")
        return kit::ImageFormat::jpeg;
    if (ext == ".tif" || ext == ".tiff")
        return kit::ImageFormat::tiff;
    return std::nullopt;
}

kit::Result<std::vector<std::uint8_t>> encode(const kit::Image& image, kit::ImageFormat format,
                                              const MergeOptions& options,
                                              const kit::PictureMetadata& metadata) {
    kit::Result<std::vector<std::uint8_t>> bytes = std::vector<std::uint8_t>{};
    if (format == kit::ImageFormat::png) {
        bytes = kit::encodePng(image);
    } else if (format == kit::ImageFormat::tiff) {
        // The merged picture is upright; TIFF keeps its colours as JPEG does, without alpha.
        const auto width = static_cast<std::size_t>(image.pixelSize().width);
        bytes = kit::encodeTiff(
            kit::RowSource{image.pixelSize(),
                           [&image, width](int first, int count, std::uint32_t* out) {
                               std::copy_n(image.pixels() + static_cast<std::size_t>(first) * width,
                                           static_cast<std::size_t>(count) * width, out);
                               return true;
                           }},
            options.tiff);
    } else {
        kit::JpegOptions jpeg;
        jpeg.quality = options.quality;
        bytes = kit::encodeJpeg(image, jpeg);
    }
    if (!bytes || metadata.empty())
        return bytes;
    return kit::withMetadata(format, metadata, bytes.value());
}

// The cyan pass's metadata made fit for the merged picture, unless --strip asks for none, and
// the colour space of its pixels, `color`, which is written even then: without it the pixels
// would be read as sRGB. A pass whose metadata cannot be read is merged all the same, without
// it; `notice` then says so, for a merge that succeeds (a pass too damaged to decode has its own
// error).
kit::PictureMetadata mergedMetadata(const MergeOptions& options, kit::PixelSize size,
                                    const kit::ColorProfile& color, std::string& notice) {
    if (options.strip)
        return {{}, {}, color};
    auto metadata = kit::derivedMetadata(options.inputs[0], size,
                                         std::string("Prisel ") + PRISEL_VERSION, color);
    if (!metadata) {
        notice = kit::substitute(
            kit::tr("the metadata of {file} is left out: {reason}"),
            {{"file", options.inputs[0].string()}, {"reason", metadata.error().message}});
        return {{}, {}, color};
    }
    return std::move(metadata).value();
}

// The merged picture's colour space (the cyan pass's) and, per pass, the conversion of its
// pixels into it; none for the cyan pass and for passes already in it.
struct PassColors {
    kit::ColorProfile cyan;
    std::array<std::optional<kit::ColorConversion>, 3> conversions;     // of 8-bit rows
    std::array<std::optional<kit::ColorConversion>, 3> wideConversions; // of 16-bit rows
};

// Reads the passes' colour spaces. `notices` gains a line for each pass whose colour profile
// cannot be used, whose pixels are then taken as they are.
PassColors passColors(const MergeOptions& options, std::vector<std::string>& notices) {
    std::array<kit::ColorProfile, 3> profiles;
    for (std::size_t p = 0; p < 3; ++p) {
        auto profile = kit::readColorProfile(options.inputs[p]);
        if (profile)
            profiles[p] = profile.value();
        else
            notices.push_back(kit::substitute(kit::tr("{reason}; its colours are taken as sRGB"),
                                              {{"reason", profile.error().message}}));
    }
    PassColors colors{profiles[0], {}, {}};
    for (std::size_t p = 1; p < 3; ++p) {
        auto conversion = kit::ColorConversion::between(profiles[p], profiles[0],
                                                        kit::ColorConversion::Pixels::argb32);
        auto wide = kit::ColorConversion::between(profiles[p], profiles[0],
                                                  kit::ColorConversion::Pixels::rgba16);
        if (conversion && wide) {
            colors.conversions[p] = conversion.value();
            colors.wideConversions[p] = wide.value();
        } else {
            notices.push_back(options.inputs[p].string() + ": " +
                              (conversion ? wide.error() : conversion.error()).message);
        }
    }
    return colors;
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
// With `conversion`, the pass is then converted into the merge's colour space.
kit::Result<kit::Image> decodePass(const fs::path& path, std::optional<kit::PixelSize> cap,
                                   const std::optional<kit::ColorConversion>& conversion) {
    kit::DecodeOptions options;
    options.upright = true;
    options.maximumSize = cap;
    auto decoded = kit::decodeImageFile(path, options);
    if (!decoded || !conversion)
        return decoded;
    auto converted = conversion->converted(decoded.value());
    if (!converted)
        return kit::Error{path.string() + ": " + converted.error().message};
    return converted;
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

// The depth a merge keeps: 16 bits a sample when a pass has them and OUT can hold them.
enum class MergeDepth { eight, sixteen };

// Merges passes of one size that need no turning as they are decoded, and writes OUT: the exit
// status. None when a pass turns out not to suit: the caller then merges the plain way.
std::optional<int> streamedMerge(const MergeOptions& options, kit::ImageFormat format,
                                 MergeDepth depth, kit::PixelSize size,
                                 const kit::PictureMetadata& metadata, const PassColors& colors) {
    std::array<PassRowReader, 3> passes;
    std::array<WidePassRowReader, 3> widePasses;
    for (std::size_t p = 0; p < 3; ++p) {
        passes[p] = [&path = options.inputs[p],
                     &conversion = colors.conversions[p]](const kit::RowHandler& handRow) {
            // Rows in another colour space are converted on the pass's own thread.
            if (conversion)
                return kit::decodeImageFileRows(path, conversion->converting(handRow));
            return kit::decodeImageFileRows(path, handRow);
        };
        widePasses[p] = [&path = options.inputs[p], &conversion = colors.wideConversions[p]](
                            const kit::WideRowHandler& handRow) {
            if (conversion)
                return kit::decodeImageFileWideRows(path, conversion->convertingWide(handRow));
            return kit::decodeImageFileWideRows(path, handRow);
        };
    }
    // The file is written as the rows are encoded; the decodes' outcome decides at the end
    // whether it is kept.
    StreamedMergeOutcome outcome;
    const kit::FileProducer produce = [&](const kit::ByteSink& sink) -> kit::Result<void> {
        const MergedFileFormat file{format, options.quality, options.tiff};
        // A TIFF is made in memory anyway; its metadata goes in once it is whole.
        std::vector<std::uint8_t> tiff;
        const bool collects = format == kit::ImageFormat::tiff && !metadata.empty();
        const kit::ByteSink toFile =
            collects ? kit::ByteSink([&tiff](std::span<const std::uint8_t> bytes) {
                try {
                    tiff.insert(tiff.end(), bytes.begin(), bytes.end());
                    return true;
                } catch (const std::bad_alloc&) {
                    return false;
                }
            })
                     : kit::embeddingMetadata(format, metadata, sink);
        outcome = depth == MergeDepth::sixteen ? mergeStreamed(widePasses, size, file, toFile)
                                               : mergeStreamed(passes, size, file, toFile);
        if (collects && outcome.status == StreamedMergeOutcome::Status::merged) {
            const auto withMetadata = kit::withMetadata(format, metadata, tiff);
            tiff = {};
            if (!withMetadata)
                outcome = {StreamedMergeOutcome::Status::writeFailed, withMetadata.error().message};
            else if (!sink(withMetadata.value()))
                outcome = {StreamedMergeOutcome::Status::writeFailed, "stopped"};
        }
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

    auto bytes = encode(*merged, format, options, metadata);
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
    std::vector<std::string> notices;
    const PassColors colors = passColors(options, notices);
    std::string notice;
    const kit::PictureMetadata metadata = mergedMetadata(options, mergedSize, colors.cyan, notice);
    if (!notice.empty())
        notices.push_back(notice);
    const auto done = [&notices](int status) {
        if (status == 0)
            for (const auto& line : notices)
                std::fprintf(stderr, "prisel: %s\n", line.c_str());
        return status;
    };

    // Passes of one size that need no turning are encoded as they are decoded. Only that merge
    // keeps 16 bits a sample: the plain way below runs at 8.
    bool streams = !options.align;
    bool deep = false;
    for (const auto& input : options.inputs) {
        const auto passHeader = kit::readImageHeaderFile(input);
        streams = streams && passHeader && passHeader.value().size == mergedSize &&
                  passHeader.value().orientation == kit::Orientation::up;
        deep = deep || (passHeader && passHeader.value().bitsPerSample > 8);
    }
    const MergeDepth depth =
        deep && format != kit::ImageFormat::jpeg ? MergeDepth::sixteen : MergeDepth::eight;
    if (streams)
        if (const auto status = streamedMerge(options, format, depth, mergedSize, metadata, colors))
            return done(*status);
    if (depth == MergeDepth::sixteen) {
        const std::string reduced =
            options.align ? kit::tr("passes lined up with --align are merged at 8 bits a sample")
                          : kit::tr("passes of other sizes, turned or with transparency are "
                                    "merged at 8 bits a sample");
        notices.insert(notices.begin(), reduced);
    }

    // Decode the three passes side by side: two on the pool, one here.
    auto decodeOnPool = [](fs::path path, std::optional<kit::PixelSize> cap,
                           std::optional<kit::ColorConversion> conversion) {
        auto task = std::make_shared<std::packaged_task<kit::Result<kit::Image>()>>(
            [path = std::move(path), cap, conversion = std::move(conversion)] {
                return decodePass(path, cap, conversion);
            });
        auto future = task->get_future();
        kit::DispatchQueue::global().async([task] { (*task)(); });
        return future;
    };
    auto cyanFuture = decodeOnPool(options.inputs[0], std::nullopt, std::nullopt);
    auto magentaFuture = decodeOnPool(options.inputs[1], mergedSize, colors.conversions[1]);
    auto yellow = decodePass(options.inputs[2], mergedSize, colors.conversions[2]);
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
    parser.option({"--compression"}, kit::tr("--compression needs deflate or lzw"),
                  [&](std::string_view value) {
                      if (value != "deflate" && value != "lzw")
                          return false;
                      options.tiff.compression = value == "lzw" ? kit::TiffCompression::lzw
                                                                : kit::TiffCompression::deflate;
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
        return usageError(usage, kit::tr("OUT must end in .png, .jpg, .jpeg, .tif or .tiff"));
    return merge(options, *format);
}

} // namespace prisel
