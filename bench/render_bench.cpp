// A full frame of a camera-like screen against the cheapest possible frame: one paint of a
// window-sized image. The ratio says how much of a frame budget the view tree costs.
#include "bench/support/BenchMain.h"
#include "kit/image/CairoHandles.h"
#include "kit/image/Image.h"
#include "kit/image/PixelBuffer.h"
#include "kit/platform/SdlLayerComposer.h"
#include "kit/ui/Button.h"
#include "kit/ui/GraphicsContext.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Label.h"
#include "kit/ui/Renderer.h"
#include "kit/ui/VideoView.h"
#include "kit/ui/View.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace kit;

namespace {

constexpr double screenWidth = 390, screenHeight = 844, scale = 2;

// A deterministic picture with detail everywhere, so no paint can take a shortcut.
Image texturedImage(int width, int height, double imageScale = 1) {
    auto buffer = PixelBuffer::allocate({width, height}, PixelBuffer::Fill::uninitialized);
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = buffer->row(y);
        for (int x = 0; x < width; ++x) {
            const auto r = static_cast<std::uint32_t>((x * 7 + y * 3) & 0xff);
            const auto g = static_cast<std::uint32_t>((x ^ y) & 0xff);
            const auto b = static_cast<std::uint32_t>((x * y / 64) & 0xff);
            row[x] = 0xff000000u | r << 16 | g << 8 | b;
        }
    }
    return Image(std::move(*buffer), imageScale);
}

// A 24 x 24 point icon (48 x 48 pixels): a white ring on transparency.
Image icon() {
    auto buffer = PixelBuffer::allocate({48, 48});
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            const int dx = x - 24, dy = y - 24, d = dx * dx + dy * dy;
            if (d < 22 * 22 && d > 16 * 16)
                buffer->row(y)[x] = 0xffffffffu;
        }
    return Image(std::move(*buffer), 2);
}

class Ticks final : public View {
  public:
    using View::View;
    void draw(GraphicsContext& context, Rect rect) override {
        context.setStrokeColor(Color::white());
        context.setLineWidth(1);
        context.moveTo({rect.width() / 2, 0});
        context.lineTo({rect.width() / 2, 8});
        context.moveTo({rect.width() / 2, rect.height()});
        context.lineTo({rect.width() / 2, rect.height() - 8});
        context.moveTo({0, rect.height() / 2});
        context.lineTo({8, rect.height() / 2});
        context.moveTo({rect.width(), rect.height() / 2});
        context.lineTo({rect.width() - 8, rect.height() / 2});
        context.strokePath();
    }
};

std::shared_ptr<View> box(View& parent, Rect frame, std::optional<Color> color) {
    auto v = View::create(frame);
    v->setBackgroundColor(color);
    parent.addSubview(v);
    return v;
}

std::shared_ptr<Button> iconButton(View& parent, Rect frame, const Image& image,
                                   const std::string& title) {
    auto b = Button::create(frame);
    b->setImage(image, ControlState::normal, ImageRenderingMode::alwaysTemplate);
    b->setTintColor(Color::white());
    b->setTitle(title);
    b->setTitleColor(Color::white());
    b->setTitleFont(Font::system(13, FontWeight::medium));
    parent.addSubview(b);
    return b;
}

// The tree of a capture screen: bars, a full-width live picture with a tint and a grid, a
// focus square, lens buttons, pass indicators, preview slots and a row of controls.
// With `video`, the live picture is a video layer (as the app's preview is) and that is where
// it is given.
std::shared_ptr<View> cameraScreen(const Image& frameImage, VideoView** video = nullptr) {
    const Color bar = Color::rgb8(28, 28, 30);
    const Image glyph = icon();
    auto root = View::create({0, 0, screenWidth, screenHeight});
    root->setBackgroundColor(Color::black());
    box(*root, {0, 0, screenWidth, 47}, bar);
    auto header = box(*root, {0, 47, screenWidth, 50}, bar);
    const char* headerTitles[] = {"Undo", "Flash", "Grid", "Settings"};
    for (int i = 0; i < 4; ++i)
        iconButton(*header, {8.0 + i * 96, 5, 90, 40}, glyph, headerTitles[i]);

    auto content = box(*root, {0, 97, screenWidth, 520}, Color::rgb8(10, 10, 10));
    if (video) {
        auto layer = VideoView::create({0, 0, screenWidth, 520});
        layer->showFrame(frameImage);
        content->addSubview(layer);
        *video = layer.get();
    } else {
        auto preview = ImageView::create({0, 0, screenWidth, 520});
        preview->setContentMode(ContentMode::scaleAspectFill);
        preview->setImage(frameImage);
        content->addSubview(preview);
    }
    box(*content, {0, 0, screenWidth, 520}, Color{0, 1, 1, 0.25}); // pass tint
    // A view subclass built of subviews only, as overlays are.
    class Grid final : public View {
      public:
        using View::View;
    };
    auto grid = std::make_shared<Grid>(Rect{0, 0, screenWidth, 520});
    content->addSubview(grid);
    grid->setAlpha(0.5);
    grid->setUserInteractionEnabled(false);
    box(*grid, {130, 0, 0.5, 520}, Color::white());
    box(*grid, {259.5, 0, 0.5, 520}, Color::white());
    box(*grid, {0, 173.33, screenWidth, 0.5}, Color::white());
    box(*grid, {0, 346.17, screenWidth, 0.5}, Color::white());
    auto focus = std::make_shared<Ticks>(Rect{150, 200, 75, 75});
    focus->layer().setBorderWidth(1);
    focus->layer().setBorderColor(Color::white());
    focus->layer().setCornerRadius(4);
    content->addSubview(focus);
    auto zoom = box(*content, {105, 450, 180, 56}, Color{0, 0, 0, 0.4});
    zoom->layer().setCornerRadius(28);
    const char* lenses[] = {".5", "1\u00d7", "2"};
    for (int i = 0; i < 3; ++i) {
        auto lens = Button::create({8.0 + i * 56, 8, 40, 40});
        lens->setTitle(lenses[i]);
        lens->setTitleColor(i == 1 ? Color::rgb8(255, 204, 0) : Color::white());
        lens->setBackgroundColor(Color{0.1, 0.1, 0.1, 0.8});
        lens->layer().setCornerRadius(20);
        lens->layer().setBorderWidth(1);
        lens->layer().setBorderColor(Color::white());
        zoom->addSubview(lens);
    }
    const Image slot = texturedImage(240, 320);
    for (int i = 0; i < 3; ++i) {
        auto pass = ImageView::create({10.0 + i * 62, 10, 54, 72});
        pass->setImage(slot);
        pass->setContentMode(ContentMode::scaleAspectFill);
        pass->layer().setCornerRadius(6);
        pass->layer().setMasksToBounds(true);
        pass->layer().setBorderWidth(1);
        pass->layer().setBorderColor(Color::white());
        content->addSubview(pass);
    }

    auto footer = box(*root, {0, 617, screenWidth, 193}, bar);
    const Color passColours[] = {Color{0, 1, 1, 1}, Color{1, 0, 1, 1}, Color{1, 1, 0, 1}};
    for (int i = 0; i < 3; ++i) {
        auto indicator = box(*footer, {165.0 + i * 22, 12, 14, 14}, passColours[i]);
        indicator->layer().setCornerRadius(7);
    }
    auto shutter = Button::create({160, 50, 70, 70});
    shutter->setBackgroundColor(Color::white());
    shutter->layer().setCornerRadius(35);
    shutter->layer().setBorderWidth(1);
    shutter->layer().setBorderColor(Color::rgb8(142, 142, 147));
    shutter->layer().setShadowOpacity(0.4f);
    shutter->layer().setShadowRadius(6);
    shutter->layer().setShadowOffset({0, 2});
    footer->addSubview(shutter);
    auto thumbnail = ImageView::create({30, 55, 60, 60});
    thumbnail->setImage(slot);
    thumbnail->setContentMode(ContentMode::scaleAspectFill);
    thumbnail->layer().setCornerRadius(8);
    thumbnail->layer().setMasksToBounds(true);
    footer->addSubview(thumbnail);
    auto flip = iconButton(*footer, {300, 55, 60, 60}, glyph, "");
    flip->setBackgroundColor(bar);
    flip->layer().setCornerRadius(30);
    iconButton(*footer, {20, 140, 110, 40}, glyph, "Library");
    iconButton(*footer, {260, 140, 110, 40}, glyph, "Merge");
    auto label = Label::create({140, 150, 110, 20});
    label->setText("Cyan pass");
    label->setTextColor(Color::white());
    label->setTextAlignment(TextAlignment::center);
    footer->addSubview(label);
    box(*root, {0, 810, screenWidth, 34}, bar);
    return root;
}

void renderFrames(benchmark::State& state, const Image& camera) {
    auto root = cameraScreen(camera);
    Renderer renderer;
    root->layoutIfNeeded();
    renderer.render(*root, scale); // first frame: caches and surface are made once
    for (auto _ : state) {
        renderer.render(*root, scale);
        benchmark::DoNotOptimize(renderer.pixels());
        benchmark::ClobberMemory();
    }
}

// The live picture arrives at the preview's own pixel size (780 x 1040 at scale 2).
void fullScreenFrame(benchmark::State& state) {
    renderFrames(state, texturedImage(780, 1040, scale));
    state.SetLabel("390x844 pt at scale 2");
}

// The same screen with a 1280 x 960 camera frame scaled to fill the preview: the screen frames
// between two camera frames, which show the picture already scaled.
void fullScreenFrameScaledCamera(benchmark::State& state) {
    renderFrames(state, texturedImage(1280, 960));
    state.SetLabel("camera frame scaled once");
}

// The same screen when every screen frame brings a new camera frame (a camera as fast as the
// screen), as the window shows it: the interface was drawn once and is kept; each frame, at
// the preview's own pixel size as the camera sources hand it over (their scaling, once per
// frame off the main thread, is preview_bench's), is uploaded into the preview's texture and
// composed under the interface by SDL's software renderer into a window-sized surface: all the
// window does before its pixels go to the display.
void fullScreenFrameNewCameraFrame(benchmark::State& state) {
    const Image frames[] = {texturedImage(780, 1040, scale), texturedImage(780, 1040, scale)};
    VideoView* preview = nullptr;
    auto root = cameraScreen(frames[0], &preview);
    Renderer renderer;
    root->layoutIfNeeded();
    if (!renderer.renderInterface(*root, scale) || renderer.videoLayers().size() != 1) {
        state.SkipWithError("the preview is not a video layer");
        return;
    }
    const PixelSize size = renderer.pixelSize();
    SDL_Surface* window =
        SDL_CreateRGBSurfaceWithFormat(0, size.width, size.height, 32, SDL_PIXELFORMAT_RGB888);
    SDL_Renderer* software = window ? SDL_CreateSoftwareRenderer(window) : nullptr;
    if (!software) {
        state.SkipWithError(SDL_GetError());
        if (window)
            SDL_FreeSurface(window);
        return;
    }
    {
        SdlLayerComposer composer(software);
        composer.uploadInterface(renderer);
        composer.compose(renderer);
        std::size_t next = 1;
        for (auto _ : state) {
            preview->showFrame(frames[next]);
            next = 1 - next;
            composer.compose(renderer);
            SDL_RenderPresent(software);
            benchmark::DoNotOptimize(window->pixels);
            benchmark::ClobberMemory();
        }
    }
    SDL_DestroyRenderer(software);
    SDL_FreeSurface(window);
    state.SetLabel("a new camera frame every screen frame, composed");
}

// One paint of a window-sized image into a window-sized surface: the cheapest frame there is.
class PlainPaint {
  public:
    PlainPaint()
        : m_image(texturedImage(width, height)),
          m_target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
          m_source(cairo_image_surface_create_for_data(
              reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(m_image.pixels())),
              CAIRO_FORMAT_ARGB32, width, height, width * 4)) {}

    void paint() {
        {
            const CairoContextPtr cr(cairo_create(m_target.get()));
            cairo_set_source_surface(cr.get(), m_source.get(), 0, 0);
            cairo_paint(cr.get());
        }
        cairo_surface_flush(m_target.get());
        benchmark::DoNotOptimize(cairo_image_surface_get_data(m_target.get()));
    }

  private:
    static constexpr int width = static_cast<int>(screenWidth * scale);
    static constexpr int height = static_cast<int>(screenHeight * scale);
    Image m_image;
    CairoSurfacePtr m_target;
    CairoSurfacePtr m_source;
};

void plainImagePaint(benchmark::State& state) {
    PlainPaint plain;
    for (auto _ : state) {
        plain.paint();
        benchmark::ClobberMemory();
    }
    state.SetLabel("one paint of a 780x1688 image");
}

// Both in alternation, frame then paint, so that a busy machine slows both alike; the median
// of the per-iteration ratios (the ratio column) is robust to the odd preempted iteration.
void frameAgainstPaint(benchmark::State& state, const Image& camera) {
    auto root = cameraScreen(camera);
    Renderer renderer;
    root->layoutIfNeeded();
    renderer.render(*root, scale);
    PlainPaint plain;
    std::vector<double> ratios;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        renderer.render(*root, scale);
        benchmark::DoNotOptimize(renderer.pixels());
        const auto t1 = Clock::now();
        plain.paint();
        const auto t2 = Clock::now();
        ratios.push_back(std::chrono::duration<double>(t1 - t0).count() /
                         std::chrono::duration<double>(t2 - t1).count());
    }
    std::nth_element(ratios.begin(),
                     ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2), ratios.end());
    state.counters["ratio"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
}

void pairedFrameAgainstPaint(benchmark::State& state) {
    frameAgainstPaint(state, texturedImage(780, 1040, scale));
}

void pairedScaledCameraFrameAgainstPaint(benchmark::State& state) {
    frameAgainstPaint(state, texturedImage(1280, 960));
}

} // namespace

BENCHMARK(plainImagePaint)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(fullScreenFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(fullScreenFrameScaledCamera)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(fullScreenFrameNewCameraFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(pairedFrameAgainstPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(pairedScaledCameraFrameAgainstPaint)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    // CPU time: what a frame costs the core that draws it, on a machine others may share.
    // Goal: a full frame at most three plain paints.
    return benchsupport::runBenchmarks(
        argc, argv,
        {.time = benchsupport::Ratios::Time::cpu,
         .pairs = {{"fullScreenFrame", "plainImagePaint", "full frame", "plain paint"},
                   {"fullScreenFrameScaledCamera", "plainImagePaint",
                    "full frame with a scaled camera frame", "plain paint"},
                   {"fullScreenFrameNewCameraFrame", "plainImagePaint",
                    "full frame with a new camera frame each frame", "plain paint"}}});
}
