// The image picker opening on a library of 10,000 pictures, from presenting it to its first
// rendered frame, against one render of a full-screen picture in the same window. The ratio
// says how many frames' worth of time the picker takes to appear.
#include "bench/support/BenchMain.h"
#include "kit/components/ImagePickerController.h"
#include "kit/components/ImagePickerGridView.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/Image.h"
#include "kit/image/PixelBuffer.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Renderer.h"
#include "kit/ui/ViewController.h"
#include "kit/ui/Window.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <string>

using namespace kit;

namespace {

constexpr double screenWidth = 390, screenHeight = 844, scale = 2;
constexpr std::size_t libraryCount = 10000;

Image texturedImage(int width, int height) {
    auto buffer = PixelBuffer::allocate({width, height}, PixelBuffer::Fill::uninitialized);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            buffer->row(y)[x] = 0xff000000u | std::uint32_t(x * 7 % 256) << 16 |
                                std::uint32_t(y * 5 % 256) << 8 | std::uint32_t((x + y) % 256);
    return Image(std::move(*buffer));
}

// A library whose listing is ready at once and whose thumbnails are made on the global queue,
// so that the figure is the picker's own work on the main thread.
class BenchSource final : public ImagePickerSource {
  public:
    void open(OpenCompletion completion) override {
        DispatchQueue::main().async([c = std::move(completion)] { c(libraryCount); });
    }
    void loadThumbnail(std::size_t index, PixelSize size, CancelFlag cancelled,
                       ImageCompletion completion) override {
        ++m_pending;
        DispatchQueue::global().async([this, index, size, cancelled, c = std::move(completion)] {
            std::optional<Image> image;
            if (!cancelled->load())
                image = texturedImage(size.width, size.height * int(3 + index % 2) / 4);
            DispatchQueue::main().async([this, image, c] {
                c(image);
                --m_pending;
            });
        });
    }
    void loadOriginal(std::size_t, OriginalCompletion completion) override {
        DispatchQueue::main().async(
            [c = std::move(completion)] { c(Error{"the benchmark has no originals"}); });
    }
    [[nodiscard]] int pending() const { return m_pending.load(); }

  private:
    std::atomic<int> m_pending{0};
};

void pickerFirstFrame(benchmark::State& state) {
    Renderer renderer;
    auto window = Window::create({0, 0, screenWidth, screenHeight});
    auto root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    DispatchQueue::main().drain();
    for (auto _ : state) {
        auto source = std::make_shared<BenchSource>();
        auto picker = std::make_shared<ImagePickerController>(source);
        root->present(picker, false);
        // The first frame shows the grid with its cells in place (the listing has arrived);
        // the thumbnails fill in over later frames.
        DispatchQueue::main().runUntil(
            [&] { return picker->gridView() && picker->gridView()->itemCount() > 0; });
        window->layoutTree();
        renderer.render(*window, scale);
        benchmark::DoNotOptimize(renderer.pixels());

        state.PauseTiming();
        DispatchQueue::main().runUntil([&] { return source->pending() == 0; });
        root->dismiss(false);
        DispatchQueue::main().runUntil([&] { return root->presentedViewController() == nullptr; });
        DispatchQueue::main().drain();
        state.ResumeTiming();
    }
}

void fullScreenRender(benchmark::State& state) {
    Renderer renderer;
    auto window = Window::create({0, 0, screenWidth, screenHeight});
    auto imageView = ImageView::create({0, 0, screenWidth, screenHeight});
    imageView->setImage(texturedImage(int(screenWidth * scale), int(screenHeight * scale)));
    window->addSubview(imageView);
    window->layoutTree();
    for (auto _ : state) {
        renderer.render(*window, scale);
        benchmark::DoNotOptimize(renderer.pixels());
    }
}

} // namespace

BENCHMARK(fullScreenRender)->Unit(benchmark::kMicrosecond);
BENCHMARK(pickerFirstFrame)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    // The picker's first frame on libraryCount pictures against one full-screen render.
    return benchsupport::runBenchmarks(argc, argv,
                                       {.pairs = {{"pickerFirstFrame", "fullScreenRender"}}});
}
