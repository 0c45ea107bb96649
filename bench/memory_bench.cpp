// Peak memory of the jobs whose memory is bounded, each run in a process of its own (this
// program started again with the job's name) and measured by the kernel's peak resident set of
// that process, beside the same process idle:
//   - a library thumbnail (the photo library's image manager, 256 pixels) of 144-megapixel
//     pictures: PNG, interlaced PNG, baseline JPEG and progressive JPEG; the reference is the
//     whole decode of the PNG;
//   - `prisel merge` of three 24-megapixel JPEG passes (turned by EXIF), and of passes of three
//     sizes; the reference is one frame of the merged picture (96 MB);
//   - `prisel merge` of three 24-megapixel 16-bit TIFF passes into a 16-bit TIFF; the reference
//     is one frame of that merged picture (16-bit RGB, 137 MB).
// The pictures are made once under the build folder. The last lines give the ratios.
#include "app/CommandLine.h"
#include "kit/image/ImageCodec.h"
#include "kit/photos/ImageManager.h"
#include "kit/photos/PhotoAsset.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>
#include <zlib.h>

// jpeglib.h uses FILE and size_t without including their headers, so it comes after <cstdio>.
#include <jpeglib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path cacheRoot = PRISEL_BENCH_CACHE;
constexpr int bigSide = 12000; // 144 megapixels

void putBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A grey gradient PNG, deflated row by row as it is made.
void writeBigPng(const fs::path& path, bool interlaced) {
    std::ofstream out(path, std::ios::binary);
    const auto chunk = [&out](const char* type, const std::vector<std::uint8_t>& data) {
        std::vector<std::uint8_t> bytes;
        putBigEndian32(bytes, static_cast<std::uint32_t>(data.size()));
        bytes.insert(bytes.end(), type, type + 4);
        bytes.insert(bytes.end(), data.begin(), data.end());
        putBigEndian32(bytes, static_cast<std::uint32_t>(
                                  crc32(0, bytes.data() + 4, static_cast<uInt>(bytes.size() - 4))));
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    };
    out.write("\x89PNG\r\n\x1a\n", 8);
    std::vector<std::uint8_t> header;
    putBigEndian32(header, bigSide);
    putBigEndian32(header, bigSide);
    header.insert(header.end(), {8, 0, 0, 0, static_cast<std::uint8_t>(interlaced ? 1 : 0)});
    chunk("IHDR", header);
    z_stream stream{};
    deflateInit(&stream, 1);
    std::vector<std::uint8_t> row, deflated(1 << 20);
    const auto feed = [&](int flush) {
        do {
            stream.next_out = deflated.data();
            stream.avail_out = static_cast<uInt>(deflated.size());
            deflate(&stream, flush);
            const std::size_t made = deflated.size() - stream.avail_out;
            if (made > 0)
                chunk("IDAT", {deflated.begin(), deflated.begin() + static_cast<long>(made)});
        } while (stream.avail_out == 0);
    };
    // Adam7's passes (start and step of rows and columns); a plain file is one pass of all.
    const int passes[7][4] = {{0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4},
                              {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1}};
    for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
        const int* p = interlaced ? passes[pass] : nullptr;
        const int y0 = p ? p[0] : 0, dy = p ? p[1] : 1, x0 = p ? p[2] : 0, dx = p ? p[3] : 1;
        for (int y = y0; y < bigSide; y += dy) {
            row.assign(1, 0);
            for (int x = x0; x < bigSide; x += dx)
                row.push_back(static_cast<std::uint8_t>((x + y) & 0xff));
            stream.next_in = row.data();
            stream.avail_in = static_cast<uInt>(row.size());
            feed(Z_NO_FLUSH);
        }
    }
    stream.avail_in = 0;
    feed(Z_FINISH);
    deflateEnd(&stream);
    chunk("IEND", {});
}

// A colour gradient JPEG written row by row, with an EXIF orientation when it is not 1.
void writeJpeg(const fs::path& path, int width, int height, bool progressive, int orientation) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    if (orientation != 1) {
        const std::uint8_t exif[] = {'E', 'x',  'i',  'f', 0,
                                     0,   'I',  'I',  42,  0,
                                     8,   0,    0,    0,   1,
                                     0,   0x12, 0x01, 3,   0,
                                     1,   0,    0,    0,   static_cast<std::uint8_t>(orientation),
                                     0,   0,    0,    0,   0,
                                     0,   0};
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif, sizeof exif);
    }
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < width; ++x) {
            row[static_cast<std::size_t>(x) * 3] = static_cast<JSAMPLE>(x * 255 / width);
            row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<JSAMPLE>(y * 255 / height);
            row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<JSAMPLE>((x ^ y) & 0xff);
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
}

fs::path made(const std::string& name, const std::function<void(const fs::path&)>& make) {
    const fs::path path = cacheRoot / name;
    if (!fs::exists(path)) {
        fs::create_directories(cacheRoot);
        const fs::path partial = cacheRoot / (name + ".partial");
        make(partial);
        fs::rename(partial, path);
    }
    return path;
}

// A 16-bit RGB TIFF of gradients with grain in the low bits, deflated as a raw converter
// writes it.
void writeDeepTiff(const fs::path& path, int width, int height, int seed) {
    const kit::WideRowSource source{
        {width, height}, [width, seed](int first, int count, std::uint16_t* out) {
            std::uint32_t state = static_cast<std::uint32_t>(first * 7919 + seed);
            for (int y = first; y < first + count; ++y)
                for (int x = 0; x < width; ++x)
                    for (int s = 0; s < 3; ++s) {
                        state = state * 1664525u + 1013904223u;
                        *out++ = static_cast<std::uint16_t>((x * 11 + y * 7 + s * 9000) % 65000 +
                                                            (state >> 24));
                    }
            return true;
        }};
    const auto bytes = kit::encodeTiff(source);
    std::ofstream out(path, std::ios::binary);
    if (bytes)
        out.write(reinterpret_cast<const char*>(bytes.value().data()),
                  static_cast<std::streamsize>(bytes.value().size()));
}

struct Files {
    fs::path png, interlacedPng, jpeg, progressiveJpeg;
    fs::path deep[3];      // 6000 x 4000, 16 bits a sample
    fs::path passes[3];    // 6000 x 4000, turned a quarter
    fs::path small, large; // 3000 x 2000 and 12000 x 8000
};

Files files() {
    Files f;
    f.png = made("big.png", [](const fs::path& p) { writeBigPng(p, false); });
    f.interlacedPng = made("big-interlaced.png", [](const fs::path& p) { writeBigPng(p, true); });
    f.jpeg = made("big.jpg", [](const fs::path& p) { writeJpeg(p, bigSide, bigSide, false, 1); });
    f.progressiveJpeg = made("big-progressive.jpg",
                             [](const fs::path& p) { writeJpeg(p, bigSide, bigSide, true, 1); });
    for (int i = 0; i < 3; ++i) {
        f.passes[i] = made("pass" + std::to_string(i) + ".jpg",
                           [](const fs::path& p) { writeJpeg(p, 6000, 4000, false, 6); });
    }
    for (int i = 0; i < 3; ++i) {
        f.deep[i] = made("deep" + std::to_string(i) + ".tif",
                         [i](const fs::path& p) { writeDeepTiff(p, 6000, 4000, i); });
    }
    f.small = made("small.jpg", [](const fs::path& p) { writeJpeg(p, 3000, 2000, false, 1); });
    f.large = made("large.jpg", [](const fs::path& p) { writeJpeg(p, 12000, 8000, false, 1); });
    return f;
}

int thumbnail(const fs::path& path) {
    kit::ImageRequestOptions options;
    options.synchronous = true;
    bool ok = false;
    kit::ImageManager::defaultManager().requestImage(
        kit::PhotoAsset(path, {}, fs::file_size(path)), kit::Size{256, 256},
        kit::ImageContentMode::aspectFill, options,
        [&ok](std::optional<kit::Image> image, auto) { ok = image.has_value(); });
    return ok ? 0 : 1;
}

int mergeJob(const std::vector<fs::path>& passes, const char* output = "merged.jpg") {
    std::vector<std::string> args = {"prisel", "merge"};
    for (const auto& p : passes)
        args.push_back(p);
    args.insert(args.end(), {"-o", (cacheRoot / output).string(), "--force"});
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    return prisel::runCommandLine(static_cast<int>(argv.size()), argv.data());
}

int runJob(const std::string& name) {
    const Files f = files();
    if (name == "idle" || name == "make")
        return 0;
    if (name == "png-whole")
        return kit::decodeImageFile(f.png).ok() ? 0 : 1;
    if (name == "png-thumbnail")
        return thumbnail(f.png);
    if (name == "interlaced-png-thumbnail")
        return thumbnail(f.interlacedPng);
    if (name == "jpeg-thumbnail")
        return thumbnail(f.jpeg);
    if (name == "progressive-jpeg-thumbnail")
        return thumbnail(f.progressiveJpeg);
    if (name == "merge-turned")
        return mergeJob({f.passes[0], f.passes[1], f.passes[2]});
    if (name == "merge-mixed")
        return mergeJob({f.passes[0], f.large, f.small});
    if (name == "merge-16-bit")
        return mergeJob({f.deep[0], f.deep[1], f.deep[2]}, "merged.tif");
    return 2;
}

// The peak resident set of the job run in a process of its own, in MB; negative on failure.
double peakMegabytes(const char* self, const std::string& job) {
    std::string jobArgument = job;
    std::string flag = "--job";
    char* argv[] = {const_cast<char*>(self), flag.data(), jobArgument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--job") == 0)
        return runJob(argv[2]);
    // The pictures are made by a job of their own, so that this process stays small: a new
    // process starts its peak from the one that started it.
    std::printf("making the pictures (once)...\n");
    if (peakMegabytes(argv[0], "make") < 0)
        return 1;
    const char* jobs[] = {"idle",           "png-whole",
                          "png-thumbnail",  "interlaced-png-thumbnail",
                          "jpeg-thumbnail", "progressive-jpeg-thumbnail",
                          "merge-turned",   "merge-mixed",
                          "merge-16-bit"};
    std::map<std::string, double> peak;
    for (const char* job : jobs) {
        peak[job] = peakMegabytes(argv[0], job);
        if (peak[job] < 0) {
            std::printf("%s failed\n", job);
            return 1;
        }
        std::printf("%-28s peak %8.1f MB, %8.1f MB above idle\n", job, peak[job],
                    peak[job] - peak["idle"]);
    }
    const auto above = [&](const char* job) { return peak[job] - peak["idle"]; };
    const double frame = 6000.0 * 4000 * 4 / (1 << 20);
    std::printf("\n");
    for (const char* job : {"png-thumbnail", "interlaced-png-thumbnail", "jpeg-thumbnail",
                            "progressive-jpeg-thumbnail"}) {
        std::printf("%s / png-whole = %.3f (%.1f MB / %.1f MB above idle)\n", job,
                    above(job) / above("png-whole"), above(job), above("png-whole"));
    }
    for (const char* job : {"merge-turned", "merge-mixed"}) {
        std::printf("%s / merged frame = %.2f (%.1f MB / %.1f MB above idle)\n", job,
                    above(job) / frame, above(job), frame);
    }
    const double deepFrame = 6000.0 * 4000 * 6 / (1 << 20);
    std::printf("merge-16-bit / merged 16-bit frame = %.2f (%.1f MB / %.1f MB above idle)\n",
                above("merge-16-bit") / deepFrame, above("merge-16-bit"), deepFrame);
    return 0;
}
