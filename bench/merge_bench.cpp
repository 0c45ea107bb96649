// The composite merge of three 4032 x 3024 frames, as the app runs it (store three frames,
// merge, wait for the completion; channel filter, drawing and a new output image included),
// beside the memory-bandwidth floor of the same job: one plain loop that reads three buffers
// of that size and writes a fourth that is already in memory. The last lines give the ratios
// of the median times.
#include "bench/support/BenchMain.h"
#include "composite/PriselModelImpl.h"
#include "kit/image/BitmapContext.h"
#include "ui-library/ImageFilters.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr kit::PixelSize frameSize{4032, 3024};

// An opaque frame of noise, so that no shortcut can guess the pixels.
kit::Image makeFrame(std::uint32_t seed) {
    auto buffer = kit::PixelBuffer::allocate(frameSize, kit::PixelBuffer::Fill::uninitialized);
    if (!buffer)
        std::abort();
    std::minstd_rand random(seed);
    std::uint32_t* p = buffer->data();
    for (std::size_t i = 0; i < buffer->pixelCount(); ++i)
        p[i] = 0xff000000u | random();
    return kit::Image(std::move(*buffer));
}

const std::array<kit::Image, 3>& frames() {
    static const std::array<kit::Image, 3> made = {makeFrame(1), makeFrame(2), makeFrame(3)};
    return made;
}

void MemoryFloor(benchmark::State& state) {
    const auto& f = frames();
    auto out = kit::PixelBuffer::allocate(frameSize, kit::PixelBuffer::Fill::transparent);
    if (!out)
        std::abort();
    const std::uint32_t* a = f[0].pixels();
    const std::uint32_t* b = f[1].pixels();
    const std::uint32_t* c = f[2].pixels();
    std::uint32_t* o = out->data();
    const std::size_t n = out->pixelCount();
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i)
            o[i] = (a[i] & 0xffff0000u) | (b[i] & 0x0000ff00u) | (c[i] & 0x000000ffu);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(MemoryFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void PriselModelMerge(benchmark::State& state) {
    const auto& f = frames();
    auto model = prisel::PriselModelImpl::create();
    for (auto _ : state) {
        model->setCyanImage(f[0]);
        model->setMagentaImage(f[1]);
        model->setYellowImage(f[2]);
        std::promise<std::optional<kit::Image>> done;
        model->mergeImages(
            [&done](std::optional<kit::Image> image) { done.set_value(std::move(image)); });
        const std::optional<kit::Image> merged = done.get_future().get();
        if (!merged) {
            state.SkipWithError("the merge gave no image");
            break;
        }
        benchmark::DoNotOptimize(merged->pixels());
    }
}
BENCHMARK(PriselModelMerge)->Unit(benchmark::kMillisecond)->UseRealTime();

// For scale only: the same merge with every draw through the general backend.
void BackendOnlyMerge(benchmark::State& state) {
    const auto& f = frames();
    const kit::Size size{static_cast<double>(frameSize.width),
                         static_cast<double>(frameSize.height)};
    for (auto _ : state) {
        auto context = kit::BitmapContext::create(size, kit::Backdrop::transparent, 1.0,
                                                  kit::BitmapContext::Drawing::backendOnly);
        const kit::Rect rect(kit::Point{}, size);
        context.value().draw(*uilib::colorChannel(f[0], 1, 0, 0), rect, kit::BlendMode::normal);
        context.value().draw(*uilib::colorChannel(f[1], 0, 1, 0), rect, kit::BlendMode::difference);
        context.value().draw(*uilib::colorChannel(f[2], 0, 0, 1), rect, kit::BlendMode::difference);
        auto merged = context.value().image();
        benchmark::DoNotOptimize(merged.value().pixels());
    }
}
BENCHMARK(BackendOnlyMerge)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    return benchsupport::runBenchmarks(
        argc, argv,
        {.pairs = {{"PriselModelMerge", "MemoryFloor"}, {"BackendOnlyMerge", "MemoryFloor"}}},
        [] { frames(); }); // made before timing starts
}
