/*
 * Checks the MockCamera stub. Capturing delivers canned pictures from an asset bundle, chosen by
 * the camera's number and cut to 3:4 in the same way as prisel::cropped. Completions run
 * synchronously inside capture(), and the number advances only after the completion returns. After
 * 3 the number goes back to 1, while from 4, 5 or 6 it simply counts up. A picture missing from
 * the bundle delivers nothing, but the number still moves on. Apart from capture, only
 * setFrontCamera, setPreviewSize and setNum change state; the other device calls leave every
 * property alone.
 */
#include "device/ImageCropping.h"
#include "device/MockCamera.h"
#include "kit/image/AssetBundle.h"
#include "tests/support/TestCatalogue.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using prisel::MockCamera;

// Captures once and returns what the completion received, checking that it ran exactly once
// before capture returned.
std::optional<kit::Image> captureOnce(MockCamera& camera) {
    int calls = 0;
    std::optional<kit::Image> delivered;
    camera.capture([&](std::optional<kit::Image> frame) {
        ++calls;
        delivered = std::move(frame);
    });
    // The count is read only after capture() has returned, so a completion that ran later or ran
    // twice fails here.
    EXPECT_EQ(calls, 1);
    return delivered;
}

// The canned picture `name` of `bundle`, cut as the camera cuts it.
kit::Image expectedCut(const kit::AssetBundle& bundle, const std::string& name) {
    const auto picture = bundle.image(name);
    EXPECT_TRUE(picture.has_value()) << name;
    // Without the picture there is nothing to cut. The empty image returned below then makes the
    // caller's comparison fail, and the name is reported by the checks here.
    const auto cut = picture ? prisel::cropped(*picture, {3, 4}) : std::nullopt;
    EXPECT_TRUE(cut.has_value()) << name;
    return cut.value_or(kit::Image());
}

} // namespace

TEST(MockCamera, StartsWithBothLensesTheBackCameraNoFlashAnEmptyPreviewAndNumberOne) {
    const MockCamera camera;
    EXPECT_TRUE(camera.hasTelephotoCamera());
    EXPECT_TRUE(camera.hasUltraWideCamera());
    EXPECT_FALSE(camera.isFrontCamera());
    EXPECT_FALSE(camera.isFlashOn());
    EXPECT_EQ(camera.previewSize(), (kit::Size{0, 0}));
    EXPECT_EQ(camera.num(), 1);
}

TEST(MockCamera, DeviceOperationsLeaveEveryPropertyAsItIs) {
    MockCamera camera;
    camera.setFrontCamera(true);
    camera.setPreviewSize({390, 520});
    // flipCamera and toggleFlash are applied after setFrontCamera(true), yet the assertions below
    // still see the front camera with the flash off: these calls change nothing.
    camera.flipCamera();
    camera.toggleFlash();
    camera.switchToTelephotoCamera();
    camera.switchToUltraWideCamera();
    camera.switchToWideCamera();
    camera.startCamera();
    camera.stopCamera();
    camera.focus({10, 20});
    camera.layoutPreview({0, 0, 390, 520});
    EXPECT_TRUE(camera.isFrontCamera());
    EXPECT_FALSE(camera.isFlashOn());
    EXPECT_EQ(camera.previewSize(), (kit::Size{390, 520}));
    EXPECT_TRUE(camera.hasTelephotoCamera());
    EXPECT_TRUE(camera.hasUltraWideCamera());
    EXPECT_EQ(camera.num(), 1);
}

TEST(MockCamera, FourCapturesDeliverTheThreeCannedPicturesThenTheFirstAgain) {
    const auto& bundle = kit::AssetBundle::main();
    MockCamera camera;
    for (const char* name : {"image21", "image22", "image23", "image21"}) {
        SCOPED_TRACE(name);
        const auto frame = captureOnce(camera);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->scale(), 1.0);
        EXPECT_EQ(frame->orientation(), kit::Orientation::up);
        EXPECT_EQ(*frame, expectedCut(*bundle, name));
    }
    // Four captures run the number through 1, 2, 3 and back to 1, and leave it at 2.
    EXPECT_EQ(camera.num(), 2);
}

TEST(MockCamera, DeliversThePictureCutToThreeByFour) {
    const testsupport::TestCatalogue catalogue;
    catalogue.copyImage("Grid@3x.png", "image21.png"); // 84 x 84 pixels
    MockCamera camera(catalogue.bundle());
    const auto frame = captureOnce(camera);
    ASSERT_TRUE(frame.has_value());
    // The source is 84 x 84. Its 3:4 width is 84 * 3 / 4 = 63, centred at (84 - 63) / 2 = 10.5.
    // The pixel checks show that the cut starts at source column 11: frame column 0 matches source
    // column 11, and frame column 62 matches source column 73.
    EXPECT_EQ(frame->pixelSize(), (kit::PixelSize{63, 84}));
    EXPECT_EQ(frame->scale(), 1.0);
    const kit::Image source = *catalogue.bundle()->image("image21");
    EXPECT_EQ(frame->pixel(0, 10), source.pixel(11, 10));
    EXPECT_EQ(frame->pixel(62, 83), source.pixel(73, 83));
}

TEST(MockCamera, MissingPictureDeliversNoneAndTheCycleGoesOn) {
    const testsupport::TestCatalogue catalogue;
    catalogue.copyImage("image21.png", "image21.png");
    catalogue.copyImage("image23.png", "image23.png");
    const auto bundle = catalogue.bundle();
    MockCamera camera(bundle);
    EXPECT_EQ(captureOnce(camera), expectedCut(*bundle, "image21"));
    // image22 is absent from this catalogue, so this capture delivers none, yet the number still
    // goes from 2 to 3.
    EXPECT_EQ(captureOnce(camera), std::nullopt);
    EXPECT_EQ(camera.num(), 3);
    EXPECT_EQ(captureOnce(camera), expectedCut(*bundle, "image23"));
    EXPECT_EQ(camera.num(), 1);
}

TEST(MockCamera, NumberNamesThePictureDuringTheCompletionAndAdvancesAfterIt) {
    MockCamera camera;
    std::vector<std::int64_t> during;
    for (int i = 0; i < 4; ++i) {
        // The lambda reads num() while the completion is running, which shows the number of the
        // picture being delivered, not the next one.
        camera.capture([&](std::optional<kit::Image>) { during.push_back(camera.num()); });
    }
    EXPECT_EQ(during, (std::vector<std::int64_t>{1, 2, 3, 1}));
    EXPECT_EQ(camera.num(), 2);
}

TEST(MockCamera, NumberSetFromOutsideNamesItsPictureAndCountsOnUpwards) {
    const testsupport::TestCatalogue catalogue;
    catalogue.copyImage("image51.png", "image25.png");
    const auto bundle = catalogue.bundle();
    MockCamera camera(bundle);
    // image51.png is copied under the name image25, so the picture the camera delivers for number
    // 5 is recognisably that file.
    camera.setNum(5);
    EXPECT_EQ(captureOnce(camera), expectedCut(*bundle, "image25"));
    EXPECT_EQ(camera.num(), 6);
    EXPECT_EQ(captureOnce(camera), std::nullopt);
    EXPECT_EQ(camera.num(), 7);

    // Counting up from 4 lands on 5, not 1. The only returns to 1 that these tests show come after
    // 3 and after the largest value.
    camera.setNum(4);
    EXPECT_EQ(captureOnce(camera), std::nullopt);
    EXPECT_EQ(camera.num(), 5);
}

TEST(MockCamera, LargestNumberRestartsTheCycleInsteadOfOverflowing) {
    // The catalogue here is empty, so the capture delivers none; the test only looks at where the
    // number goes after it.
    MockCamera camera(testsupport::TestCatalogue().bundle());
    camera.setNum(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(captureOnce(camera), std::nullopt);
    EXPECT_EQ(camera.num(), 1);
}
