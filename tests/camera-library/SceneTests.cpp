/*
 * Tests Scene by itself: viewport geometry for each lens and picture shape, repeatable rendering,
 * subjects moving over a fixed backdrop, the difference between front and back views, catalogue
 * scenes, exposure, and rejection of bad arguments. Renders use the small 150 x 200 size to keep
 * the per-pixel loops short. compare sorts the pixels of two frames against the backdrop both
 * frames were drawn on.
 */
#include "camera-library/Scene.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using camlib::Lens;
using camlib::Scene;

constexpr kit::PixelSize small{150, 200};

// Weights bits 16–23, 8–15 and 0–7 by 0.3, 0.59 and 0.11 and ignores the top byte. The result runs
// from 0 to 255.
double luminance(std::uint32_t p) {
    return 0.3 * ((p >> 16) & 0xff) + 0.59 * ((p >> 8) & 0xff) + 0.11 * (p & 0xff);
}

struct Comparison {
    long differing = 0;   // pixels where the two frames differ
    long unexplained = 0; // of those, pixels where neither frame differs from the backdrop
    long onBackdrop = 0;  // pixels where both frames show the backdrop unchanged
};

// Walks a's pixel size, so b and backdrop must be at least that large.
Comparison compare(const kit::Image& a, const kit::Image& b, const kit::Image& backdrop) {
    Comparison c;
    const auto size = a.pixelSize();
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const auto pa = a.pixel(x, y), pb = b.pixel(x, y), pd = backdrop.pixel(x, y);
            if (pa != pb) {
                ++c.differing;
                if (pa == pd && pb == pd)
                    ++c.unexplained;
            }
            if (pa == pd && pb == pd)
                ++c.onBackdrop;
        }
    return c;
}

TEST(Scene, ViewportsFollowTheLensAndThePictureShape) {
    struct Case {
        Lens lens;
        kit::PixelSize size;
        kit::Rect expected;
    };
    // The ultra-wide field of a 3:4 picture is 1200 x 1600 with its centre at (600, 800). Wide
    // covers 800 in width, so its height is 800 × 4/3 = 3200/3 and minX is 600 − 400 = 200.
    // Telephoto halves that again to 400 wide. A 16:9 picture keeps width 1200, so its height is
    // 1200 × 9/16 = 675. An empty size gives the same result as 3:4.
    const Case cases[] = {
        {Lens::ultraWide, {1536, 2048}, {0, 0, 1200, 1600}},
        {Lens::wide, {1536, 2048}, {200, 800 - 1600 / 3.0, 800, 3200 / 3.0}},
        {Lens::telephoto, {300, 400}, {400, 800 - 800 / 3.0, 400, 1600 / 3.0}},
        // A landscape picture keeps the field's width and loses height about the centre.
        {Lens::ultraWide, {1600, 900}, {0, 800 - 337.5, 1200, 675}},
        // A taller one keeps the height.
        {Lens::ultraWide, {100, 400}, {400, 0, 400, 1600}},
        {Lens::wide, {}, {200, 800 - 1600 / 3.0, 800, 3200 / 3.0}},
    };
    for (const Case& c : cases) {
        const kit::Rect v = Scene::viewport(c.lens, c.size);
        // The tolerance absorbs the thirds, which are not exact in floating point.
        EXPECT_NEAR(v.minX(), c.expected.minX(), 1e-9);
        EXPECT_NEAR(v.minY(), c.expected.minY(), 1e-9);
        EXPECT_NEAR(v.width(), c.expected.width(), 1e-9);
        EXPECT_NEAR(v.height(), c.expected.height(), 1e-9);
    }
}

TEST(Scene, EqualTimesGiveEqualPixels) {
    const Scene scene = Scene::backCamera();
    const kit::Rect viewport = Scene::viewport(Lens::wide, small);
    auto backdrop = scene.renderBackdrop(small, viewport);
    ASSERT_TRUE(backdrop.ok());
    auto again = scene.renderBackdrop(small, viewport);
    ASSERT_TRUE(again.ok());
    // Rendering the backdrop twice must give equal images, and frames drawn at the same time on
    // either copy must match too.
    EXPECT_EQ(backdrop.value(), again.value());
    auto a = scene.renderFrame(backdrop.value(), viewport, 1234.5);
    auto b = scene.renderFrame(again.value(), viewport, 1234.5);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.value(), b.value());
    EXPECT_EQ(a.value().pixelSize(), small);
}

TEST(Scene, SubjectsMoveOverTheStillBackdropInEveryCameraView) {
    for (const Scene& scene : {Scene::backCamera(), Scene::frontCamera()}) {
        const kit::Rect viewport = Scene::viewport(Lens::wide, small);
        auto backdrop = scene.renderBackdrop(small, viewport);
        ASSERT_TRUE(backdrop.ok());
        auto first = scene.renderFrame(backdrop.value(), viewport, 100);
        auto second = scene.renderFrame(backdrop.value(), viewport, 101);
        ASSERT_TRUE(first.ok() && second.ok());
        const Comparison c = compare(first.value(), second.value(), backdrop.value());
        // total is 30000 pixels, so more than 300 must differ and more than 18000 must stay
        // backdrop in both frames.
        const long total = small.area();
        // Something moved visibly within a second ...
        EXPECT_GT(c.differing, total / 100);
        // ... only where a subject stands in one of the two frames ...
        EXPECT_EQ(c.unexplained, 0);
        // ... and most of the picture is the untouched backdrop in both.
        EXPECT_GT(c.onBackdrop, total * 6 / 10);
    }
}

TEST(Scene, FrontAndBackViewsDiffer) {
    const kit::Rect viewport = Scene::viewport(Lens::wide, small);
    auto back = Scene::backCamera().renderBackdrop(small, viewport);
    auto front = Scene::frontCamera().renderBackdrop(small, viewport);
    ASSERT_TRUE(back.ok() && front.ok());
    long differing = 0;
    for (int y = 0; y < small.height; ++y)
        for (int x = 0; x < small.width; ++x)
            differing += std::abs(luminance(back.value().pixel(x, y)) -
                                  luminance(front.value().pixel(x, y))) > 24;
    // At least a quarter of the pixels (7500 of 30000) must differ in luminance by more than 24.
    EXPECT_GT(differing, small.area() / 4);
    EXPECT_FALSE(Scene::backCamera() == Scene::frontCamera());
}

TEST(Scene, CatalogueInstantsShareTheBackdropAndHoldOutsideTheirRange) {
    const Scene scene = Scene::catalogue(2);
    const kit::Rect world = Scene::world();
    // Rendered over the whole world rather than over a lens viewport.
    auto backdrop = scene.renderBackdrop(small, world);
    ASSERT_TRUE(backdrop.ok());
    auto render = [&](double seconds) {
        return scene.renderFrame(backdrop.value(), world, seconds).value();
    };
    const kit::Image first = render(0), second = render(1), third = render(2);
    EXPECT_EQ(compare(first, second, backdrop.value()).unexplained, 0);
    EXPECT_GT(compare(first, third, backdrop.value()).differing, 0);
    // Times before the first instant show the first instant, 0.4 still shows the one at 0, and
    // times past the last show the last.
    EXPECT_EQ(render(-5), first);
    EXPECT_EQ(render(0.4), first);
    EXPECT_EQ(render(9), third);
}

TEST(Scene, ExposureAboveOneBrightensThePicture) {
    const Scene scene = Scene::frontCamera();
    const kit::Rect viewport = Scene::viewport(Lens::wide, small);
    auto backdrop = scene.renderBackdrop(small, viewport).value();
    const kit::Image normal = scene.renderFrame(backdrop, viewport, 7).value();
    const kit::Image bright = scene.renderFrame(backdrop, viewport, 7, 1.4).value();
    double normalSum = 0, brightSum = 0;
    for (int y = 0; y < small.height; ++y)
        for (int x = 0; x < small.width; ++x) {
            normalSum += luminance(normal.pixel(x, y));
            brightSum += luminance(bright.pixel(x, y));
            // Brightening leaves every pixel's top byte at 0xff.
            EXPECT_EQ(bright.pixel(x, y) >> 24, 0xffu);
        }
    // At exposure 1.4, the summed luminance must rise by more than 15%.
    EXPECT_GT(brightSum, normalSum * 1.15);
    // An exposure below one renders exactly like the default of 1; it does not darken the picture.
    EXPECT_EQ(scene.renderFrame(backdrop, viewport, 7, 0.5).value(), normal);
}

TEST(Scene, RefusesUnusableArguments) {
    const Scene scene = Scene::backCamera();
    // Rejected in turn: a zero width, a 100000 x 100000 size, a zero-width viewport and a NaN
    // viewport width. After these come an empty backdrop image and an infinite time.
    EXPECT_FALSE(scene.renderBackdrop({0, 10}, Scene::world()).ok());
    EXPECT_FALSE(scene.renderBackdrop({100000, 100000}, Scene::world()).ok());
    EXPECT_FALSE(scene.renderBackdrop(small, {0, 0, 0, 10}).ok());
    EXPECT_FALSE(scene.renderBackdrop(small, {0, 0, NAN, 10}).ok());
    const auto backdrop = scene.renderBackdrop(small, Scene::world()).value();
    EXPECT_FALSE(scene.renderFrame(kit::Image(), Scene::world(), 1).ok());
    EXPECT_FALSE(scene.renderFrame(backdrop, Scene::world(), INFINITY).ok());
}

} // namespace
