/*
 * Checks that the camera, running on its built-in scene source, produces stills identical to what
 * Scene renders directly for the same lens, time and exposure, and that its preview, flash and
 * mirroring behave to match. SetUp builds a new CameraImpl for each test, with a manual scene
 * clock starting at 100 and a screen scale of 2. TearDown destroys the camera and then drains the
 * main queue, so completions queued by the destructor run inside the test that caused them, and it
 * restores the scale. captureAt sets the clock before each capture, so every still's content is
 * fixed by the clock value at the moment of the call.
 */
#include "camera-library/CameraImpl.h"
#include "camera-library/PreviewView.h"
#include "camera-library/Scene.h"
#include "camera-library/SceneSource.h"
#include "kit/dispatch/Clock.h"
#include "kit/ui/Device.h"
#include "kit/ui/Renderer.h"
#include "kit/ui/Screen.h"
#include "kit/ui/View.h"
#include "tests/camera-library/CameraTestSupport.h"
#include "tests/support/ManualTime.h"
#include "tests/support/Pixels.h"
#include "tests/support/RenderProbe.h"
#include "tests/support/SkySide.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using camlib::CameraImpl;
using camlib::Lens;
using camlib::Scene;
using testsupport::CaptureRecord;
using testsupport::waitFor;
using testsupport::waitForCompletion;

class SceneCamera : public ::testing::Test {
  protected:
    void SetUp() override {
        // Runs work left on the main queue by an earlier test, so none of its completions land in
        // this one.
        kit::DispatchQueue::main().drain();
        // At scale 2 preview frames are twice their point size in pixels, which the preview test
        // relies on (30 x 40 points give 60 x 80 pixels).
        kit::Screen::main().setScale(2);
        CameraImpl::Options options;
        options.choice = camlib::SourceChoice::scene();
        // The camera reads scene time from this shared clock, so tests set a time exactly instead
        // of waiting for it.
        options.sceneClock = sceneTime;
        camera = std::make_shared<CameraImpl>(options);
    }
    void TearDown() override {
        // The reset comes before the drain, so any completion the destructor queues still runs
        // before the test ends.
        camera.reset();
        kit::DispatchQueue::main().drain();
        kit::Screen::main().setScale(screenScale);
    }

    // A still taken at scene time `seconds`.
    std::optional<kit::Image> captureAt(double seconds) {
        // The clock is set before the capture call because the still shows the scene at the
        // clock's value when the call is made.
        sceneTime->set(seconds);
        CaptureRecord record;
        camera->capture(record.completion());
        // Each capture must complete exactly once and on the main thread. The frame is returned
        // even when these checks fail, so the caller's own comparisons still run.
        EXPECT_TRUE(waitForCompletion(record));
        EXPECT_EQ(record.calls, 1);
        EXPECT_TRUE(record.onMainThread);
        return record.frame;
    }

    // What the scene itself draws for a still at `seconds`.
    static kit::Image expectedStill(const Scene& scene, Lens lens, double seconds,
                                    double exposure = 1) {
        // The still is drawn at stillSize, the size captures come in, through the same
        // viewport-then-backdrop-then-frame steps. This makes it comparable pixel for pixel with a
        // capture taken under that lens.
        const kit::Rect viewport = Scene::viewport(lens, camlib::SceneSource::stillSize);
        const auto backdrop = scene.renderBackdrop(camlib::SceneSource::stillSize, viewport);
        return scene.renderFrame(backdrop.value(), viewport, seconds, exposure).value();
    }

    // Read when the fixture is constructed, which is before SetUp changes the scale, so TearDown
    // can restore the original value.
    const double screenScale = kit::Screen::main().scale();
    // Advanced by hand in the flash test to carry the screen flash past its duration.
    testsupport::ManualTime uiTime;
    // Starts at 100, the same time the first capture in ACaptureIsTheSceneAtTheMomentOfTheCall
    // asks for.
    std::shared_ptr<kit::ManualClock> sceneTime = std::make_shared<kit::ManualClock>(100);
    std::shared_ptr<CameraImpl> camera;
};

TEST_F(SceneCamera, OffersBothLensesAndStartsOnTheBackView) {
    EXPECT_TRUE(camera->hasTelephotoCamera());
    EXPECT_TRUE(camera->hasUltraWideCamera());
    EXPECT_FALSE(camera->isFrontCamera());
    EXPECT_FALSE(camera->isFlashOn());
    // Before setupPreview there is no preview, so its size is zero.
    EXPECT_EQ(camera->previewSize(), (kit::Size{0, 0}));
}

TEST_F(SceneCamera, ACaptureIsTheSceneAtTheMomentOfTheCall) {
    camera->startCamera();
    const auto first = captureAt(100);
    const auto second = captureAt(101);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->pixelSize(), camlib::SceneSource::stillSize);
    EXPECT_EQ(*first, expectedStill(Scene::backCamera(), Lens::wide, 100));
    EXPECT_EQ(*second, expectedStill(Scene::backCamera(), Lens::wide, 101));
    // Subjects move within a second, so stills one second apart must differ.
    EXPECT_FALSE(*first == *second);
    // The same moment again gives the same picture.
    EXPECT_EQ(*captureAt(100), *first);
}

TEST_F(SceneCamera, AStoppedCameraCompletesACaptureWithNothingOnce) {
    CaptureRecord neverStarted;
    camera->capture(neverStarted.completion());
    EXPECT_EQ(neverStarted.calls, 0) << "completions run on a later turn";
    ASSERT_TRUE(waitForCompletion(neverStarted));
    EXPECT_EQ(neverStarted.calls, 1);
    EXPECT_FALSE(neverStarted.frame);

    camera->startCamera();
    // Stopping twice in a row must be harmless, and a capture afterwards still completes exactly
    // once, with no frame.
    camera->stopCamera();
    camera->stopCamera();
    CaptureRecord stopped;
    camera->capture(stopped.completion());
    ASSERT_TRUE(waitForCompletion(stopped));
    EXPECT_EQ(stopped.calls, 1);
    EXPECT_FALSE(stopped.frame);
    EXPECT_FALSE(camera->isRunning());
}

TEST_F(SceneCamera, FlipTogglesBetweenTheBackAndTheFrontScene) {
    camera->startCamera();
    camera->flipCamera();
    EXPECT_TRUE(camera->isFrontCamera());
    const auto front = captureAt(200);
    ASSERT_TRUE(front);
    EXPECT_EQ(*front, expectedStill(Scene::frontCamera(), Lens::wide, 200));
    camera->setFrontCamera(false);
    EXPECT_FALSE(camera->isFrontCamera());
    // Repeating setFrontCamera(false) leaves the back view in place.
    camera->setFrontCamera(false);
    EXPECT_FALSE(camera->isFrontCamera());
}

// A sensor fixed in a turned phone sees the world turned: the sky toward the phone's upper edge,
// a landscape view for a quarter turn, in a frame that keeps the portrait shape. Shown by the
// orientation the phone's hold gives, the frame is the scene drawn upright in that shape.
TEST_F(SceneCamera, HeldTurnedItDrawsTheWorldAsTheTurnedSensorSeesIt) {
    using kit::DeviceOrientation;
    // Each case gives how the phone is held, which view is used, and the side of the stored frame
    // where the sky should appear. A null side skips the sky checks.
    const struct {
        DeviceOrientation held;
        bool front;
        const char* storedSky;
    } cases[] = {
        {DeviceOrientation::normal, false, "top"},
        {DeviceOrientation::leftUp, false, "left"},
        {DeviceOrientation::rightUp, false, "right"},
        {DeviceOrientation::bottomUp, false, "bottom"},
        // The front view has no wide sky to find; its turn shows in the drawing alone.
        {DeviceOrientation::leftUp, true, nullptr},
        {DeviceOrientation::rightUp, true, nullptr},
    };
    kit::Device& device = kit::Device::current();
    // Clears any orientation override a previous test left behind. The reset at the end does the
    // same for later tests.
    device.reset();
    // The camera learns about orientation only through these notifications, so they are switched
    // on before any override is set.
    device.beginGeneratingOrientationNotifications();
    camera->startCamera();
    double seconds = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(kit::nameOf(c.held)) + (c.front ? " front" : " back"));
        camera->setFrontCamera(c.front);
        // Told through the device's notification while the camera runs.
        device.setOrientationOverride(c.held);
        // Each case captures one second after the previous one (301, 302 and so on), and the
        // expected render uses the same value.
        seconds += 1;
        const auto frame = captureAt(seconds);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->pixelSize(), camlib::SceneSource::stillSize);
        // The turn is baked into the pixels, not into the image's orientation tag.
        EXPECT_EQ(frame->orientation(), kit::Orientation::up) << "as the sensor delivers it";
        if (c.storedSky) {
            EXPECT_EQ(testsupport::skySide(*frame), c.storedSky);
        }

        // Tagging the raw frame with the orientation the hold implies, then calling upright(),
        // gives the picture as it should be displayed.
        const kit::Orientation shown = kit::pictureOrientation(c.held, c.front);
        const auto upright = frame->withOrientation(shown).upright();
        ASSERT_TRUE(upright.ok());
        // The expected render uses the upright image's own size, which for a quarter turn need not
        // equal stillSize. The viewport is recomputed for that shape because viewports depend on
        // the picture's shape.
        const kit::PixelSize size = upright.value().pixelSize();
        const Scene scene = c.front ? Scene::frontCamera() : Scene::backCamera();
        const kit::Rect viewport = Scene::viewport(Lens::wide, size);
        const auto expected =
            scene.renderFrame(scene.renderBackdrop(size, viewport).value(), viewport, seconds);
        EXPECT_EQ(upright.value(), expected.value());
        if (c.storedSky) {
            // Once turned upright, every back-view case must have its sky at the top.
            EXPECT_EQ(testsupport::skySide(upright.value()), "top");
        }
    }
    device.reset();
}

TEST_F(SceneCamera, TelephotoIsATwiceCloserCropAndUltraWideShowsMore) {
    camera->startCamera();
    // All three stills are taken at time 300, so the lens is the only thing that differs between
    // them.
    const auto wide = captureAt(300);
    camera->switchToTelephotoCamera();
    EXPECT_EQ(camera->lens(), Lens::telephoto);
    const auto tele = captureAt(300);
    camera->switchToUltraWideCamera();
    const auto ultra = captureAt(300);
    ASSERT_TRUE(wide && tele && ultra);
    EXPECT_EQ(*tele, expectedStill(Scene::backCamera(), Lens::telephoto, 300));

    // For a still of width w and height h, the wide crop starts at (w/4, h/4) and covers w/2 by
    // h/2. The ultra-wide crop starts at (w/6, h/6) and covers 2w/3 by 2h/3.
    const kit::PixelSize size = camlib::SceneSource::stillSize;
    // The middle half of the wide still, enlarged, looks like the telephoto still ...
    const auto wideMiddle =
        wide->cropped({size.width / 4.0, size.height / 4.0, size.width / 2.0, size.height / 2.0})
            ->scaled(size);
    // ... and the middle two thirds of the ultra-wide still like the wide one.
    const auto ultraMiddle = ultra
                                 ->cropped({size.width / 6.0, size.height / 6.0,
                                            size.width * 2 / 3.0, size.height * 2 / 3.0})
                                 ->scaled(size);
    ASSERT_TRUE(wideMiddle && ultraMiddle);
    const double teleAgainstCrop = testsupport::meanDifference(*tele, *wideMiddle);
    const double teleAgainstWide = testsupport::meanDifference(*tele, *wide);
    // The factor of 3 leaves room for resampling differences, while still separating a matching
    // crop from the uncropped view.
    EXPECT_LT(teleAgainstCrop * 3, teleAgainstWide);
    const double wideAgainstCrop = testsupport::meanDifference(*wide, *ultraMiddle);
    const double wideAgainstUltra = testsupport::meanDifference(*wide, *ultra);
    EXPECT_LT(wideAgainstCrop * 3, wideAgainstUltra);

    // A flip returns to the wide lens.
    camera->flipCamera();
    // The camera was on the ultra-wide lens before the flip, so this checks that flipping resets
    // the lens to wide.
    EXPECT_EQ(camera->lens(), Lens::wide);
}

TEST_F(SceneCamera, TheFlashBrightensTheExposureAndFlashesTheScreenForTheFrontView) {
    // A host view is needed so that a preview view, and with it the flash view, exists.
    auto host = kit::View::create({0, 0, 30, 40});
    camera->setupPreview(*host);
    camera->startCamera();
    camera->toggleFlash();
    EXPECT_TRUE(camera->isFlashOn());
    const auto bright = captureAt(400);
    ASSERT_TRUE(bright);
    // On the back view the flash acts only through the exposure passed to the scene.
    EXPECT_EQ(*bright, expectedStill(Scene::backCamera(), Lens::wide, 400,
                                     camlib::SceneSource::flashExposure));
    // The back view has no screen to flash.
    EXPECT_EQ(camera->previewView()->flashView().presentation().alpha, 0);

    camera->flipCamera();
    CaptureRecord record;
    camera->capture(record.completion());
    // On the front view, the screen flash is already raised before the capture completes.
    EXPECT_GT(camera->previewView()->flashView().presentation().alpha, 0.9);
    // Advancing UI time just past flashDuration lets the flash animation finish and fade back to
    // transparent.
    uiTime.advance(camlib::PreviewView::flashDuration + 0.01);
    EXPECT_EQ(camera->previewView()->flashView().presentation().alpha, 0);
    ASSERT_TRUE(waitForCompletion(record));
    camera->toggleFlash();
    EXPECT_FALSE(camera->isFlashOn());
}

TEST_F(SceneCamera, PreviewFramesFillThePreviewAtTheScreensPixelSize) {
    auto host = kit::View::create({0, 0, 30, 40});
    camera->setupPreview(*host);
    // setupPreview adds exactly one subview to the host, and that subview is the camera's preview
    // view.
    ASSERT_EQ(host->subviews().size(), 1u);
    EXPECT_EQ(host->subviews()[0], camera->previewView());
    EXPECT_EQ(camera->previewSize(), (kit::Size{30, 40}));
    camera->startCamera();
    // A reference into the preview view, so the polls below see each new frame as it arrives.
    const auto& shown = camera->previewView()->currentFrame();
    ASSERT_TRUE(waitFor([&] { return shown.has_value(); }));
    EXPECT_EQ(shown->pixelSize(), (kit::PixelSize{60, 80})) << "at the screen's scale 2";
    EXPECT_EQ(shown->size(), (kit::Size{30, 40}));

    camera->layoutPreview({0, 0, 48, 20});
    EXPECT_EQ(camera->previewView()->frame(), (kit::Rect{0, 0, 48, 20}));
    EXPECT_EQ(camera->previewSize(), (kit::Size{48, 20}));
    // After relayout to 48 x 20 points, frames come at 96 x 40 pixels at scale 2.
    ASSERT_TRUE(waitFor([&] { return shown && shown->pixelSize() == kit::PixelSize{96, 40}; }));

    camera->stopCamera();
    // The first drain lets deliveries already in flight finish. An unchanged published count after
    // the second drain shows that nothing is published after stopping.
    kit::DispatchQueue::main().drain();
    const auto published = camera->previewChannel().publishedFrames();
    kit::DispatchQueue::main().drain();
    EXPECT_EQ(camera->previewChannel().publishedFrames(), published);
    // A plain stop does not switch the preview to its unavailable message.
    EXPECT_FALSE(camera->previewView()->isShowingUnavailable());
}

TEST_F(SceneCamera, TheFrontViewsLivePreviewIsShownAsAMirror) {
    auto host = kit::View::create({0, 0, 40, 20});
    camera->setupPreview(*host);
    EXPECT_FALSE(camera->previewView()->isMirrored()) << "the back view";
    // Red on the left, blue on the right, as the camera sends it.
    const auto red = testsupport::rgb(220, 20, 20), blue = testsupport::rgb(20, 20, 220);
    // A 20 x 10 pixel frame: columns with x below 10 are red, the rest blue.
    std::vector<std::uint32_t> halves;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            halves.push_back(x < 10 ? red : blue);
    const kit::Image frame = testsupport::makeImage(20, 10, halves, 0.5);
    // Shows the frame directly in the preview view, lays the host out, renders it at scale 1, and
    // samples one point at x=5 and one at x=35 of the 40-point-wide host, both at y=10.
    const auto leftAndRight = [&] {
        camera->previewView()->showFrame(frame);
        host->layoutIfNeeded();
        kit::Renderer renderer;
        EXPECT_TRUE(renderer.render(*host, 1));
        return std::pair(testsupport::probeAt(renderer, 5, 10),
                         testsupport::probeAt(renderer, 35, 10));
    };
    const testsupport::Probe redProbe{220, 20, 20, 255}, blueProbe{20, 20, 220, 255};
    EXPECT_EQ(leftAndRight(), std::pair(redProbe, blueProbe));

    camera->flipCamera();
    EXPECT_TRUE(camera->previewView()->isMirrored());
    // Mirroring swaps which colour lands on which side.
    EXPECT_EQ(leftAndRight(), std::pair(blueProbe, redProbe)) << "shown as a mirror";

    camera->flipCamera();
    EXPECT_FALSE(camera->previewView()->isMirrored());
    EXPECT_EQ(leftAndRight(), std::pair(redProbe, blueProbe));
}

TEST_F(SceneCamera, DestroyingARunningCameraCompletesItsPendingCapture) {
    camera->startCamera();
    CaptureRecord record;
    camera->capture(record.completion());
    // Dropping the last reference while a capture is pending must still complete that capture,
    // once and on the main thread.
    camera.reset();
    ASSERT_TRUE(waitForCompletion(record));
    EXPECT_EQ(record.calls, 1);
    EXPECT_TRUE(record.onMainThread);
}

} // namespace
