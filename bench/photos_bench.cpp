// The photo library's speed beside plain references measured in the same run:
// - latestAsset() over 10,000 small JPEGs (half with EXIF dates) with nothing changed since the
//   last listing, with one file touched and the index warm in memory, with the index loaded from
//   disk by a fresh start, and cold (every file read), beside a plain recursive walk with stat()
//   and a plain libexif read of every file's DateTimeOriginal;
// - the 96 x 96 thumbnail of a 12 MP and a 24 MP JPEG, and of a 12 MP camera JPEG with an EXIF
//   thumbnail, beside a bare libjpeg-turbo decode of the same-sized file at 1/8 scale.
// The trees and photos are made once under the build folder and reused. The last lines give the
// ratios of the medians (run with --benchmark_repetitions=N on a busy machine).
#include "bench/support/BenchMain.h"
#include "kit/image/ImageCodec.h"
#include "kit/io/FileIO.h"
#include "kit/photos/ImageManager.h"
#include "kit/photos/PhotoLibrary.h"
#include "library/AssetLoaderImpl.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path cacheRoot = PRISEL_BENCH_CACHE;
constexpr int folders = 100;
constexpr int photosPerFolder = 100;

// A picture with a gradient under noise, so that it compresses like a photograph.
kit::Image noisyPicture(int width, int height, unsigned seed) {
    auto buffer =
        kit::PixelBuffer::allocate({width, height}, kit::PixelBuffer::Fill::uninitialized);
    std::uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = buffer->row(y);
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const std::uint32_t noise = state >> 27; // 0...31
            const std::uint32_t r = (x * 200 / width + noise) & 0xff;
            const std::uint32_t g = (y * 200 / height + noise) & 0xff;
            const std::uint32_t b = ((x + y) * 100 / (width + height) + 2 * noise) & 0xff;
            row[x] = 0xff000000u | r << 16 | g << 8 | b;
        }
    }
    return kit::Image(std::move(*buffer));
}

void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The 10,000-photo tree, made once; a marker file says it is complete.
const fs::path& photoTree() {
    static const fs::path tree = [] {
        const fs::path root = cacheRoot / "library-10000";
        if (fs::exists(root / ".complete"))
            return root;
        fs::remove_all(root);
        for (int f = 0; f < folders; ++f) {
            for (int p = 0; p < photosPerFolder; ++p) {
                const int n = f * photosPerFolder + p;
                kit::JpegOptions options;
                options.quality = 80;
                if (n % 2 == 0) {
                    char date[32];
                    std::snprintf(date, sizeof date, "20%02d:%02d:%02d %02d:%02d:%02d", 10 + n % 15,
                                  1 + n % 12, 1 + n % 28, n % 24, n % 60, (n / 7) % 60);
                    options.dateTimeOriginal = date;
                }
                const auto bytes =
                    kit::encodeJpeg(noisyPicture(48, 32, static_cast<unsigned>(n)), options);
                char name[64];
                std::snprintf(name, sizeof name, "%03d/IMG_%05d.jpg", f, n);
                writeBytes(root / name, bytes.value());
            }
        }
        writeBytes(root / ".complete", {});
        return root;
    }();
    return tree;
}

// A 12 or 24 MP JPEG; with `exifThumbnail`, carrying a 160 x 120 EXIF thumbnail as cameras do.
const fs::path& bigPhoto(int megapixels, bool exifThumbnail = false) {
    static std::map<std::pair<int, bool>, fs::path> made;
    auto& path = made[{megapixels, exifThumbnail}];
    if (path.empty()) {
        path = cacheRoot / ("photo-" + std::to_string(megapixels) + "mp" +
                            (exifThumbnail ? "-exif" : "") + ".jpg");
        if (!fs::exists(path)) {
            const int width = megapixels == 24 ? 6000 : 4000;
            const int height = megapixels == 24 ? 4000 : 3000;
            kit::JpegOptions options;
            options.exifThumbnailSide = exifThumbnail ? 160 : 0;
            const auto bytes = kit::encodeJpeg(noisyPicture(width, height, 7), options);
            writeBytes(path, bytes.value());
        }
    }
    return path;
}

fs::path indexPath(const std::string& name) {
    return cacheRoot / "index" / (name + ".sqlite");
}

// Nothing changed since the last listing, in the same run: the folders are watched.
void LatestAssetUnchanged(benchmark::State& state) {
    kit::PhotoLibrary::shared().setLibraryFolder(photoTree());
    kit::PhotoLibrary::shared().setIndexPath(indexPath("warm"));
    prisel::AssetLoaderImpl loader;
    (void)loader.latestAsset();
    for (auto _ : state)
        benchmark::DoNotOptimize(loader.latestAsset());
    state.counters["assets"] = static_cast<double>(loader.numberOfAssets());
}
BENCHMARK(LatestAssetUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// One photo touched since the last listing, the index warm in memory: a whole walk, one file
// read again.
void LatestAssetWarm(benchmark::State& state) {
    kit::PhotoLibrary::shared().setLibraryFolder(photoTree());
    kit::PhotoLibrary::shared().setIndexPath(indexPath("warm"));
    prisel::AssetLoaderImpl loader;
    (void)loader.latestAsset();
    const fs::path touched = photoTree() / "050" / "IMG_05000.jpg";
    for (auto _ : state) {
        state.PauseTiming();
        fs::last_write_time(touched, fs::file_time_type::clock::now());
        state.ResumeTiming();
        benchmark::DoNotOptimize(loader.latestAsset());
    }
}
BENCHMARK(LatestAssetWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

// A fresh start: the index is on disk but not yet in memory (two indexes, used in turn).
void LatestAssetIndexOnDisk(benchmark::State& state) {
    kit::PhotoLibrary::shared().setLibraryFolder(photoTree());
    prisel::AssetLoaderImpl loader;
    for (const char* name : {"diskA", "diskB"}) {
        kit::PhotoLibrary::shared().setIndexPath(indexPath(name));
        (void)loader.latestAsset();
    }
    int turn = 0;
    for (auto _ : state) {
        kit::PhotoLibrary::shared().setIndexPath(indexPath(++turn % 2 ? "diskA" : "diskB"));
        benchmark::DoNotOptimize(loader.latestAsset());
    }
}
BENCHMARK(LatestAssetIndexOnDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void LatestAssetCold(benchmark::State& state) {
    kit::PhotoLibrary::shared().setLibraryFolder(photoTree());
    prisel::AssetLoaderImpl loader;
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path index = indexPath("cold" + std::to_string(++turn % 2));
        fs::remove(index);
        state.ResumeTiming();
        kit::PhotoLibrary::shared().setIndexPath(index);
        benchmark::DoNotOptimize(loader.latestAsset());
    }
}
BENCHMARK(LatestAssetCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

void PlainWalkWithStat(benchmark::State& state) {
    const fs::path& root = photoTree();
    for (auto _ : state) {
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            struct stat info {};
            if (::stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
                ++files;
        }
        benchmark::DoNotOptimize(files);
    }
}
BENCHMARK(PlainWalkWithStat)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlainExifDateRead(benchmark::State& state) {
    const fs::path& root = photoTree();
    for (auto _ : state) {
        std::size_t dated = 0;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file())
                continue;
            ExifData* data = exif_data_new_from_file(entry.path().c_str());
            if (!data)
                continue;
            if (ExifEntry* date =
                    exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL)) {
                char text[32];
                exif_entry_get_value(date, text, sizeof text);
                dated += text[0] != 0;
            }
            exif_data_unref(data);
        }
        benchmark::DoNotOptimize(dated);
    }
}
BENCHMARK(PlainExifDateRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void thumbnail96(benchmark::State& state, const fs::path& path) {
    const kit::PhotoAsset asset(path, {}, fs::file_size(path));
    kit::ImageRequestOptions options;
    options.synchronous = true;
    options.resizeMode = kit::ResizeMode::exact;
    options.deliveryMode = kit::DeliveryMode::highQualityFormat;
    for (auto _ : state) {
        std::optional<kit::Image> thumbnail;
        kit::ImageManager::defaultManager().requestImage(
            asset, {96, 96}, kit::ImageContentMode::aspectFit, options,
            [&](std::optional<kit::Image> image, auto) { thumbnail = std::move(image); });
        if (!thumbnail)
            state.SkipWithError("no thumbnail");
        benchmark::DoNotOptimize(thumbnail);
    }
}

// A picture without an EXIF thumbnail: decoded at 1/8 scale.
void Thumbnail96(benchmark::State& state) {
    thumbnail96(state, bigPhoto(static_cast<int>(state.range(0))));
}
BENCHMARK(Thumbnail96)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();

// A camera JPEG: its 160 x 120 EXIF thumbnail serves.
void ThumbnailExif96(benchmark::State& state) {
    thumbnail96(state, bigPhoto(static_cast<int>(state.range(0)), true));
}
BENCHMARK(ThumbnailExif96)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Reads the file and decodes it with libjpeg-turbo at 1/8 scale into BGRA rows, nothing more.
void BareJpegEighth(benchmark::State& state) {
    const fs::path& path = bigPhoto(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto bytes = kit::readFileLimited(path);
        jpeg_decompress_struct info{};
        JpegError error{};
        info.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = [](j_common_ptr common) {
            std::longjmp(reinterpret_cast<JpegError*>(common->err)->jump, 1);
        };
        if (setjmp(error.jump)) {
            jpeg_destroy_decompress(&info);
            state.SkipWithError("libjpeg failed");
            break;
        }
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, bytes.value().data(), static_cast<unsigned long>(bytes.value().size()));
        jpeg_read_header(&info, TRUE);
        info.scale_num = 1;
        info.scale_denom = 8;
        info.out_color_space = JCS_EXT_BGRA;
        jpeg_start_decompress(&info);
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(info.output_width) *
                                         info.output_height * 4);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = pixels.data() +
                           static_cast<std::size_t>(info.output_scanline) * info.output_width * 4;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BareJpegEighth)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks(argc, argv,
                                       {.pairs = {{"LatestAssetUnchanged", "PlainWalkWithStat"},
                                                  {"LatestAssetWarm", "PlainWalkWithStat"},
                                                  {"LatestAssetIndexOnDisk", "PlainWalkWithStat"},
                                                  {"LatestAssetCold", "PlainExifDateRead"},
                                                  {"Thumbnail96/12", "BareJpegEighth/12"},
                                                  {"ThumbnailExif96/12", "BareJpegEighth/12"},
                                                  {"Thumbnail96/24", "BareJpegEighth/24"}}},
                                       [] {
                                           // Made before timing starts.
                                           photoTree();
                                           bigPhoto(12);
                                           bigPhoto(24);
                                           bigPhoto(12, true);
                                       });
}
