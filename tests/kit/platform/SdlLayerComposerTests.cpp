#include "kit/image/PixelBuffer.h"
#include "kit/platform/SdlLayerComposer.h"
#include "kit/ui/Renderer.h"
#include "kit/ui/VideoView.h"
#include "kit/ui/View.h"

#include <SDL.h>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

using namespace kit;

namespace {

int channel(std::uint32_t p, int shift) {
    return static_cast<int>(p >> shift & 0xff);
}

// Left half dark red, right half bright green, with a lighter top row: a mirror, a shift or a
// flip shows at once.
Image halves(int width, int height) {
    auto buffer = PixelBuffer::allocate({width, height}, PixelBuffer::Fill::uninitialized);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            buffer->row(y)[x] = x < width / 2 ? (y == 0 ? 0xffc06060u : 0xff800000u)
                                              : (y == 0 ? 0xff80ff80u : 0xff00e000u);
    return Image(std::move(*buffer));
}

// What SDL's software renderer makes of the layers, against the kit's own composition of the
// same interface and frame: the frame in place, mirrored when the layer is, under a
// translucent tint, with the opaque interface around it.
TEST(SdlLayerComposer, SoftwareRendererShowsWhatTheKitComposes) {
    for (const bool mirrored : {false, true}) {
        SCOPED_TRACE(mirrored ? "mirrored" : "as the camera sees");
        auto root = View::create({0, 0, 40, 50});
        root->setBackgroundColor(Color::rgb8(30, 30, 34));
        auto preview = View::create({0, 10, 40, 30});
        preview->layer().setMasksToBounds(true);
        root->addSubview(preview);
        auto video = VideoView::create(preview->bounds());
        video->setTransform(mirrored ? AffineTransform::scale(-1, 1) : AffineTransform::identity());
        preview->addSubview(video);
        auto tint = View::create(preview->bounds());
        tint->setBackgroundColor(Color::rgb8(0, 174, 239).withAlpha(0.5));
        preview->addSubview(tint);
        root->layoutIfNeeded();
        // The frame arrives at the layer's pixel size, as the camera sources deliver it.
        video->showFrame(halves(40, 30));

        Renderer renderer;
        ASSERT_TRUE(renderer.renderInterface(*root, 1));
        ASSERT_EQ(renderer.videoLayers().size(), 1u);
        SDL_Surface* window = SDL_CreateRGBSurfaceWithFormat(0, 40, 50, 32, SDL_PIXELFORMAT_RGB888);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        SDL_Renderer* software = SDL_CreateSoftwareRenderer(window);
        ASSERT_NE(software, nullptr) << SDL_GetError();
        {
            SdlLayerComposer composer(software);
            composer.uploadInterface(renderer);
            composer.compose(renderer);
            // A new frame is uploaded; the interface stays as it was uploaded.
            video->showFrame(halves(40, 30));
            composer.compose(renderer);
        }
        SDL_RenderPresent(software);
        ASSERT_TRUE(renderer.composeLayers());
        const Image expected = renderer.snapshot();
        int worst = 0;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 40; ++x) {
                const auto* row = reinterpret_cast<const std::uint32_t*>(
                    static_cast<const std::uint8_t*>(window->pixels) + y * window->pitch);
                for (const int shift : {16, 8, 0})
                    worst = std::max(worst, std::abs(channel(row[x], shift) -
                                                     channel(expected.pixel(x, y), shift)));
            }
        // Straight and premultiplied alpha round differently by a step or two.
        EXPECT_LE(worst, 3);
        // And the kit's composition is the frame itself: the left edge shows the left half,
        // or the right half when mirrored.
        const std::uint32_t left = expected.pixel(1, 20), right = expected.pixel(38, 20);
        EXPECT_EQ(channel(left, 16) > channel(right, 16), !mirrored);
        SDL_DestroyRenderer(software);
        SDL_FreeSurface(window);
    }
}

} // namespace
