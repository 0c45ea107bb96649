/*
 * Checks that Renderer can draw a screen in two parts, an interface image with the live video left
 * open plus separate video layers, and that composing them reproduces a single-pass render. Screen
 * builds a small view tree around a VideoView, patterned makes frames whose every region differs,
 * and each test renders the same tree both ways and compares snapshots. Further tests cover the
 * VideoView's frame and display generation counters and the setups in which the video is drawn
 * into the interface instead of becoming a layer.
 */
#include "kit/image/PixelBuffer.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/Renderer.h"
#include "kit/ui/VideoView.h"
#include "kit/ui/View.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace kit;

namespace {

// Pixels are packed with alpha in bits 24..31 and red, green and blue below it, as patterned
// writes them; shift selects one 8-bit channel.
int channel(std::uint32_t p, int shift) {
    return static_cast<int>(p >> shift & 0xff);
}

// A frame with detail everywhere, different in each corner, so a misplaced, unmirrored or
// wrongly scaled frame differs from the single drawing.
Image patterned(int width, int height, int seed) {
    // Every pixel is written below, so the uninitialized contents are never read.
    auto buffer = PixelBuffer::allocate({width, height}, PixelBuffer::Fill::uninitialized);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Red runs 0..255 across and green 0..255 down; max(1, ...) keeps a one-pixel-wide or
            // -high frame from dividing by zero. For width 90, x = 45 gives 45 * 255 / 89 = 128.
            const auto r = static_cast<std::uint32_t>((x * 255) / std::max(1, width - 1));
            const auto g = static_cast<std::uint32_t>((y * 255) / std::max(1, height - 1));
            // Blue forms 4 by 4 checker cells of 0 or 200, and seed flips the checker, so seeds 0
            // and 1 differ in blue at every pixel.
            const auto b = static_cast<std::uint32_t>(((x / 4 + y / 4 + seed) % 2) * 200);
            // Alpha is always 0xff, so every frame is opaque.
            buffer->row(y)[x] = 0xff000000u | r << 16 | g << 8 | b;
        }
    return Image(std::move(*buffer));
}

// A camera screen in miniature: a bar above; a clipped preview area with the live frame, a
// translucent ghost of an earlier frame, the pass tint and grid lines; a button over it.
struct Screen {
    // Root is 60 by 90 points; the preview spans y 10..82.
    std::shared_ptr<View> root = View::create({0, 0, 60, 90});
    std::shared_ptr<View> preview = View::create({0, 10, 60, 72});
    std::shared_ptr<VideoView> video = VideoView::create();
    std::shared_ptr<ImageView> ghost = ImageView::create();
    std::shared_ptr<View> tint = View::create();

    // Subviews draw in the order added, so inside the clipped preview the video is at the back,
    // then ghost, tint and the two grid lines, and the round button on root lies over the
    // preview's lower part at 22..38 by 60..76. The ghost starts hidden and the tint has no colour
    // until a test gives one; radius 8 on a 16-point square makes the button a circle.
    Screen() {
        root->setBackgroundColor(Color::rgb8(20, 20, 24));
        auto bar = View::create({0, 0, 60, 10});
        bar->setBackgroundColor(Color::rgb8(40, 40, 44));
        root->addSubview(bar);
        preview->setBackgroundColor(Color::black());
        preview->layer().setMasksToBounds(true);
        root->addSubview(preview);
        video->setFrame(preview->bounds());
        preview->addSubview(video);
        ghost->setFrame(preview->bounds());
        ghost->setContentMode(ContentMode::scaleAspectFill);
        ghost->setAlpha(0.35);
        ghost->setHidden(true);
        preview->addSubview(ghost);
        tint->setFrame(preview->bounds());
        preview->addSubview(tint);
        for (const double x : {20.0, 40.0}) {
            // A half-point line is half a pixel wide at scale 1 and one pixel wide at scale 2.
            auto line = View::create({x, 0, 0.5, 72});
            line->setBackgroundColor(Color::white().withAlpha(0.6));
            preview->addSubview(line);
        }
        auto button = View::create({22, 60, 16, 16});
        button->setBackgroundColor(Color::white());
        button->layer().setCornerRadius(8);
        root->addSubview(button);
        // Layout runs here, before any test renders the tree.
        root->layoutIfNeeded();
    }
};

struct Look {
    std::string name;
    bool mirrored;
    bool ghost;
    // nullopt leaves the tint view without a background colour.
    std::optional<Color> tint;
};

TEST(VideoLayer, ComposedFrameMatchesTheSingleDrawing) {
    const Look looks[] = {
        {"plain", false, false, std::nullopt},
        {"cyan tint", false, false, Color::rgb8(0, 174, 239).withAlpha(0.5)},
        {"mirrored with a magenta tint", true, false, Color::rgb8(236, 0, 140).withAlpha(0.5)},
        {"ghost", false, true, std::nullopt},
        {"mirrored ghost, yellow tint", true, true, Color::rgb8(255, 242, 0).withAlpha(0.5)},
    };
    for (const double scale : {1.0, 2.0})
        for (const Look& look : looks) {
            SCOPED_TRACE(look.name + " at scale " + std::to_string(scale));
            Screen screen;
            // A frame of another shape than the preview, so aspect filling crops it.
            screen.video->showFrame(patterned(90, 60, 0));
            // A horizontal flip is the only transform applied here, and the same flip goes on the
            // ghost so both show mirrored.
            const auto flip =
                look.mirrored ? AffineTransform::scale(-1, 1) : AffineTransform::identity();
            screen.video->setTransform(flip);
            screen.ghost->setHidden(!look.ghost);
            screen.ghost->setImage(patterned(90, 60, 1));
            screen.ghost->setTransform(flip);
            screen.tint->setBackgroundColor(look.tint);

            // single draws everything in one pass as the reference; layered draws the interface
            // and collects the video layers separately.
            Renderer single;
            ASSERT_TRUE(single.render(*screen.root, scale));
            Renderer layered;
            ASSERT_TRUE(layered.renderInterface(*screen.root, scale));
            // The frame is a layer of its own: the interface is open over the preview.
            ASSERT_EQ(layered.videoLayers().size(), 1u);
            EXPECT_FALSE(layered.drewVideoIntoInterface());
            const VideoLayer& layer = layered.videoLayers().front();
            EXPECT_EQ(layer.mirrored, look.mirrored);
            EXPECT_EQ(layer.x, 0);
            // Layer rectangles are in pixels: at scale 2 the preview becomes x 0, y 20, 120 by
            // 144.
            EXPECT_EQ(layer.y, static_cast<int>(10 * scale));
            EXPECT_EQ(layer.width, static_cast<int>(60 * scale));
            EXPECT_EQ(layer.height, static_cast<int>(72 * scale));
            // Index of the pixel 30 points down and 5 pixels in, inside the preview, left of the
            // first grid line and clear of the button; at scale 2 it is 60 * 120 + 5 = 7205. The
            // test requires its alpha below 255 even though the preview has an opaque black
            // background.
            const std::uint32_t open = layered.interfacePixels()[static_cast<std::size_t>(
                static_cast<int>(30 * scale) * static_cast<int>(60 * scale) + 5)];
            EXPECT_LT(channel(open, 24), 255) << "the interface must not cover the frame";

            ASSERT_TRUE(layered.composeLayers());
            const Image expected = single.snapshot();
            const Image composed = layered.snapshot();
            ASSERT_EQ(expected.pixelSize(), composed.pixelSize());
            // Tracks the largest per-channel difference over red, green and blue and where it
            // occurs; alpha is not compared.
            int worst = 0, worstX = 0, worstY = 0;
            for (int y = 0; y < expected.pixelSize().height; ++y)
                for (int x = 0; x < expected.pixelSize().width; ++x)
                    for (const int shift : {16, 8, 0}) {
                        const int d = std::abs(channel(expected.pixel(x, y), shift) -
                                               channel(composed.pixel(x, y), shift));
                        if (d > worst) {
                            worst = d;
                            worstX = x;
                            worstY = y;
                        }
                    }
            // Within the rounding of 8-bit blending done in another order.
            EXPECT_LE(worst, 2) << "at " << worstX << "," << worstY;
        }
}

// At scale 1 a 60 by 72 frame fills the preview exactly, so frame pixel (x, y) lands on screen
// pixel (x, y + 10).
TEST(VideoLayer, ANewFrameOfTheSameSizeComposesWithoutDrawingTheInterface) {
    Screen screen;
    screen.video->showFrame(patterned(60, 72, 0));
    Renderer renderer;
    ASSERT_TRUE(renderer.renderInterface(*screen.root, 1));
    ASSERT_EQ(renderer.videoLayers().size(), 1u);
    // The test expects frameGeneration to grow with every shown frame and displayGeneration only
    // when the interface must be drawn again.
    const std::uint64_t before = screen.video->frameGeneration();
    const std::uint64_t display = screen.video->displayGeneration();

    screen.video->showFrame(patterned(60, 72, 1));
    EXPECT_GT(screen.video->frameGeneration(), before);
    EXPECT_EQ(screen.video->displayGeneration(), display) << "the interface stays as drawn";
    // The layer reads the view's newest frame when composing.
    ASSERT_TRUE(renderer.composeLayers());
    const Image shown = renderer.snapshot();
    // At (2,12) neither the hidden ghost, the uncoloured tint, the grid lines nor the button
    // covers the frame, so the pixel must equal the frame's exactly; blue there is 0 for seed 0
    // and 200 for seed 1.
    EXPECT_EQ(shown.pixel(2, 10 + 2), patterned(60, 72, 1).pixel(2, 2));
    EXPECT_NE(shown.pixel(2, 10 + 2), patterned(60, 72, 0).pixel(2, 2));

    // A frame of another size may cover another area: the interface is drawn again.
    screen.video->showFrame(patterned(30, 30, 0));
    EXPECT_GT(screen.video->displayGeneration(), display);
}

TEST(VideoLayer, AVideoViewThatCannotBeALayerIsDrawnIntoTheInterface) {
    struct Case {
        std::string name;
        void (*change)(Screen&);
    };
    // Each case makes the video unfit for a layer of its own: a translucent ancestor, a rotation,
    // or a vertical flip, unlike the horizontal mirror accepted in the first test.
    const Case cases[] = {
        {"inside a translucent group", [](Screen& s) { s.preview->setAlpha(0.5); }},
        {"rotated", [](Screen& s) { s.video->setTransform(AffineTransform::rotation(0.3)); }},
        {"upside down", [](Screen& s) { s.video->setTransform(AffineTransform::scale(1, -1)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen;
        screen.video->showFrame(patterned(60, 72, 0));
        c.change(screen);
        Renderer single;
        ASSERT_TRUE(single.render(*screen.root, 1));
        Renderer layered;
        ASSERT_TRUE(layered.renderInterface(*screen.root, 1));
        EXPECT_TRUE(layered.videoLayers().empty());
        EXPECT_TRUE(layered.drewVideoIntoInterface());
        ASSERT_TRUE(layered.composeLayers());
        // With the video drawn into the interface and no layers to add, composing must give the
        // single render pixel for pixel.
        EXPECT_EQ(layered.snapshot(), single.snapshot());
    }
}

} // namespace
