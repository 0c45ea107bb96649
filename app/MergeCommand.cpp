// `prisel merge CYAN MAGENTA YELLOW -o OUT`: one trichrome picture from three photographs,
// through the same composite model as the capture screen.

#include "app/ArgumentParser.h"
#include "app/Commands.h"
#include "composite/PassAlignment.h"
#include "composite/PriselModelImpl.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ImageCodec.h"
#include "kit/io/FileIO.h"
#include "kit/io/TerminationSignals.h"
#include "kit/io/Translation.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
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

// The rows of the three passes as their decodes, one thread each, put them in, for an encoder
// that follows them band by band.
class PassRows {
  public:
    // From a decoding thread: pass `pass` has `rows` final rows from the top at `pixels`.
    void decoded(int pass, const std::uint32_t* pixels, int rows) {
        {
            std::lock_guard lock(m_mutex);
            m_pixels[index(pass)] = pixels;
            m_rows[index(pass)] = rows;
        }
        m_changed.notify_all();
    }
    // From a decoding thread: the decode of `pass` is over, whatever its outcome.
    void ended(int pass) {
        {
            std::lock_guard lock(m_mutex);
            m_ended[index(pass)] = true;
        }
        m_changed.notify_all();
    }
    // Waits until every pass has its rows up to `end` and says where they are; false when a
    // decode ended without them.
    bool waitFor(int end, std::array<const std::uint32_t*, 3>& pixels) {
        std::unique_lock lock(m_mutex);
        for (std::size_t pass = 0; pass < 3; ++pass) {
            m_changed.wait(lock, [&] { return m_rows[pass] >= end || m_ended[pass]; });
            if (m_rows[pass] < end)
                return false;
        }
        pixels = m_pixels;
        return true;
    }
    [[nodiscard]] const std::uint32_t* pixels(int pass) {
        std::lock_guard lock(m_mutex);
        return m_pixels[index(pass)];
    }

  private:
    static std::size_t index(int pass) { return static_cast<std::size_t>(pass); }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::array<const std::uint32_t*, 3> m_pixels{};
    std::array<int, 3> m_rows{};
    std::array<bool, 3> m_ended{};
};

// The merged picture of three opaque upright passes of one size, written as their decodes go:
// red from the first, green from the second, blue from the third, which is what the model's
// drawing gives for opaque frames. Each pass is decoded on a thread of its own while this
// thread encodes, so that the encoder never waits for a whole pass. The decoded passes come
// back too: when a pass turns out not to suit (a transparent pixel, a size or orientation its
// header did not tell), `bytes` is none and the caller merges them through the model.
struct StreamedMerge {
    std::array<kit::Result<kit::Image>, 3> passes{kit::Error{}, kit::Error{}, kit::Error{}};
    std::optional<kit::Result<std::vector<std::uint8_t>>> bytes;
};

std::optional<StreamedMerge> streamedMerge(const MergeOptions& options, kit::ImageFormat format,
                                           kit::PixelSize size) {
    PassRows rows;
    StreamedMerge merged;
    std::vector<std::thread> decoders;
    try {
        for (int pass = 0; pass < 3; ++pass) {
            decoders.emplace_back([&, pass] {
                kit::DecodeOptions decode;
                decode.upright = true;
                decode.rowsDecoded = [&rows, pass](const std::uint32_t* pixels, int count) {
                    rows.decoded(pass, pixels, count);
                };
                merged.passes[static_cast<std::size_t>(pass)] =
                    kit::decodeImageFile(options.inputs[static_cast<std::size_t>(pass)], decode);
                rows.ended(pass);
            });
        }
    } catch (const std::system_error&) {
        // No thread to spare: the passes decoded so far are waited for, and the merge goes the
        // plain way.
        for (int pass = static_cast<int>(decoders.size()); pass < 3; ++pass)
            rows.ended(pass);
        for (auto& decoder : decoders)
            decoder.join();
        return std::nullopt;
    }

    bool transparent = false;
    const auto width = static_cast<std::size_t>(size.width);
    kit::RowSource source{size, [&](int first, int count, std::uint32_t* out) {
                              std::array<const std::uint32_t*, 3> pixels{};
                              if (!rows.waitFor(first + count, pixels))
                                  return false;
                              const std::size_t start = static_cast<std::size_t>(first) * width;
                              const std::size_t n = static_cast<std::size_t>(count) * width;
                              const std::uint32_t* red = pixels[0] + start;
                              const std::uint32_t* green = pixels[1] + start;
                              const std::uint32_t* blue = pixels[2] + start;
                              std::uint32_t alpha = 0xffffffffu;
                              for (std::size_t i = 0; i < n; ++i) {
                                  alpha &= red[i] & green[i] & blue[i];
                                  out[i] = 0xff000000u | (red[i] & 0x00ff0000u) |
                                           (green[i] & 0x0000ff00u) | (blue[i] & 0x000000ffu);
                              }
                              transparent = (alpha >> 24) != 0xff;
                              return !transparent;
                          }};
    auto bytes =
        format == kit::ImageFormat::png ? kit::encodePng(source) : kit::encodeJpeg(source, [&] {
            kit::JpegOptions jpeg;
            jpeg.quality = options.quality;
            return jpeg;
        }());
    for (auto& decoder : decoders)
        decoder.join();

    // The rows encoded must be the passes as decoded: same buffer, upright, of the merged size.
    bool suits = !transparent;
    for (int pass = 0; pass < 3; ++pass) {
        const auto& decoded = merged.passes[static_cast<std::size_t>(pass)];
        if (!decoded.ok())
            return merged; // the caller reports the failure
        suits = suits && decoded.value().pixels() == rows.pixels(pass) &&
                decoded.value().pixelSize() == size &&
                decoded.value().orientation() == kit::Orientation::up;
    }
    if (suits)
        merged.bytes = std::move(bytes);
    return merged;
}

// Why OUT cannot be written into its folder, if it cannot: checked before any decoding, so a
// mistyped folder costs no work.
std::optional<std::string> outputFolderProblem(const fs::path& output) {
    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
    std::error_code ec;
    const auto status = fs::status(folder, ec);
    if (status.type() == fs::file_type::not_found)
        return kit::substitute(kit::tr("the folder {folder} does not exist"),
                               {{"folder", folder.string()}});
    if (ec)
        return folder.string() + ": " + ec.message();
    if (!fs::is_directory(status))
        return kit::substitute(kit::tr("{folder} is not a folder"), {{"folder", folder.string()}});
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return kit::substitute(kit::tr("cannot write into the folder {folder}: {reason}"),
                               {{"folder", folder.string()}, {"reason", std::strerror(errno)}});
    return std::nullopt;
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

// Lines the decoded passes up when asked, merges them through the model and writes OUT.
int mergeDecoded(const MergeOptions& options, kit::ImageFormat format, kit::Image cyan,
                 kit::Image magentaFrame, kit::Image yellowFrame) {
    const fs::path& output = *options.output;
    if (options.align) {
        // The frames are moved in, so each as decoded goes once it is aligned.
        AlignedPasses aligned = alignPasses(cyan, std::move(magentaFrame), std::move(yellowFrame));
        for (const auto& [pass, frame] :
             {std::pair<AlignedPass, const AlignedFrame*>{AlignedPass::magenta, &aligned.magenta},
              {AlignedPass::yellow, &aligned.yellow}})
            if (!frame->isAligned())
                std::fprintf(stderr, "prisel: %s\n",
                             usedAsItIsNotice(pass, frame->problem).c_str());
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

    auto bytes = encode(*merged, format, options.quality);
    merged.reset();
    return writeOutput(output, bytes, options.force);
}

int merge(const MergeOptions& options, kit::ImageFormat format) {
    // SIGTERM and SIGINT remove a named temporary file of the write before the program ends.
    kit::installTerminationHandlers();
    const fs::path& output = *options.output;
    std::error_code ec;
    if (const auto problem = outputFolderProblem(output))
        return failure(output.string() + ": " + *problem);
    if (!options.force && fs::exists(fs::symlink_status(output, ec)))
        return failure(
            kit::substitute(kit::tr("{file}: already exists (use --force to replace it)"),
                            {{"file", output.string()}}));

    // The cyan pass sets the merged picture's size; its header tells it before any decoding.
    const auto header = kit::readImageHeaderFile(options.inputs[0]);
    if (!header)
        return failure(header.error().message);
    const kit::PixelSize mergedSize = header.value().shownSize();

    // Passes of one size that need no turning are encoded as they are decoded.
    bool streams = !options.align;
    for (const auto& input : options.inputs) {
        const auto passHeader = kit::readImageHeaderFile(input);
        streams = streams && passHeader && passHeader.value().size == mergedSize &&
                  passHeader.value().orientation == kit::Orientation::up;
    }
    if (streams) {
        if (auto streamed = streamedMerge(options, format, mergedSize)) {
            for (const auto& decoded : streamed->passes)
                if (!decoded.ok())
                    return failure(decoded.error().message);
            if (streamed->bytes)
                return writeOutput(output, *streamed->bytes, options.force);
            return mergeDecoded(options, format, std::move(streamed->passes[0]).value(),
                                std::move(streamed->passes[1]).value(),
                                std::move(streamed->passes[2]).value());
        }
    }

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

    return mergeDecoded(options, format, std::move(cyan).value(), std::move(magenta).value(),
                        std::move(yellow).value());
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
