/*
 * Tests BitmapContext, an offscreen canvas of premultiplied 32-bit pixels sized in points times a
 * scale, by drawing images into it and reading the result back with image(). Most tests run each
 * draw under both Drawing modes, fastest and backendOnly, and demand the same pixels, so the
 * hand-written blending kernels are checked against the drawing backend. Cases cover the
 * compositing formulas on single pixels, refusal of bad sizes, smooth resampling up and down,
 * orientations, channel-masked images, sources and targets past the backend's side limit, drawing
 * in pieces, and snapshot sharing. The last test checks the per-thread stack of current contexts
 * kept by beginImageContext, ImageContextScope and endImageContext.
 */
#include "kit/image/BitmapContext.h"
#include "kit/image/ImageContext.h"
#include "kit/image/ImageContextScope.h"
#include "tests/support/Pixels.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <thread>
#include <vector>

using namespace kit;
using testsupport::makeImage;
using testsupport::rgb;
using testsupport::solidImage;

namespace {

// Shorthands for the two drawing paths; the tests that loop over both expect one result from each.
constexpr auto fastest = BitmapContext::Drawing::fastest;
constexpr auto backendOnly = BitmapContext::Drawing::backendOnly;

// Starting contents of a new context: every pixel zero, or every pixel 0xff000000, as the second
// test checks.
constexpr auto transparent = Backdrop::transparent;
constexpr auto opaqueBlack = Backdrop::opaqueBlack;

// Wraps BitmapContext::create for tests that expect success: a failure is recorded with its
// message as a non-fatal test failure, so the test keeps running.
BitmapContext makeContext(Size size, Backdrop backdrop = transparent, double scale = 1.0,
                          BitmapContext::Drawing drawing = fastest) {
    auto made = BitmapContext::create(size, backdrop, scale, drawing);
    if (!made)
        ADD_FAILURE() << made.error().message;
    return std::move(made).value();
}

// Snapshots the context; on error it records the message and returns an empty Image, so the pixel
// checks that follow fail rather than the test stopping.
Image take(BitmapContext& context) {
    auto taken = context.image();
    if (!taken)
        ADD_FAILURE() << taken.error().message;
    return taken.ok() ? taken.value() : Image();
}

// Copies width times height words starting at pixels(), so it relies on rows stored back to back
// with no padding; the vectors let one EXPECT_EQ compare whole images.
std::vector<std::uint32_t> allPixels(const Image& image) {
    const auto n = static_cast<std::size_t>(image.pixelSize().area());
    return {image.pixels(), image.pixels() + n};
}

// Extracts one 8-bit channel: shift 24 is alpha (tests compare pixel >> 24 with 255) and shift 8
// is green (keeping only green turns 0x80402010 into 0x80002000).
int channel(std::uint32_t pixel, int shift) {
    return static_cast<int>((pixel >> shift) & 0xff);
}

// Random premultiplied pixels: some opaque, some clear, the rest of any coverage.
Image randomImage(PixelSize size, std::uint32_t seed, bool allOpaque = false) {
    std::mt19937 random(seed);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size.area()));
    for (auto& p : pixels) {
        // kind picks the alpha: 0 opaque, 1 clear, 2 or 3 random, so about a quarter of pixels are
        // opaque and a quarter clear unless allOpaque forces 255.
        const std::uint32_t kind = random() % 4;
        const std::uint32_t a = allOpaque || kind == 0 ? 255 : kind == 1 ? 0 : random() % 256;
        p = a << 24;
        for (int shift = 0; shift < 24; shift += 8)
            p |= (random() % (a + 1)) << shift;
    }
    return makeImage(size.width, size.height, pixels);
}

} // namespace

TEST(BitmapContext, BlendsOnePixelAsTheCompositingFormulasSay) {
    // The backdrop is drawn normally into a transparent (or opaque black) 1x1 context, then
    // the source with the mode and alpha. Expected values follow the premultiplied formulas:
    // normal co = cs + cb(1 - as); difference co = cs + cb - 2 min(cs ab, cb as); the alpha
    // multiplies the source first (0.6 is 153 / 255 exactly).
    struct Case {
        const char* name;
        bool opaque;
        std::optional<std::uint32_t> backdrop;
        std::uint32_t source;
        BlendMode mode;
        double alpha;
        std::uint32_t expected;
    };
    // Worked case: 0x80402000 (alpha 128, red 64) over rgb(100, 50, 200) in normal mode gives red
    // 64 + 100 * 127 / 255 = 113.8, rounded to 114 = 0x72, and alpha 128 + 255 * 127 / 255 = 255,
    // hence 0xff723964.
    const Case cases[] = {
        {"normal, opaque over opaque", false, rgb(0, 90, 0), rgb(200, 10, 30), BlendMode::normal, 1,
         rgb(200, 10, 30)},
        {"normal, half over opaque", false, rgb(100, 50, 200), 0x80402000, BlendMode::normal, 1,
         0xff723964},
        {"normal onto transparent", false, std::nullopt, 0x80402000, BlendMode::normal, 1,
         0x80402000},
        {"difference of disjoint channels", false, rgb(200, 0, 0), rgb(0, 90, 0),
         BlendMode::difference, 1, rgb(200, 90, 0)},
        {"difference, opaque", false, rgb(200, 10, 30), rgb(180, 90, 40), BlendMode::difference, 1,
         rgb(20, 80, 10)},
        {"difference, half over opaque", false, rgb(100, 50, 200), 0x80402000,
         BlendMode::difference, 1, 0xff4020c8},
        {"difference onto transparent", false, std::nullopt, 0x80402000, BlendMode::difference, 1,
         0x80402000},
        {"difference onto opaque black", true, std::nullopt, 0x80402000, BlendMode::difference, 1,
         0xff402000},
        {"normal onto opaque black", true, std::nullopt, 0x80402000, BlendMode::normal, 1,
         0xff402000},
        {"normal with alpha onto transparent", false, std::nullopt, rgb(200, 100, 50),
         BlendMode::normal, 0.6, 0x99783c1e},
        {"normal with alpha over opaque", false, rgb(0, 0, 255), rgb(200, 100, 50),
         BlendMode::normal, 0.6, rgb(120, 60, 132)},
        {"difference with alpha over opaque", false, rgb(40, 160, 30), rgb(200, 100, 50),
         BlendMode::difference, 0.6, rgb(112, 100, 24)},
        {"alpha zero draws nothing", false, rgb(1, 2, 3), rgb(200, 100, 50), BlendMode::difference,
         0, rgb(1, 2, 3)},
    };
    // Each case runs under both drawing paths against one expected value, so the hand kernels and
    // the backend must agree exactly.
    for (const auto drawing : {fastest, backendOnly}) {
        for (const Case& c : cases) {
            BitmapContext context =
                makeContext({1, 1}, c.opaque ? opaqueBlack : transparent, 1.0, drawing);
            // Without a backdrop the source lands on the context's starting contents, which is how
            // the transparent and opaque black cases are made.
            if (c.backdrop)
                context.draw(makeImage(1, 1, {*c.backdrop}), Rect(0, 0, 1, 1));
            // An alpha of 0.6 scales rgb(200, 100, 50) to 120, 60, 30 with alpha 153 before
            // blending, which is 0x99783c1e onto transparent.
            context.draw(makeImage(1, 1, {c.source}), Rect(0, 0, 1, 1), c.mode, c.alpha);
            EXPECT_EQ(take(context).pixel(0, 0), c.expected)
                << c.name << (drawing == fastest ? " (fastest)" : " (backend only)");
        }
    }
}

TEST(BitmapContext, StartsTransparentOrOpaqueBlackAtThePointSizeTimesScale) {
    // 2.5 x 1 points at scale 2 is 5 x 2 pixels, so the snapshot holds ten zero words while
    // reporting its size in points and its scale.
    BitmapContext clear = makeContext({2.5, 1}, transparent, 2.0);
    EXPECT_EQ(clear.pixelSize(), (PixelSize{5, 2}));
    const Image clearImage = take(clear);
    EXPECT_EQ(clearImage.scale(), 2.0);
    EXPECT_EQ(clearImage.size(), (Size{2.5, 1}));
    EXPECT_EQ(allPixels(clearImage), std::vector<std::uint32_t>(10, 0u));
    BitmapContext black = makeContext({3, 2}, opaqueBlack);
    EXPECT_TRUE(black.isOpaque());
    EXPECT_EQ(allPixels(take(black)), std::vector<std::uint32_t>(6, 0xff000000u));
}

TEST(BitmapContext, RefusesSizesAndScalesItCannotServe) {
    struct Case {
        Size size;
        double scale;
    };
    // Each case must fail with a message: empty, negative or NaN sides, zero, negative or infinite
    // scales, and sizes refused for their pixel extent (70000 wide, 40000 square, or 1000 square
    // at scale 100).
    const Case cases[] = {{{0, 10}, 1},    {{10, -1}, 1},       {{10, 10}, 0},
                          {{10, 10}, -2},  {{NAN, 1}, 1},       {{1, 1}, INFINITY},
                          {{70000, 1}, 1}, {{40000, 40000}, 1}, {{1000, 1000}, 100}};
    for (const Case& c : cases) {
        const auto made = BitmapContext::create(c.size, transparent, c.scale);
        ASSERT_FALSE(made) << c.size.width << " x " << c.size.height << " @" << c.scale;
        EXPECT_FALSE(made.error().message.empty());
    }
}

TEST(BitmapContext, IgnoresDrawsThatCannotShowAnything) {
    BitmapContext context = makeContext({2, 1});
    const Image red = solidImage(1, 1, rgb(255, 0, 0));
    // Each draw here is expected to be skipped without error: an empty image, a zero or NaN width,
    // a NaN alpha, a rectangle wholly outside, and a width so small the scale degenerates; both
    // pixels must stay clear.
    context.draw(Image(), Rect(0, 0, 2, 1));
    context.draw(red, Rect(0, 0, 0, 1));
    context.draw(red, Rect(0, 0, NAN, 1));
    context.draw(red, Rect(0, 0, 2, 1), BlendMode::normal, NAN);
    context.draw(red, Rect(5, 0, 1, 1));      // aligned but outside
    context.draw(red, Rect(0, 0, 1e-300, 1)); // degenerate scaling
    const auto out = context.image();
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(allPixels(out.value()), (std::vector<std::uint32_t>{0, 0}));
}

TEST(BitmapContext, StretchesAnImageIntoABiggerRectangleSmoothly) {
    // Black and white side by side, stretched to twice their width: the ends keep their
    // colour (edges are not faded), the middle pixels blend, rising from left to right.
    BitmapContext context = makeContext({4, 1});
    context.draw(makeImage(2, 1, {rgb(0, 0, 0), rgb(255, 255, 255)}), Rect(0, 0, 4, 1));
    const Image out = take(context);
    EXPECT_EQ(out.pixel(0, 0), rgb(0, 0, 0));
    EXPECT_EQ(out.pixel(3, 0), rgb(255, 255, 255));
    // Green channels of the two middle pixels; they must lie strictly between the end colours and
    // rise from left to right.
    const int a = channel(out.pixel(1, 0), 8), b = channel(out.pixel(2, 0), 8);
    EXPECT_GT(a, 0);
    EXPECT_LT(a, b);
    EXPECT_LT(b, 255);
    // The blended middle pixel stays fully opaque, so no transparency is pulled in from beyond the
    // source.
    EXPECT_EQ(out.pixel(1, 0) >> 24, 255u);

    BitmapContext solid = makeContext({3, 2});
    // A 1 x 1 source stretched to 3 x 2 has nothing to interpolate between, so every pixel must be
    // its colour exactly.
    solid.draw(solidImage(1, 1, rgb(10, 20, 30)), Rect(0, 0, 3, 2));
    EXPECT_EQ(allPixels(take(solid)), std::vector<std::uint32_t>(6, rgb(10, 20, 30)));
}

TEST(BitmapContext, ReducesAnImageIntoASmallerRectangleByAveraging) {
    // Alternating white and black columns halved: a good filter gives grey, a nearest one
    // would give pure white or black.
    const std::uint32_t w = rgb(255, 255, 255), k = rgb(0, 0, 0);
    BitmapContext context = makeContext({2, 1});
    // The 4 x 2 source goes into 2 x 1 pixels, each output pixel covering a 2 x 2 block of one
    // white and one black column; red must land within 8 of 128.
    context.draw(makeImage(4, 2, {w, k, w, k, w, k, w, k}), Rect(0, 0, 2, 1));
    const Image out = take(context);
    for (int x = 0; x < 2; ++x) {
        EXPECT_NEAR(channel(out.pixel(x, 0), 16), 128, 8) << x;
        EXPECT_EQ(out.pixel(x, 0) >> 24, 255u);
    }
}

TEST(BitmapContext, PlacesRectanglesInPointsAtTheContextScale) {
    // 2 x 1 points at scale 2 is 4 x 2 pixels; one point square covers 2 x 2 pixels.
    BitmapContext context = makeContext({2, 1}, transparent, 2.0);
    context.draw(solidImage(1, 1, rgb(9, 8, 7)), Rect(1, 0, 1, 1));
    const Image out = take(context);
    // Pixels are row-major, four to a row: the one-point square at x = 1 covers columns 2 and 3 of
    // both rows, so indices 2, 3, 6 and 7.
    EXPECT_EQ(allPixels(out), (std::vector<std::uint32_t>{0, 0, rgb(9, 8, 7), rgb(9, 8, 7), 0, 0,
                                                          rgb(9, 8, 7), rgb(9, 8, 7)}));
}

TEST(BitmapContext, DrawsEveryOrientationUpright) {
    const std::vector<std::uint32_t> stored = {rgb(1, 0, 0), rgb(2, 0, 0), rgb(3, 0, 0),
                                               rgb(4, 0, 0), rgb(5, 0, 0), rgb(6, 0, 0)};
    // Tags 1 to 8 are the EXIF orientations; drawing the image into a context of its size must
    // give exactly the pixels upright() produces, under both paths.
    for (int tag = 1; tag <= 8; ++tag) {
        const Image image = makeImage(3, 2, stored, 1.0, orientationFromExif(tag));
        for (const auto drawing : {fastest, backendOnly}) {
            BitmapContext context = makeContext(image.size(), transparent, 1.0, drawing);
            context.draw(image, Rect(Point{}, image.size()));
            EXPECT_EQ(allPixels(take(context)), allPixels(image.upright().value()))
                << "orientation " << tag;
        }
    }
}

TEST(BitmapContext, TakenImagesAreSnapshotsThatLaterDrawsLeaveAlone) {
    BitmapContext context = makeContext({1, 1});
    context.draw(solidImage(1, 1, rgb(10, 0, 0)), Rect(0, 0, 1, 1));
    const Image first = take(context);
    const Image again = take(context);
    EXPECT_TRUE(again.sharesPixelsWith(first)) << "no draw in between: no copy";
    // Difference of rgb(10, 0, 0) and rgb(0, 20, 0) is rgb(10, 20, 0); the 2 x 2 blue 30 reduced
    // to one pixel then adds 30 in blue, giving rgb(10, 20, 30), while first keeps its old value.
    context.draw(solidImage(1, 1, rgb(0, 20, 0)), Rect(0, 0, 1, 1), BlendMode::difference);
    context.draw(solidImage(2, 2, rgb(0, 0, 30)), Rect(0, 0, 1, 1), BlendMode::difference);
    const Image second = take(context);
    EXPECT_EQ(first.pixel(0, 0), rgb(10, 0, 0));
    EXPECT_EQ(second.pixel(0, 0), rgb(10, 20, 30));
    EXPECT_FALSE(second.sharesPixelsWith(first));
}

TEST(BitmapContext, ChannelImagesDrawAsTheirMaskedPixels) {
    // The fused pass reads a channel image straight from its source through the mask.
    const Image frame = makeImage(2, 1, {rgb(200, 10, 30), 0x80402010});
    for (const auto drawing : {fastest, backendOnly}) {
        BitmapContext context = makeContext({2, 1}, transparent, 1.0, drawing);
        // keepingChannels({.green = true}) zeroes red and blue but keeps alpha, so rgb(200, 10,
        // 30) becomes rgb(0, 10, 0) and 0x80402010 becomes 0x80002000.
        context.draw(frame.keepingChannels({.green = true}), Rect(0, 0, 2, 1));
        EXPECT_EQ(allPixels(take(context)),
                  (std::vector<std::uint32_t>{rgb(0, 10, 0), 0x80002000}));
    }
}

// Red over the first half of the long side, blue over the second.
Image twoHalves(PixelSize size, Orientation orientation = Orientation::up) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size.area()));
    // Splits along the longer side; with an odd length the integer half puts the middle column or
    // row in the blue half, e.g. width 5 gives red for x < 2.
    const bool wide = size.width >= size.height;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            pixels[static_cast<std::size_t>(y) * size.width + x] =
                (wide ? x < size.width / 2 : y < size.height / 2) ? rgb(255, 0, 0) : rgb(0, 0, 255);
    return makeImage(size.width, size.height, pixels, 1.0, orientation);
}

TEST(BitmapContext, ScalesPicturesWithSidesPastTheDrawingBackendsLimit) {
    // The backend's surfaces stop at 32,767 pixels a side; the sizes the decoders accept go
    // up to 65,500.
    constexpr auto red = rgb(255, 0, 0), blue = rgb(0, 0, 255);
    struct Case {
        const char* name;
        PixelSize source;
        Orientation orientation;
        PixelSize target;
        std::uint32_t first, last; // the top-left and bottom-right pixels
    };
    // Only the corners are checked: after scaling, top-left must come from one half and
    // bottom-right from the other; the turned case expects blue then red because the orientation
    // places the stored halves the other way round.
    const Case cases[] = {
        {"tall, shrunk", {24, 63970}, Orientation::up, {12, 20}, red, blue},
        {"wide, shrunk", {40000, 24}, Orientation::up, {20, 12}, red, blue},
        {"wide, shrunk by less than half", {40000, 4}, Orientation::up, {39000, 2}, red, blue},
        {"small, stretched past the limit", {4, 2}, Orientation::up, {40000, 3}, red, blue},
        {"tall, turned, shrunk", {24, 40000}, Orientation::right, {100, 6}, blue, red},
    };
    for (const Case& c : cases) {
        const Image source = twoHalves(c.source, c.orientation);
        for (const auto drawing : {fastest, backendOnly}) {
            BitmapContext context = makeContext(
                {static_cast<double>(c.target.width), static_cast<double>(c.target.height)},
                transparent, 1.0, drawing);
            context.draw(source, Rect(0, 0, c.target.width, c.target.height));
            const auto out = context.image();
            ASSERT_TRUE(out) << c.name << ": " << out.error().message;
            EXPECT_EQ(out.value().pixel(0, 0), c.first) << c.name;
            EXPECT_EQ(out.value().pixel(c.target.width - 1, c.target.height - 1), c.last) << c.name;
        }
    }
}

TEST(BitmapContext, DrawsLargeBitmapsInPiecesThatJoinWithoutSeams) {
    // The same draw seen through a small context (one piece) and through a large one (pieces
    // and, for the long source, windows of it): the overlapping pixels agree; a piece that
    // read the wrong pixels near its edge would differ by far more on random pixels.
    const auto difference = [](std::uint32_t a, std::uint32_t b) {
        // Largest absolute difference over the four channels of two pixels.
        int most = 0;
        for (int shift = 0; shift < 32; shift += 8)
            most = std::max(most, std::abs(channel(a, shift) - channel(b, shift)));
        return most;
    };
    struct Case {
        const char* name;
        Image source;
        Rect largeRect; // in a context as wide as the rectangle
        Image smallSource;
        Rect smallRect; // in an 8000-pixel context
        int offset;     // large pixel = small pixel + offset
    };
    // Scales of powers of two, which the backend's fixed-point positions hold exactly.
    const Image stretched = randomImage({1000, 3}, 7, true);
    const Image longSource = randomImage({40000, 2}, 8, true);
    // Case one stretches 1000 columns 64 times; the small context draws the same rectangle shifted
    // 4000 left, so large pixel x + 4000 matches small pixel x. Case two halves 40000 columns into
    // 20000; the small one halves source columns 12000 to 27999 into 8000 pixels, which land at
    // 6000 onward in the large one.
    const Case cases[] = {
        {"stretched into many pieces", stretched, Rect(0, 0, 64000, 3), stretched,
         Rect(-4000, 0, 64000, 3), 4000},
        {"shrunk from past the window size", longSource, Rect(0, 0, 20000, 2),
         *longSource.cropped(Rect(12000, 0, 16000, 2)), Rect(0, 0, 8000, 2), 6000},
    };
    for (const Case& c : cases) {
        const double height = c.largeRect.height();
        BitmapContext large = makeContext({c.largeRect.width(), height});
        large.draw(c.source, c.largeRect);
        BitmapContext small = makeContext({8000, height});
        small.draw(c.smallSource, c.smallRect);
        const Image a = take(large), b = take(small);
        int most = 0;
        // Columns within 10 of the small context's sides are skipped, since there the small draw
        // sees edges of its source or context that the large draw does not.
        for (int y = 0; y < static_cast<int>(height); ++y)
            for (int x = 10; x < 7990; ++x)
                most = std::max(most, difference(a.pixel(x + c.offset, y), b.pixel(x, y)));
        // One step on any channel is allowed.
        EXPECT_LE(most, 1) << c.name;
    }
}

TEST(BitmapContext, HandBlendingMatchesTheBackendOnRandomPixels) {
    // The hand kernels must give the backend's results bit for bit (both round the exact
    // integer products to the nearest 1/255), for any coverage. Widths that are not a
    // multiple of four exercise the block tails; opaque images exercise the byte shortcut;
    // a large bitmap exercises the banded pass over several threads.
    struct Case {
        PixelSize size;
        bool opaqueSources;
        bool opaqueContext;
    };
    const Case cases[] = {{{67, 9}, false, false},
                          {{67, 9}, true, false},
                          {{13, 5}, false, true},
                          {{1031, 1030}, false, false},
                          {{1031, 1030}, true, false}};
    // The seed advances across all cases, so every image differs but each run repeats.
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        const Image a = randomImage(c.size, seed++, c.opaqueSources);
        const Image b = randomImage(c.size, seed++, c.opaqueSources);
        const Image d = randomImage(c.size, seed++, c.opaqueSources);
        const Image small = randomImage({5, 3}, seed++);
        const Size size{static_cast<double>(c.size.width), static_cast<double>(c.size.height)};
        const Rect whole(Point{}, size);
        std::vector<Image> results;
        for (const auto drawing : {fastest, backendOnly}) {
            BitmapContext context =
                makeContext(size, c.opaqueContext ? opaqueBlack : transparent, 1.0, drawing);
            // The three whole-context draws (two channel images and a full image) make up what
            // fused snapshots; the draws after it blend partial images over pixels already there.
            context.draw(a.keepingChannels({.red = true}), whole, BlendMode::normal);
            context.draw(b.keepingChannels({.green = true}), whole, BlendMode::difference);
            context.draw(d, whole, BlendMode::difference);
            const Image fused = take(context);
            // Partial, pixel-aligned draws onto real pixels, partly outside.
            context.draw(small, Rect(3, 2, 5, 3), BlendMode::difference);
            // This rectangle hangs past the right and top edges, so only its overlapping part may
            // be blended.
            context.draw(small, Rect(size.width - 2, -1, 5, 3), BlendMode::normal);
            context.draw(a, whole, BlendMode::normal);
            context.draw(b, whole, BlendMode::difference);
            // results holds the fastest fused and final images, then the backendOnly ones, so
            // index step pairs with 2 + step.
            results.push_back(fused);
            results.push_back(take(context));
        }
        const auto n = static_cast<std::size_t>(c.size.area());
        for (std::size_t step = 0; step < 2; ++step) {
            const std::uint32_t* hand = results[step].pixels();
            const std::uint32_t* backend = results[2 + step].pixels();
            std::size_t mismatches = 0;
            for (std::size_t i = 0; i < n; ++i) {
                // Every mismatch is counted, but only the first five are reported to keep the log
                // short.
                if (hand[i] != backend[i] && mismatches++ < 5)
                    ADD_FAILURE() << c.size.width << " x " << c.size.height << " step " << step
                                  << " pixel " << i << ": hand " << std::hex << hand[i]
                                  << " backend " << backend[i];
            }
            EXPECT_EQ(mismatches, 0u);
        }
    }
}

TEST(ImageContext, NestsContextsPerThreadAndPairsFailedBegins) {
    EXPECT_EQ(currentImageContext(), nullptr);
    EXPECT_FALSE(imageFromCurrentImageContext());
    // beginImageContext pushes a context on the calling thread's stack; drawImage and
    // imageFromCurrentImageContext act on its top.
    ASSERT_TRUE(beginImageContext({2, 2}, transparent, 1.0));
    BitmapContext* outer = currentImageContext();
    ASSERT_NE(outer, nullptr);
    drawImage(solidImage(1, 1, rgb(255, 0, 0)), Rect(0, 0, 2, 2));
    {
        // The scope begins a context on construction and ends it when the block closes, making the
        // outer context current again.
        ImageContextScope inner({1, 1}, opaqueBlack, 1.0);
        ASSERT_NE(inner.context(), nullptr);
        EXPECT_EQ(currentImageContext(), inner.context());
        drawImage(solidImage(1, 1, rgb(0, 0, 255)), Rect(0, 0, 1, 1), BlendMode::difference);
        const auto innerImage = imageFromCurrentImageContext();
        ASSERT_TRUE(innerImage);
        // Blue in difference mode onto opaque black is blue itself.
        EXPECT_EQ(allPixels(*innerImage), (std::vector<std::uint32_t>{rgb(0, 0, 255)}));
    }
    EXPECT_EQ(currentImageContext(), outer);
    {
        // A begin that fails for a zero size still has to be paired with an end: meanwhile the
        // current context reads as null, and the end must remove only that failed entry.
        ImageContextScope failed({0, 0}, transparent, 1.0);
        EXPECT_EQ(failed.context(), nullptr);
        EXPECT_EQ(currentImageContext(), nullptr) << "a failed begin leaves no current context";
        EXPECT_FALSE(imageFromCurrentImageContext());
        drawImage(solidImage(1, 1, rgb(0, 255, 0)), Rect(0, 0, 2, 2)); // goes nowhere
    }
    EXPECT_EQ(currentImageContext(), outer) << "ending the failed begin must not end the outer one";
    const auto outerImage = imageFromCurrentImageContext();
    ASSERT_TRUE(outerImage);
    EXPECT_EQ(allPixels(*outerImage), std::vector<std::uint32_t>(4, rgb(255, 0, 0)));
    std::thread other([] { EXPECT_EQ(currentImageContext(), nullptr) << "stacks are per thread"; });
    other.join();
    endImageContext();
    EXPECT_EQ(currentImageContext(), nullptr);
    endImageContext(); // an empty stack stays empty
    EXPECT_EQ(currentImageContext(), nullptr);
}
