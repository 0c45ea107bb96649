// `prisel merge` as a user runs it, a whole process, beside the same merge on libvips' C API
// (vips_merge_reference.c: red from the first picture, green from the second, blue from the
// third; JPEG quality 92 with 4:2:0 chroma as prisel writes it, PNG zlib level 3), on three
// 4032 x 3024 photo-like inputs, JPEG to JPEG, PNG to PNG, HEIC (as phones write it, encoded
// once by libheif at quality 90) to JPEG and 16-bit TIFF to 16-bit TIFF (Deflate with the
// horizontal predictor: libvips 8.14 at libtiff's level 6, the only one it offers for Deflate,
// prisel at its default, which matches runs only; the size line shows what that costs).
// The two programs run in turn, run by run, so that a change of load hits both; the lines give the
// ratios of the median wall times, and of the output sizes. Without libvips-dev (pkg-config vips)
// at configure time there is no reference and the bench says it is skipped.
//
//   merge_peer_bench [--runs N] [--prisel PATH]
//
// --prisel measures another build of the program (an earlier one, say) in the built one's place.
#include "bench/support/BenchMain.h"
#include "kit/image/ImageCodec.h"
#include "kit/image/PixelBuffer.h"
#include "kit/io/FileIO.h"
#include "tests/support/HeifFixture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path cacheRoot = PRISEL_BENCH_CACHE;
constexpr int width = 4032;
constexpr int height = 3024;
const char* const passNames[] = {"cyan", "magenta", "yellow"};
// The libvips program, when libvips-dev was there to build it.
#ifdef PRISEL_VIPS_REFERENCE
const char* const vipsReference = PRISEL_VIPS_REFERENCE;
#else
const char* const vipsReference = nullptr;
#endif

// One scene under three exposures: smooth gradients, a textured channel, discs with soft edges
// and a subject that moves from pass to pass, so that the codecs have photo-like work.
kit::Image scene(int pass) {
    auto buffer =
        kit::PixelBuffer::allocate({width, height}, kit::PixelBuffer::Fill::uninitialized);
    if (!buffer)
        std::abort();
    std::mt19937 random(7);
    std::vector<std::uint8_t> texture(static_cast<std::size_t>(width) * height);
    std::normal_distribution<float> grain(0.0f, 24.0f);
    for (auto& t : texture)
        t = static_cast<std::uint8_t>(std::clamp(128.0f + grain(random), 0.0f, 255.0f));
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = buffer->row(y);
        const std::uint8_t* above =
            texture.data() + static_cast<std::size_t>(std::max(0, y - 1)) * width;
        const std::uint8_t* here = texture.data() + static_cast<std::size_t>(y) * width;
        const std::uint8_t* below =
            texture.data() + static_cast<std::size_t>(std::min(height - 1, y + 1)) * width;
        for (int x = 0; x < width; ++x) {
            const int l = std::max(0, x - 1), r = std::min(width - 1, x + 1);
            // A 3 x 3 blur of the grain, as a lens softens sensor noise.
            const int g = (above[l] + 2 * above[x] + above[r] + 2 * here[l] + 4 * here[x] +
                           2 * here[r] + below[l] + 2 * below[x] + below[r]) /
                          16;
            const std::uint32_t red = static_cast<std::uint32_t>(x * 255 / (width - 1));
            const std::uint32_t blue = static_cast<std::uint32_t>(255 - y * 255 / (height - 1));
            row[x] = 0xff000000u | red << 16 | static_cast<std::uint32_t>(g) << 8 | blue;
        }
    }
    struct Disc {
        int x, y, radius;
        std::uint32_t colour;
    };
    std::vector<Disc> discs;
    std::uniform_int_distribution<int> px(0, width - 1), py(0, height - 1), pr(10, 120),
        pc(0, 0xffffff);
    for (int i = 0; i < 400; ++i)
        discs.push_back(
            {px(random), py(random), pr(random), static_cast<std::uint32_t>(pc(random))});
    discs.push_back({1100 + 900 * pass, 1500, 300, 0xe6281e});
    for (const Disc& disc : discs) {
        for (int y = std::max(0, disc.y - disc.radius - 1);
             y <= std::min(height - 1, disc.y + disc.radius + 1); ++y) {
            std::uint32_t* row = buffer->row(y);
            for (int x = std::max(0, disc.x - disc.radius - 1);
                 x <= std::min(width - 1, disc.x + disc.radius + 1); ++x) {
                const double d = std::hypot(x - disc.x, y - disc.y);
                const double cover = std::clamp(disc.radius + 0.5 - d, 0.0, 1.0);
                if (cover <= 0)
                    continue;
                std::uint32_t out = 0xff000000u;
                for (int shift : {16, 8, 0}) {
                    const double a = (row[x] >> shift) & 0xff, b = (disc.colour >> shift) & 0xff;
                    out |= static_cast<std::uint32_t>(std::lround(a + (b - a) * cover)) << shift;
                }
                row[x] = out;
            }
        }
    }
    return kit::Image(std::move(*buffer));
}

// A 16-bit TIFF of the scene: each sample v as v * 257 with grain in its low bits, as a raw
// converter's output has.
bool writeDeepTiff(const kit::Image& picture, const fs::path& path) {
    const kit::WideRowSource source{
        picture.pixelSize(), [&picture](int first, int count, std::uint16_t* out) {
            std::uint32_t state = static_cast<std::uint32_t>(first) * 2654435761u;
            for (int y = first; y < first + count; ++y)
                for (int x = 0; x < width; ++x) {
                    const std::uint32_t p = picture.pixel(x, y);
                    for (const int shift : {16, 8, 0}) {
                        state = state * 1664525u + 1013904223u;
                        const int v = static_cast<int>((p >> shift) & 0xff) * 257 +
                                      static_cast<int>(state >> 27) - 16;
                        *out++ = static_cast<std::uint16_t>(std::clamp(v, 0, 65535));
                    }
                }
            return true;
        }};
    const auto bytes = kit::encodeTiff(source);
    return bytes && kit::writeFileAtomically(path, bytes.value(), kit::ExistingFile::replace);
}

// The inputs, made once under the build folder; a marker says they are complete.
void makeInputs() {
    if (fs::exists(cacheRoot / ".complete-16"))
        return;
    fs::create_directories(cacheRoot);
    for (int pass = 0; pass < 3; ++pass) {
        const kit::Image picture = scene(pass);
        kit::JpegOptions jpeg;
        jpeg.quality = 95;
        for (const auto& [extension, bytes] : {std::pair{".jpg", kit::encodeJpeg(picture, jpeg)},
                                               std::pair{".png", kit::encodePng(picture)}}) {
            if (!bytes ||
                !kit::writeFileAtomically(cacheRoot / (passNames[pass] + std::string(extension)),
                                          bytes.value(), kit::ExistingFile::replace)) {
                std::fprintf(stderr, "merge_peer_bench: cannot make the inputs\n");
                std::exit(1);
            }
        }
        if (!writeDeepTiff(picture, cacheRoot / (passNames[pass] + std::string(".tif")))) {
            std::fprintf(stderr, "merge_peer_bench: cannot make the inputs\n");
            std::exit(1);
        }
    }
    (void)kit::writeFileAtomically(cacheRoot / ".complete-16", {}, kit::ExistingFile::replace);
}

// The HEIC inputs, made once beside the others (HEVC encoding at 12 MP takes a while).
void makeHeicInputs() {
    if (fs::exists(cacheRoot / ".complete-heic"))
        return;
    for (int pass = 0; pass < 3; ++pass) {
        // Each is written atomically: one already there is whole.
        const fs::path path = cacheRoot / (passNames[pass] + std::string(".heic"));
        if (fs::exists(path))
            continue;
        const kit::Image picture = scene(pass);
        std::vector<std::uint8_t> rgba;
        rgba.reserve(static_cast<std::size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint32_t p = picture.pixel(x, y);
                rgba.insert(rgba.end(),
                            {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                             static_cast<std::uint8_t>(p), 255});
            }
        const auto heic = testsupport::writeHeif(rgba, width, height, false);
        if (heic.empty() || !kit::writeFileAtomically(path, heic, kit::ExistingFile::replace)) {
            std::fprintf(stderr, "merge_peer_bench: cannot make the HEIC inputs\n");
            std::exit(1);
        }
    }
    (void)kit::writeFileAtomically(cacheRoot / ".complete-heic", {}, kit::ExistingFile::replace);
}

// The wall time of one whole process in milliseconds; negative when it failed.
double runMilliseconds(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::string priselBinary = PRISEL_BINARY;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--prisel") == 0 && i + 1 < argc)
            priselBinary = argv[++i];
    }
    if (!vipsReference) {
        std::printf("merge_peer_bench: skipped, libvips-dev is not installed (pkg-config vips "
                    "found no vips when the build was configured)\n");
        return 0;
    }
    std::printf("making the inputs (once)...\n");
    makeInputs();
    makeHeicInputs();
    struct Line {
        const char* format;
        const char* input;  // the passes' extension
        const char* output; // the merged picture's
    };
    for (const Line& line : {Line{"JPEG", ".jpg", ".jpg"}, Line{"PNG", ".png", ".png"},
                             Line{"HEIC", ".heic", ".jpg"}, Line{"16-bit TIFF", ".tif", ".tif"}}) {
        const char* format = line.format;
        std::vector<std::string> inputs;
        for (const char* pass : passNames)
            inputs.push_back((cacheRoot / (pass + std::string(line.input))).string());
        const std::string priselOut =
            (cacheRoot / ("prisel-out-" + std::string(line.input).substr(1) + line.output))
                .string();
        const std::string vipsOut =
            (cacheRoot / ("vips-out-" + std::string(line.input).substr(1) + line.output)).string();
        const std::vector<std::string> prisel = {priselBinary, "merge", inputs[0], inputs[1],
                                                 inputs[2],    "-o",    priselOut, "--force",
                                                 "--quality",  "92"};
        const std::vector<std::string> vips = {vipsReference, inputs[0], inputs[1], inputs[2],
                                               vipsOut};
        // One run of each first, so that both find the inputs in the page cache.
        if (runMilliseconds(prisel) < 0 || runMilliseconds(vips) < 0) {
            std::printf("merge_peer_bench: a %s merge failed\n", format);
            return 1;
        }
        std::vector<double> priselTimes, vipsTimes;
        for (int run = 0; run < runs; ++run) {
            // Which goes first alternates too.
            const bool priselFirst = run % 2 == 0;
            const double a = runMilliseconds(priselFirst ? prisel : vips);
            const double b = runMilliseconds(priselFirst ? vips : prisel);
            if (a < 0 || b < 0) {
                std::printf("merge_peer_bench: a %s merge failed\n", format);
                return 1;
            }
            priselTimes.push_back(priselFirst ? a : b);
            vipsTimes.push_back(priselFirst ? b : a);
        }
        const std::string name = std::string("prisel merge ") + format + " 12MP";
        const std::string reference = std::string("libvips merge ") + format + " 12MP";
        benchsupport::printRatio(name, reference, median(priselTimes), median(vipsTimes), "ms");
        benchsupport::printRatio(name + " output size", reference + " output size",
                                 static_cast<double>(fs::file_size(priselOut)) / 1e6,
                                 static_cast<double>(fs::file_size(vipsOut)) / 1e6, "MB");
    }
    return 0;
}
