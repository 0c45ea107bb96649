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
#include <new>
#include <optional>
#include <span>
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

// The merged rows of three passes decoded side by side: each decode, on a thread of its own,
// puts its channel of each row into a ring of rows as the row comes (one plane a pass), and the
// encoder takes bands of merged rows once all three passes have them. So no pass is ever held
// whole, and a decode that runs ahead waits for room rather than taking memory.
class MergedRows {
  public:
    MergedRows(kit::PixelSize size, int ringRows)
        : m_size(size), m_ringRows(ringRows),
          m_ring(static_cast<std::size_t>(size.width) * 3 * static_cast<std::size_t>(ringRows)) {}

    // From the decoding thread of `pass`: its row `y`. Waits for room in the ring; false, to
    // stop that decode, when the row is not the next one of the merged size or the merge was
    // given up.
    bool put(int pass, int y, std::span<const std::uint32_t> row) {
        const auto p = static_cast<std::size_t>(pass);
        {
            std::unique_lock lock(m_mutex);
            if (y != m_rows[p] || y >= m_size.height ||
                row.size() != static_cast<std::size_t>(m_size.width)) {
                m_unsuitable = true;
                m_rowsIn.notify_all();
                return false;
            }
            m_room.wait(lock, [&] { return y < m_taken + m_ringRows || m_givenUp; });
            if (m_givenUp)
                return false;
        }
        // Only this pass writes its plane, and nothing reads the row until it is counted in
        // below. Red from the first pass, green from the second, blue from the third.
        const int shift = 16 - 8 * pass;
        std::uint8_t* out = plane(pass, y);
        std::uint32_t alpha = 0xffffffffu;
        for (std::size_t x = 0; x < row.size(); ++x) {
            alpha &= row[x];
            out[x] = static_cast<std::uint8_t>(row[x] >> shift);
        }
        std::lock_guard lock(m_mutex);
        m_rows[p] = y + 1;
        m_transparent = m_transparent || (alpha >> 24) != 0xff;
        if (m_wanted > 0 && readyRows() >= m_wanted)
            m_rowsIn.notify_all();
        return true;
    }

    // From a decoding thread: the decode of `pass` is over, whatever its outcome.
    void ended(int pass) {
        std::lock_guard lock(m_mutex);
        m_ended[static_cast<std::size_t>(pass)] = true;
        m_rowsIn.notify_all();
    }

    // From the encoder: rows `first` ... `first + count - 1`, waited for, into `out` (at most
    // the ring's rows). False when a decode ended without them or a pass does not suit: a
    // transparent pixel, a row unlike the merged size.
    bool take(int first, int count, std::uint32_t* out) {
        const int end = first + count;
        {
            std::unique_lock lock(m_mutex);
            m_wanted = end;
            m_rowsIn.wait(lock, [&] {
                if (m_unsuitable || m_transparent || readyRows() >= end)
                    return true;
                for (std::size_t p = 0; p < 3; ++p)
                    if (m_rows[p] < end && m_ended[p])
                        return true;
                return false;
            });
            m_wanted = 0;
            if (m_unsuitable || m_transparent || readyRows() < end)
                return false;
        }
        const auto width = static_cast<std::size_t>(m_size.width);
        for (int y = first; y < end; ++y) {
            std::uint32_t* row = out + static_cast<std::size_t>(y - first) * width;
            const std::uint8_t* red = plane(0, y);
            const std::uint8_t* green = plane(1, y);
            const std::uint8_t* blue = plane(2, y);
            for (std::size_t x = 0; x < width; ++x)
                row[x] = 0xff000000u | std::uint32_t{red[x]} << 16 | std::uint32_t{green[x]} << 8 |
                         blue[x];
        }
        {
            std::lock_guard lock(m_mutex);
            m_taken = end;
        }
        m_room.notify_all();
        return true;
    }

    // Lets every waiting decode go, to stop.
    void giveUp() {
        {
            std::lock_guard lock(m_mutex);
            m_givenUp = true;
        }
        m_room.notify_all();
    }

    // Once the decodes are over: whether the merge found a pass unfit to be merged row by row.
    [[nodiscard]] bool unfit() {
        std::lock_guard lock(m_mutex);
        return m_unsuitable || m_transparent;
    }

  private:
    // Where row `y` of a pass's plane lies in the ring.
    [[nodiscard]] std::uint8_t* plane(int pass, int y) {
        const auto width = static_cast<std::size_t>(m_size.width);
        const auto slot = static_cast<std::size_t>(y % m_ringRows);
        return m_ring.data() + (slot * 3 + static_cast<std::size_t>(pass)) * width;
    }
    [[nodiscard]] int readyRows() const { return std::min({m_rows[0], m_rows[1], m_rows[2]}); }

    const kit::PixelSize m_size;
    const int m_ringRows;
    // Per row slot, the red, green and blue planes, each filled by its pass's thread.
    std::vector<std::uint8_t> m_ring;
    std::mutex m_mutex;
    std::condition_variable m_rowsIn; // the encoder waits here
    std::condition_variable m_room;   // decodes wait here
    std::array<int, 3> m_rows{};      // rows put in, per pass
    std::array<bool, 3> m_ended{};
    int m_taken = 0;  // rows the encoder took
    int m_wanted = 0; // the row end the encoder waits for, when it waits
    bool m_unsuitable = false;
    bool m_transparent = false;
    bool m_givenUp = false;
};

// Rows the decodes may run ahead of the encoder.
constexpr int ringRows = 256;

// Merges three opaque upright passes of one size, read row by row while the merged rows are
// encoded, and writes OUT: the exit status. None when a pass turns out not to suit (a
// transparent pixel; a size or an orientation its header did not tell) or no thread is to be
// had: the caller then merges the plain way.
std::optional<int> streamedMerge(const MergeOptions& options, kit::ImageFormat format,
                                 kit::PixelSize size) {
    std::optional<MergedRows> rows;
    try {
        rows.emplace(size, ringRows);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    std::array<kit::Result<kit::Orientation>, 3> decoded{kit::Error{}, kit::Error{}, kit::Error{}};
    std::vector<std::thread> decoders;
    try {
        for (int pass = 0; pass < 3; ++pass) {
            decoders.emplace_back([&, pass] {
                const auto p = static_cast<std::size_t>(pass);
                decoded[p] = kit::decodeImageFileRows(
                    options.inputs[p], [&rows, pass](int y, std::span<const std::uint32_t> row) {
                        return rows->put(pass, y, row);
                    });
                rows->ended(pass);
            });
        }
    } catch (const std::system_error&) {
        rows->giveUp();
        for (auto& decoder : decoders)
            decoder.join();
        return std::nullopt;
    }
    const kit::RowSource source{size, [&](int first, int count, std::uint32_t* out) {
                                    return rows->take(first, count, out);
                                }};
    // The file is written as the rows are encoded; the decodes' outcome decides at the end
    // whether it is kept.
    bool unfit = false;
    const kit::FileProducer produce = [&](const kit::ByteSink& sink) -> kit::Result<void> {
        kit::Result<void> encoded;
        if (format == kit::ImageFormat::png) {
            encoded = kit::encodePng(source, {}, sink);
        } else {
            kit::JpegOptions jpeg;
            jpeg.quality = options.quality;
            auto bytes = kit::encodeJpeg(source, jpeg);
            if (!bytes)
                encoded = bytes.error();
            else if (!sink(bytes.value()))
                encoded = kit::Error{"stopped"};
        }
        rows->giveUp();
        for (auto& decoder : decoders)
            decoder.join();
        decoders.clear();
        // A pass that cannot be read is reported as such, whatever else happened.
        for (const auto& pass : decoded)
            if (!pass.ok() && !pass.error().message.ends_with(": stopped"))
                return pass.error();
        // An orientation told after the pixels: the plain way turns the pass.
        unfit = rows->unfit() || std::any_of(decoded.begin(), decoded.end(), [](const auto& pass) {
                    return !pass.ok() || pass.value() != kit::Orientation::up;
                });
        if (unfit)
            return kit::Error{"unfit"};
        if (!encoded)
            return kit::Error{options.output->string() + ": " + encoded.error().message};
        return {};
    };
    const auto written = kit::produceFileAtomically(*options.output, produce,
                                                    options.force ? kit::ExistingFile::replace
                                                                  : kit::ExistingFile::keep);
    rows->giveUp();
    for (auto& decoder : decoders)
        decoder.join();
    if (unfit)
        return std::nullopt;
    if (!written)
        return failure(written.error().message);
    return 0;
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
    if (streams)
        if (const auto status = streamedMerge(options, format, mergedSize))
            return *status;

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
