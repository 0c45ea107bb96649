// Encoding and decoding a 12-megapixel photograph, each figure beside the time of copying the
// same pixels with memcpy in the same run (the memory-bandwidth floor for touching them once).

#include "bench/support/BenchMain.h"
#include "kit/image/ImageCodec.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// 4032 x 3024 is 12,192,768 pixels, so one 32-bit frame of this size is 48,771,072 bytes, about
// 48.8 MB; every benchmark below works on this one size.
constexpr kit::PixelSize photoSize{4032, 3024};

// Smooth colour fields with hard-edged shapes and a little sensor-like noise: compresses like a
// photograph rather than like a flat test card or like pure noise.
const kit::Image& photo() {
    // Built by a lambda into a function-local static, so only the first call does the work and
    // later calls return the same image.
    static const kit::Image image = [] {
        // Leaving the buffer uninitialized is fine because the loops below write every pixel of
        // every row.
        auto buffer = kit::PixelBuffer::allocate(photoSize, kit::PixelBuffer::Fill::uninitialized);
        // A fixed seed makes the noise, and so the encoded sizes, the same in every run.
        std::uint32_t seed = 12345;
        for (int y = 0; y < photoSize.height; ++y) {
            std::uint32_t* row = buffer->row(y);
            for (int x = 0; x < photoSize.width; ++x) {
                // One 32-bit xorshift step (shifts 13, 17, 5) per pixel, so the noise differs from
                // pixel to pixel.
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                // seed % 7 lies in 0 to 6, so noise lies in -3 to 3 and is added to all three
                // channels of the pixel.
                const int noise = static_cast<int>(seed % 7) - 3;
                // Cells are 400 wide and 300 tall; a cell is a shape when its column plus its row
                // is a multiple of 5, and only its first 250 columns are filled. For example,
                // x=100,y=0 is inside, x=300,y=0 is not (300 ≥ 250), and x=500,y=0 is not (1+0 is
                // not a multiple of 5).
                const bool inShape = ((x / 400 + y / 300) % 5 == 0) && (x % 400 < 250);
                double r = 128 + 90 * std::sin(x / 310.0 + y / 520.0);
                double g = 120 + 80 * std::sin(x / 450.0 - y / 260.0 + 1);
                double b = 110 + 70 * std::cos((x + y) / 700.0);
                if (inShape) {
                    r = 230 - r / 3;
                    g = 40 + g / 4;
                    b = 60;
                }
                // Truncates toward zero, adds the noise and clamps the result to 0..255, so
                // v=254.7 with noise 3 gives 257, which is stored as 255.
                const auto channel = [&](double v) {
                    return static_cast<std::uint32_t>(
                        std::clamp(static_cast<int>(v) + noise, 0, 255));
                };
                // The pixel is packed with alpha fixed at 0xff in the top byte, then red, green
                // and blue down to the low byte.
                row[x] = 0xff000000u | channel(r) << 16 | channel(g) << 8 | channel(b);
            }
        }
        return kit::Image(std::move(*buffer));
    }();
    return image;
}

const std::vector<std::uint8_t>& photoJpeg() {
    // Encoded on the first call and kept, so the decode benchmarks time only decoding.
    static const std::vector<std::uint8_t> bytes = encodeJpeg(photo()).value();
    return bytes;
}

const std::vector<std::uint8_t>& photoPng() {
    static const std::vector<std::uint8_t> bytes = encodePng(photo()).value();
    return bytes;
}

void memcpyReference(benchmark::State& state) {
    // Four bytes per pixel: 48,771,072 bytes per copy.
    const std::size_t bytes = static_cast<std::size_t>(photoSize.area()) * 4;
    const auto* source = photo().pixels();
    // Writing the target before timing makes its pages resident, so page faults do not land in the
    // first timed copy.
    std::vector<std::uint32_t> target(static_cast<std::size_t>(photoSize.area()), 1); // touched
    for (auto _ : state) {
        std::memcpy(target.data(), source, bytes);
        // Together these keep the compiler from treating the copy as dead and dropping it.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}

void encodePngPhoto(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
        auto png = encodePng(photo());
        // Only the last pass's size survives the loop; it becomes the MB counter.
        size = png.value().size();
        benchmark::DoNotOptimize(png);
    }
    // Reported in millions of bytes, so 5,000,000 encoded bytes shows as 5.0.
    state.counters["MB"] = static_cast<double>(size) / 1e6;
}

void encodeJpegPhoto(benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
        auto jpeg = encodeJpeg(photo());
        size = jpeg.value().size();
        benchmark::DoNotOptimize(jpeg);
    }
    state.counters["MB"] = static_cast<double>(size) / 1e6;
}

void decodeJpegPhoto(benchmark::State& state) {
    const auto& bytes = photoJpeg();
    for (auto _ : state) {
        // Each pass decodes the whole image from the cached JPEG; using pixels() keeps the result
        // live.
        auto image = kit::decodeImage(bytes, "photo.jpg");
        benchmark::DoNotOptimize(image.value().pixels());
    }
}

void decodeJpegThumbnail(benchmark::State& state) {
    const auto& bytes = photoJpeg();
    for (auto _ : state) {
        kit::DecodeOptions options;
        // Same bytes as decodeJpegPhoto, but asking for at least 512 x 512, so its time can be set
        // against the full-size decode.
        options.minimumSize = kit::PixelSize{512, 512};
        auto image = kit::decodeImage(bytes, "photo.jpg", options);
        benchmark::DoNotOptimize(image.value().pixels());
    }
}

void decodePngPhoto(benchmark::State& state) {
    const auto& bytes = photoPng();
    for (auto _ : state) {
        auto image = kit::decodeImage(bytes, "photo.png");
        benchmark::DoNotOptimize(image.value().pixels());
    }
}

} // namespace

// Wall-clock time in milliseconds, the same unit as every benchmark below.
BENCHMARK(memcpyReference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(encodePngPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(encodeJpegPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(decodeJpegPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(decodeJpegThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(decodePngPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks(argc, argv, {.reference = "memcpyReference"}, [] {
        // Made once, outside every measurement.
        photo();
        // photo() is already built at this point, so these two calls only do the encoding.
        photoJpeg();
        photoPng();
    });
}
