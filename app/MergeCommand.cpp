// `prisel merge CYAN MAGENTA YELLOW -o OUT`: one trichrome picture from three photographs,
// through the same composite model as the capture screen.

#include "app/ArgumentParser.h"
#include "app/Commands.h"
#include "composite/PassAlignment.h"
#include "composite/PriselModelImpl.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ImageCodec.h"
#include "kit/io/FileIO.h"
#include "kit/io/Translation.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace prisel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view usage =
    "usage: prisel merge CYAN MAGENTA YELLOW -o OUT [--align] [--quality N] [--force]";

const char* help() {
    return kit::tr(
        "Merge three exposures into one trichrome picture.\n"
        "\n"
        "The cyan pass gives the red channel, the magenta pass the green channel and the\n"
        "yellow pass the blue channel. Inputs are PNG or JPEG files (EXIF orientation is\n"
        "applied); a pass of another size is scaled to the cyan pass's size.\n"
        "\n"
        "With --align, the magenta and yellow passes are first lined up with the cyan\n"
        "pass (shift, turn and small zoom), so that what stood still is sharp even when\n"
        "the camera moved a little between the exposures; what moved keeps its coloured\n"
        "copies. A pass that cannot be lined up (too little detail, nothing in common\n"
        "with the cyan pass) is merged as it is, and one line on stderr says so.\n"
        "\n"
        "Options:\n"
        "  -o, --output OUT   the picture to write; .png, .jpg or .jpeg\n"
        "  --align            line the magenta and yellow passes up with the cyan pass\n"
        "  --quality N        JPEG quality, 1 to 100 (default 92)\n"
        "  --force            replace OUT when it exists\n"
        "  --help             show this text\n"
        "\n"
        "Exit status: 0 on success, 1 when an input cannot be read or OUT cannot be\n"
        "written (one line on stderr says which and why), 2 for wrong arguments.\n"
        "OUT is written atomically: it is either the whole picture or left untouched.\n");
}

struct MergeOptions {
    std::vector<fs::path> inputs;
    std::optional<fs::path> output;
    int quality = 92;
    bool force = false;
    bool align = false;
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
                                              int quality) {
    if (format == kit::ImageFormat::png)
        return kit::encodePng(image);
    kit::JpegOptions options;
    options.quality = quality;
    return kit::encodeJpeg(image, options);
}

// Runs the merge through the composite model, exactly as the capture screen does, and waits
// for its completion (which arrives on a pool thread).
std::optional<kit::Image> mergeThroughModel(kit::Image cyan, kit::Image magenta,
                                            kit::Image yellow) {
    auto model = PriselModelImpl::create();
    model->setCyanImage(std::move(cyan));
    model->setMagentaImage(std::move(magenta));
    model->setYellowImage(std::move(yellow));
    std::promise<std::optional<kit::Image>> merged;
    auto result = merged.get_future();
    model->mergeImages(
        [&merged](std::optional<kit::Image> image) { merged.set_value(std::move(image)); });
    return result.get();
}

kit::Result<kit::Image> decodeUpright(const fs::path& path) {
    auto decoded = kit::decodeImageFile(path);
    if (!decoded)
        return decoded.error();
    return decoded.value().upright();
}

int merge(const MergeOptions& options, kit::ImageFormat format) {
    const fs::path& output = *options.output;
    std::error_code ec;
    if (!options.force && fs::exists(fs::symlink_status(output, ec)))
        return failure(
            kit::substitute(kit::tr("{file}: already exists (use --force to replace it)"),
                            {{"file", output.string()}}));

    // Decode the three passes side by side: two on the pool, one here.
    auto decodeOnPool = [](fs::path path) {
        auto task = std::make_shared<std::packaged_task<kit::Result<kit::Image>()>>(
            [path = std::move(path)] { return decodeUpright(path); });
        auto future = task->get_future();
        kit::DispatchQueue::global().async([task] { (*task)(); });
        return future;
    };
    auto cyanFuture = decodeOnPool(options.inputs[0]);
    auto magentaFuture = decodeOnPool(options.inputs[1]);
    auto yellow = decodeUpright(options.inputs[2]);
    auto cyan = cyanFuture.get();
    auto magenta = magentaFuture.get();
    for (const auto* decoded : {&cyan, &magenta, &yellow})
        if (!decoded->ok())
            return failure(decoded->error().message);

    kit::Image magentaFrame = std::move(magenta).value();
    kit::Image yellowFrame = std::move(yellow).value();
    if (options.align) {
        // The frames are moved in, so each as decoded goes once it is aligned.
        AlignedPasses aligned =
            alignPasses(cyan.value(), std::move(magentaFrame), std::move(yellowFrame));
        for (const auto& [pass, frame] :
             {std::pair<AlignedPass, const AlignedFrame*>{AlignedPass::magenta, &aligned.magenta},
              {AlignedPass::yellow, &aligned.yellow}})
            if (!frame->isAligned())
                std::fprintf(stderr, "prisel: %s\n",
                             usedAsItIsNotice(pass, frame->problem).c_str());
        magentaFrame = std::move(aligned.magenta.image);
        yellowFrame = std::move(aligned.yellow.image);
    }
    auto merged =
        mergeThroughModel(std::move(cyan).value(), std::move(magentaFrame), std::move(yellowFrame));
    if (!merged)
        return failure(kit::tr("the three pictures could not be merged"));

    auto bytes = encode(*merged, format, options.quality);
    merged.reset();
    if (!bytes)
        return failure(output.string() + ": " + bytes.error().message);
    auto written = kit::writeFileAtomically(output, bytes.value(),
                                            options.force ? kit::ExistingFile::replace
                                                          : kit::ExistingFile::keep);
    if (!written)
        return failure(written.error().message);
    return 0;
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
    parser.positional([&](std::string_view argument) { options.inputs.emplace_back(argument); });
    switch (parser.parse(arguments)) {
    case ArgumentParser::Outcome::stopped:
        std::fputs(help(), stdout);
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
