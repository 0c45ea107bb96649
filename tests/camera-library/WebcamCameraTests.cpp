/*
 * Tests CameraImpl streaming from capture devices, which it gets from a fake factory keyed by
 * device node path. SetUp registers a default fake webcam at /dev/video0. make builds the camera
 * from the fixture's options and that factory, so tests change either of them before calling it.
 * startStreaming attaches a 32 x 18 point preview, starts the camera and waits until the fake
 * streams and the camera reports itself available. Frames pushed into the fake then reach the
 * preview and captures on the main thread. One final group opens real nodes through the real
 * device library without the factory.
 */
#include "camera-library/CameraImpl.h"
#include "camera-library/PreviewView.h"
#include "kit/ui/Application.h"
#include "kit/ui/Screen.h"
#include "kit/ui/View.h"
#include "tests/camera-library/CameraTestSupport.h"
#include "tests/camera-library/FakeVideoDevice.h"
#include "tests/support/ManualTime.h"
#include "tests/support/Pixels.h"
#include "tests/support/TempDir.h"

#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace {

using camlib::CameraImpl;
using camlib::DeviceControl;
using camlib::SourceChoice;
using testsupport::CaptureRecord;
using testsupport::FakeVideoDevice;
using testsupport::rgb;
using testsupport::waitFor;
using testsupport::waitForCompletion;

// The size the default webcam streams at, as the first test checks: MJPEG at 1280 x 720 and 30
// frames a second.
constexpr kit::PixelSize streamSize{1280, 720};

class WebcamCamera : public ::testing::Test {
  protected:
    void SetUp() override {
        kit::DispatchQueue::main().drain();
        // At scale 1, preview frames are as many pixels as the preview has points.
        kit::Screen::main().setScale(1);
        // Tests that need a different first device replace or remove this entry before calling
        // make.
        factory->add("/dev/video0", device);
    }
    void TearDown() override {
        camera.reset();
        kit::DispatchQueue::main().drain();
        kit::Screen::main().setScale(screenScale);
    }

    // Options and factory are read at this call, so any change to either must come before it.
    void make(SourceChoice choice = SourceChoice::automatic()) {
        options.choice = std::move(choice);
        options.devices = factory;
        camera = std::make_shared<CameraImpl>(options);
    }

    // Starts the camera with a 32 x 18 point preview and waits until it streams and says so.
    void startStreaming(FakeVideoDevice& streaming) {
        camera->setupPreview(*host);
        camera->startCamera();
        ASSERT_TRUE(streaming.waitUntilStreaming());
        ASSERT_TRUE(waitFor([&] { return camera->availability().available; }));
        // Applies whatever the availability change queued on the main queue before the test's own
        // checks run.
        kit::DispatchQueue::main().drain();
    }

    // Pixel (0, 0) of the frame the preview shows, or none before any frame has arrived.
    [[nodiscard]] std::optional<std::uint32_t> previewPixel() const {
        const auto& frame = camera->previewView()->currentFrame();
        if (!frame)
            return std::nullopt;
        return frame->pixel(0, 0);
    }

    bool waitForPreviewPixel(std::uint32_t pixel) {
        return waitFor([&] { return previewPixel() == pixel; });
    }

    bool waitForUnavailable() {
        return waitFor([&] { return camera->previewView()->isShowingUnavailable(); });
    }

    const double screenScale = kit::Screen::main().scale();
    testsupport::ManualTime uiTime;
    std::shared_ptr<testsupport::FakeVideoDeviceFactory> factory =
        std::make_shared<testsupport::FakeVideoDeviceFactory>();
    std::shared_ptr<FakeVideoDevice> device = FakeVideoDevice::webcam();
    std::shared_ptr<kit::View> host = kit::View::create({0, 0, 32, 18});
    CameraImpl::Options options = [] {
        CameraImpl::Options o;
        // Long enough that only the timeout test, which sets 50 ms, relies on a capture timing
        // out.
        o.captureTimeout = std::chrono::seconds(30);
        // No torch warm-up, so the torch test does not wait before the frame is taken.
        o.torchWarmUp = std::chrono::milliseconds(0);
        return o;
    }();
    std::shared_ptr<CameraImpl> camera;
};

TEST_F(WebcamCamera, StreamsTheFirstCaptureDeviceInMjpegAt720pAnd30FramesASecond) {
    auto metadata = FakeVideoDevice::webcam();
    metadata->setCaptureCapable(false);
    // Replaces the default /dev/video0 with a node that cannot capture. The camera has to skip it
    // and stream /dev/video1 instead.
    factory->add("/dev/video0", metadata);
    factory->add("/dev/video1", device);
    make();
    // A webcam counts as the front view, and telephoto is offered even without a zoom control, as
    // a digital crop.
    EXPECT_TRUE(camera->isFrontCamera());
    EXPECT_TRUE(camera->hasTelephotoCamera());
    EXPECT_FALSE(camera->hasUltraWideCamera());
    startStreaming(*device);
    EXPECT_FALSE(metadata->isStreaming());
    ASSERT_TRUE(device->format());
    EXPECT_EQ(device->format()->fourcc, camlib::mjpegFormat);
    EXPECT_EQ(device->format()->size, streamSize);
    EXPECT_EQ(device->interval(), (camlib::FrameInterval{1, 30}));
}

TEST_F(WebcamCamera, WithoutAnyDeviceNodeItRunsTheSceneCamera) {
    factory->remove("/dev/video0");
    make();
    // With no node at all, the camera falls back to the scene source, which starts on the back
    // view and has both extra lenses.
    EXPECT_FALSE(camera->isFrontCamera());
    EXPECT_TRUE(camera->hasUltraWideCamera());
    EXPECT_TRUE(camera->hasTelephotoCamera());
}

TEST_F(WebcamCamera, FramesReachThePreviewConvertedToItsSize) {
    make();
    startStreaming(*device);
    device->pushSolidFrame(200, 30, 10);
    ASSERT_TRUE(waitForPreviewPixel(rgb(200, 30, 10)));
    // The 1280 x 720 frame is converted down to the 32 x 18 preview.
    EXPECT_EQ(camera->previewView()->currentFrame()->pixelSize(), (kit::PixelSize{32, 18}));
}

TEST_F(WebcamCamera, OldFramesAreDroppedWhileTheMainThreadIsBehind) {
    make();
    startStreaming(*device);
    const auto published = camera->previewChannel().publishedFrames();
    const auto delivered = camera->previewChannel().deliveredFrames();
    for (std::uint8_t i = 1; i <= 5; ++i)
        device->pushSolidFrame(i * 40, 0, 0);
    // All five frames are read and handed back to the device before the main thread gets a turn.
    ASSERT_TRUE(device->waitForRequeues(5));
    EXPECT_EQ(camera->previewChannel().publishedFrames(), published + 5);
    // Each frame is published, but at most one delivery waits on the main queue. After the drain
    // the preview shows only the last frame (5 × 40 = 200) and exactly one delivery happened.
    EXPECT_LE(kit::DispatchQueue::main().pendingCount(), 1u);
    kit::DispatchQueue::main().drain();
    EXPECT_EQ(previewPixel(), rgb(200, 0, 0));
    EXPECT_EQ(camera->previewChannel().deliveredFrames(), delivered + 1);
}

TEST_F(WebcamCamera, WouldBlockReadsAreWaitedOut) {
    make();
    startStreaming(*device);
    // Four reads that would block come before the frame, and the stream must survive them.
    device->pushWouldBlock(4);
    device->pushSolidFrame(1, 2, 3);
    ASSERT_TRUE(waitForPreviewPixel(rgb(1, 2, 3)));
    EXPECT_TRUE(device->isStreaming());
}

TEST_F(WebcamCamera, FramesThatLieAboutThemselvesAreSkipped) {
    make();
    startStreaming(*device);
    const auto published = camera->previewChannel().publishedFrames();
    const std::vector<std::uint8_t> whole(static_cast<std::size_t>(streamSize.area()) * 3, 90);
    // Each bad frame alters one field of an otherwise whole frame filled with 90s, except
    // truncated, whose data is only 1000 bytes.
    FakeVideoDevice::Frame damaged{whole, true, std::nullopt, std::nullopt};
    FakeVideoDevice::Frame overlong{whole, false, 0xffffffffu, std::nullopt};
    FakeVideoDevice::Frame empty{whole, false, 0u, std::nullopt};
    FakeVideoDevice::Frame truncated{std::vector<std::uint8_t>(1000, 90), false, std::nullopt,
                                     std::nullopt};
    FakeVideoDevice::Frame strayIndex{whole, false, std::nullopt, 99u};
    for (auto* frame : {&damaged, &overlong, &empty, &truncated, &strayIndex})
        device->pushFrame(*frame);
    device->pushSolidFrame(5, 6, 7);
    // Every frame but the stray one is handed back; only the last is shown.
    ASSERT_TRUE(device->waitForRequeues(5));
    ASSERT_TRUE(waitForPreviewPixel(rgb(5, 6, 7)));
    // Only the good frame is published, so none of the bad ones reached the preview.
    EXPECT_EQ(camera->previewChannel().publishedFrames(), published + 1);
    EXPECT_TRUE(device->isStreaming());
}

TEST_F(WebcamCamera, ACaptureIsTheNextWholeFrameAtTheStreamsSize) {
    make();
    startStreaming(*device);
    CaptureRecord record;
    camera->capture(record.completion());
    // The frame is pushed after capture is called, so the capture takes this next frame at the
    // full stream size. Pixel (640, 360) is its centre.
    device->pushSolidFrame(10, 20, 30);
    ASSERT_TRUE(waitForCompletion(record));
    EXPECT_EQ(record.calls, 1);
    EXPECT_TRUE(record.onMainThread);
    ASSERT_TRUE(record.frame);
    EXPECT_EQ(record.frame->pixelSize(), streamSize);
    EXPECT_EQ(record.frame->pixel(640, 360), rgb(10, 20, 30));
}

// The shutter takes the frame the preview shows when there is a recent one, without waiting
// for the next; a flash, which has to light the picture first, still waits for the next.
TEST_F(WebcamCamera, ACaptureTakesTheNewestFrameAlreadyThereUnlessItFlashes) {
    options.captureTimeout = std::chrono::seconds(30);
    make();
    startStreaming(*device);
    device->pushSolidFrame(70, 80, 90);
    ASSERT_TRUE(waitForPreviewPixel(rgb(70, 80, 90)));
    CaptureRecord record;
    camera->capture(record.completion());
    ASSERT_TRUE(waitForCompletion(record));
    ASSERT_TRUE(record.frame);
    EXPECT_EQ(record.frame->pixelSize(), streamSize);
    EXPECT_EQ(record.frame->pixel(640, 360), rgb(70, 80, 90));
    // Only the frame already shown was read; the capture took it without reading another.
    EXPECT_EQ(device->requeueCount(), 1u) << "no other frame was needed";

    camera->toggleFlash();
    CaptureRecord flashed;
    camera->capture(flashed.completion());
    // With the flash on, the capture waits for a frame pushed after the call.
    device->pushSolidFrame(250, 250, 250);
    ASSERT_TRUE(waitForCompletion(flashed));
    ASSERT_TRUE(flashed.frame);
    EXPECT_EQ(flashed.frame->pixel(640, 360), rgb(250, 250, 250));
}

TEST_F(WebcamCamera, ACaptureWithoutFramesCompletesWithNothingAfterItsTimeout) {
    // With no frames arriving, the capture completes with nothing after 50 ms, and the stream
    // keeps running.
    options.captureTimeout = std::chrono::milliseconds(50);
    make();
    startStreaming(*device);
    CaptureRecord record;
    camera->capture(record.completion());
    ASSERT_TRUE(waitForCompletion(record));
    EXPECT_EQ(record.calls, 1);
    EXPECT_FALSE(record.frame);
    EXPECT_TRUE(device->isStreaming());
}

TEST_F(WebcamCamera, StoppingCompletesAPendingCaptureWithNothingOnce) {
    make();
    startStreaming(*device);
    CaptureRecord record;
    camera->capture(record.completion());
    camera->stopCamera();
    // stopCamera releases the device before it returns: streaming has stopped and no handles are
    // open.
    EXPECT_FALSE(device->isStreaming());
    EXPECT_EQ(device->openHandles(), 0);
    ASSERT_TRUE(waitForCompletion(record));
    EXPECT_EQ(record.calls, 1);
    EXPECT_TRUE(record.onMainThread);
    EXPECT_FALSE(record.frame);
    // Stopping twice and starting twice are both harmless.
    camera->stopCamera();
    camera->startCamera();
    // A second start while already running opens no second handle.
    camera->startCamera();
    ASSERT_TRUE(device->waitUntilStreaming());
    EXPECT_EQ(device->openHandles(), 1);
}

// Minimising the window lets go of the device; restoring opens it again, and a camera stopped
// while in the background stays stopped on the way back.
TEST_F(WebcamCamera, TheBackgroundClosesTheDeviceAndTheForegroundReopensIt) {
    make();
    startStreaming(*device);
    // Open count so far, so the checks below can count reopens.
    const int opened = device->openCount();
    kit::Application& app = kit::Application::shared();
    // Hiding the window stops streaming and closes the device, but the camera still counts as
    // running.
    app.windowDidHide();
    EXPECT_TRUE(camera->isRunning());
    EXPECT_FALSE(camera->isStreaming());
    EXPECT_FALSE(device->isStreaming());
    EXPECT_EQ(device->openHandles(), 0);
    CaptureRecord hidden;
    camera->capture(hidden.completion());
    ASSERT_TRUE(waitForCompletion(hidden));
    EXPECT_FALSE(hidden.frame);

    app.windowDidShow();
    EXPECT_TRUE(camera->isStreaming());
    ASSERT_TRUE(device->waitUntilStreaming());
    EXPECT_EQ(device->openHandles(), 1);
    // Showing the window again reopens the device exactly once.
    EXPECT_EQ(device->openCount(), opened + 1);

    app.windowDidHide();
    camera->stopCamera();
    // A stop made while hidden holds when the window shows again: nothing reopens.
    app.windowDidShow();
    EXPECT_FALSE(camera->isRunning());
    EXPECT_FALSE(device->isStreaming());
    EXPECT_EQ(device->openHandles(), 0);

    // Started while hidden: nothing opens until the window shows.
    app.windowDidHide();
    camera->startCamera();
    EXPECT_FALSE(camera->isStreaming());
    EXPECT_EQ(device->openCount(), opened + 1);
    app.windowDidShow();
    ASSERT_TRUE(device->waitUntilStreaming());
    EXPECT_EQ(device->openCount(), opened + 2);
}

TEST_F(WebcamCamera, AnUnpluggedCameraShowsNoCameraEndsItsThreadAndComesBackOnTheNextStart) {
    make();
    startStreaming(*device);
    CaptureRecord pending;
    camera->capture(pending.completion());
    // Losing the device ends the pending capture with no frame, shows a disconnection message and
    // clears the preview frame.
    device->vanish();
    ASSERT_TRUE(waitForCompletion(pending));
    EXPECT_EQ(pending.calls, 1);
    EXPECT_FALSE(pending.frame);
    ASSERT_TRUE(waitForUnavailable());
    EXPECT_NE(camera->previewView()->unavailableText().find("/dev/video0 was disconnected."),
              std::string::npos);
    EXPECT_FALSE(camera->previewView()->currentFrame());
    // The thread let go of the device instead of polling it in a loop.
    ASSERT_TRUE(device->waitUntilClosed());
    // At most one poll after the device vanished.
    EXPECT_LE(device->pollsSinceVanished(), 1);
    CaptureRecord afterwards;
    camera->capture(afterwards.completion());
    ASSERT_TRUE(waitForCompletion(afterwards));
    EXPECT_FALSE(afterwards.frame);

    device->reconnect();
    // After reconnecting, a stop and start brings streaming back and removes the message.
    camera->stopCamera();
    camera->startCamera();
    ASSERT_TRUE(device->waitUntilStreaming());
    device->pushSolidFrame(0, 200, 0);
    ASSERT_TRUE(waitForPreviewPixel(rgb(0, 200, 0)));
    EXPECT_FALSE(camera->previewView()->isShowingUnavailable());
}

TEST_F(WebcamCamera, ARefusedDeviceShowsHowToGetAccessAndCapturesNothing) {
    // Opening /dev/video0 fails with EACCES. No extra lenses are offered, the message names the
    // path and contains "video", and captures complete with nothing.
    factory->refuse("/dev/video0", EACCES);
    make();
    EXPECT_FALSE(camera->hasTelephotoCamera());
    EXPECT_FALSE(camera->hasUltraWideCamera());
    camera->setupPreview(*host);
    camera->startCamera();
    ASSERT_TRUE(waitForUnavailable());
    const std::string text = camera->previewView()->unavailableText();
    EXPECT_NE(text.find("/dev/video0"), std::string::npos);
    EXPECT_NE(text.find("video"), std::string::npos);
    CaptureRecord record;
    camera->capture(record.completion());
    ASSERT_TRUE(waitForCompletion(record));
    EXPECT_EQ(record.calls, 1);
    EXPECT_FALSE(record.frame);
}

TEST_F(WebcamCamera, AFailingFormatRequestIsReportedAndARestartRecovers) {
    // Setting the format fails with EBUSY, and the message includes that error's text. Clearing
    // the failure with 0 and restarting recovers.
    device->failSetFormat(EBUSY);
    make();
    camera->setupPreview(*host);
    camera->startCamera();
    ASSERT_TRUE(waitForUnavailable());
    EXPECT_NE(camera->previewView()->unavailableText().find(kit::errorText(EBUSY)),
              std::string::npos);
    device->failSetFormat(0);
    camera->stopCamera();
    camera->startCamera();
    ASSERT_TRUE(device->waitUntilStreaming());
    ASSERT_TRUE(waitFor([&] { return !camera->previewView()->isShowingUnavailable(); }));
}

TEST_F(WebcamCamera, AnExplicitDevicePathIsTheOneUsed) {
    auto second = FakeVideoDevice::webcam();
    factory->add("/dev/video1", second);
    // The explicit path is used even though /dev/video0 also exists.
    make(SourceChoice::device("/dev/video1"));
    startStreaming(*second);
    EXPECT_FALSE(device->isStreaming());

    camera.reset();
    // A path the factory does not know gives no telephoto, and the message names that path.
    make(SourceChoice::device("/dev/video7"));
    EXPECT_FALSE(camera->hasTelephotoCamera());
    camera->setupPreview(*host);
    camera->startCamera();
    ASSERT_TRUE(waitForUnavailable());
    EXPECT_NE(camera->previewView()->unavailableText().find("/dev/video7"), std::string::npos);
}

TEST_F(WebcamCamera, AnExplicitPathThatIsNoCameraIsSaidToBeWhatItIs) {
    const std::string notCapture = " is not a video capture device";
    struct Case {
        std::string path;
        int error; // 0: the node opens but captures no video
        std::string says;
    };
    // Each error the node's open fails with maps to the wording expected after the path. ENOENT
    // gives " was not found", EBUSY gives ": " plus its text, and the rest, along with a node that
    // opens but cannot capture, give notCapture.
    const Case cases[] = {
        {"/dev/null", ENOTTY, notCapture},
        {"/tmp", EISDIR, notCapture},
        {"/dev/nodriver", ENXIO, notCapture},
        {"/dev/video9", ENODEV, notCapture},
        {"/dev/metadata", 0, notCapture},
        {"/dev/missing", ENOENT, " was not found"},
        {"/dev/busy", EBUSY, ": " + kit::errorText(EBUSY)},
    };
    for (const Case& c : cases) {
        if (c.error != 0) {
            factory->refuse(c.path, c.error);
        } else {
            auto metadata = FakeVideoDevice::webcam();
            metadata->setCaptureCapable(false);
            factory->add(c.path, metadata);
        }
        // The previous case's camera is destroyed before the next one is built.
        camera.reset();
        make(SourceChoice::device(c.path));
        camera->setupPreview(*host);
        camera->startCamera();
        ASSERT_TRUE(waitForUnavailable()) << c.path;
        const std::string text = camera->previewView()->unavailableText();
        EXPECT_NE(text.find(c.path + c.says), std::string::npos) << c.path << ": " << text;
    }
}

TEST(WebcamCameraDevices, NodesThatAreNoCamerasAreReportedSoWithoutLibraryMessages) {
    // Real nodes through the real device library: whatever it would say goes nowhere.
    testsupport::ManualTime uiTime;
    // No factory is set here, so the camera opens the real nodes listed below.
    const testsupport::TempDir dir;
    { std::ofstream(dir / "file") << "not a camera"; }
    std::vector<std::string> paths = {"/dev/null", dir.path().string(), (dir / "file").string()};
    // A character node of a major number no driver claims.
    if (::mknod((dir / "nodriver").c_str(), S_IFCHR | 0600, makedev(241, 77)) == 0)
        paths.push_back((dir / "nodriver").string());
    for (const std::string& path : paths) {
        CameraImpl::Options options;
        options.choice = SourceChoice::device(path);
        auto camera = std::make_shared<CameraImpl>(options);
        auto host = kit::View::create({0, 0, 32, 18});
        // Anything written to stderr, including by the device library, is captured so the final
        // check can require that it be empty.
        testing::internal::CaptureStderr();
        camera->setupPreview(*host);
        camera->startCamera();
        const bool shown = waitFor([&] { return camera->previewView()->isShowingUnavailable(); });
        const std::string text = camera->previewView()->unavailableText();
        // Stopping, destroying and draining all happen before stderr is read, so output from
        // shutdown is caught too. The asserts come only after GetCapturedStderr, so the capture
        // always ends.
        camera->stopCamera();
        camera.reset();
        kit::DispatchQueue::main().drain();
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(shown) << path;
        EXPECT_NE(text.find(path + " is not a video capture device"), std::string::npos)
            << path << ": " << text;
        EXPECT_EQ(err, "") << path;
    }
}

TEST_F(WebcamCamera, FlipSwitchesBetweenTwoCamerasAndChangesNothingWithOne) {
    make();
    startStreaming(*device);
    const int opened = device->openCount();
    // With a single device, flip changes only the front flag; the device keeps streaming and is
    // not reopened.
    camera->flipCamera();
    EXPECT_TRUE(camera->isFrontCamera());
    EXPECT_TRUE(device->isStreaming());
    EXPECT_EQ(device->openCount(), opened);

    auto second = FakeVideoDevice::webcam();
    factory->add("/dev/video1", second);
    camera.reset();
    make();
    startStreaming(*device);
    // With two devices, flip streams the other one and stops the first; flipping again switches
    // back.
    camera->flipCamera();
    ASSERT_TRUE(second->waitUntilStreaming());
    EXPECT_FALSE(device->isStreaming());
    EXPECT_TRUE(camera->isFrontCamera());
    camera->flipCamera();
    ASSERT_TRUE(device->waitUntilStreaming());
    EXPECT_FALSE(second->isStreaming());
}

TEST_F(WebcamCamera, TheZoomControlServesTheLensesItCanReach) {
    struct Case {
        camlib::ControlRange zoom;
        std::optional<int> ultraWide;
        std::optional<int> telephoto; // none: a digital crop
    };
    // Reading each range as minimum, maximum, step and default, the first case expects telephoto
    // at 200, twice the default of 100, and no ultra-wide because the default is the minimum. The
    // second expects ultra-wide at the minimum 0 and telephoto at 10. The third has its default at
    // the maximum 3, so telephoto falls back to cropping.
    const Case cases[] = {
        {{100, 500, 1, 100}, std::nullopt, 200},
        {{0, 10, 1, 5}, 0, 10},
        {{1, 3, 1, 3}, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom.maximum);
        camera.reset();
        device = FakeVideoDevice::webcam();
        device->addControl(DeviceControl::zoom, c.zoom);
        factory->add("/dev/video0", device);
        make();
        EXPECT_TRUE(camera->hasTelephotoCamera());
        EXPECT_EQ(camera->hasUltraWideCamera(), c.ultraWide.has_value());
        startStreaming(*device);
        // Starting to stream sets zoom to the default value.
        ASSERT_TRUE(device->waitForControl(DeviceControl::zoom, c.zoom.defaultValue));
        if (c.ultraWide) {
            camera->switchToUltraWideCamera();
            ASSERT_TRUE(device->waitForControl(DeviceControl::zoom, *c.ultraWide));
        }
        camera->switchToTelephotoCamera();
        if (c.telephoto) {
            ASSERT_TRUE(device->waitForControl(DeviceControl::zoom, *c.telephoto));
        }
        CaptureRecord record;
        camera->capture(record.completion());
        device->pushSolidFrame(9, 9, 9);
        ASSERT_TRUE(waitForCompletion(record));
        ASSERT_TRUE(record.frame);
        // Without a zoom value for telephoto, the capture is the middle half of the frame: 640 x
        // 360 out of 1280 x 720.
        const kit::PixelSize expected = c.telephoto ? streamSize : kit::PixelSize{640, 360};
        EXPECT_EQ(record.frame->pixelSize(), expected);
        camera->switchToWideCamera();
        // Switching back to wide restores the default zoom.
        ASSERT_TRUE(device->waitForControl(DeviceControl::zoom, c.zoom.defaultValue));
    }
}

TEST_F(WebcamCamera, WithoutZoomTelephotoIsTheMiddleHalfOfEachFrame) {
    make();
    startStreaming(*device);
    camera->switchToUltraWideCamera();
    // With no zoom control, there is no ultra-wide to switch to, so the lens stays wide.
    EXPECT_EQ(camera->lens(), camlib::Lens::wide) << "no ultra-wide lens to switch to";
    camera->switchToTelephotoCamera();
    // Blue in the middle half, red around it.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(streamSize.area()) * 3);
    for (int y = 0; y < streamSize.height; ++y)
        for (int x = 0; x < streamSize.width; ++x) {
            // The middle half runs from x 320 to 959 and y 180 to 539. Byte 0 carries red and byte
            // 2 blue, matching rgb below.
            const bool middle = x >= 320 && x < 960 && y >= 180 && y < 540;
            std::uint8_t* p = &data[(static_cast<std::size_t>(y) * streamSize.width + x) * 3];
            p[0] = middle ? 0 : 255;
            p[2] = middle ? 255 : 0;
        }
    CaptureRecord record;
    camera->capture(record.completion());
    device->pushFrame({data, false, std::nullopt, std::nullopt});
    ASSERT_TRUE(waitForCompletion(record));
    ASSERT_TRUE(record.frame);
    EXPECT_EQ(record.frame->pixelSize(), (kit::PixelSize{640, 360}));
    // The corners of the 640 x 360 capture are all blue, so the crop lies exactly within the
    // middle half.
    for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {0, 359}, {639, 359}})
        EXPECT_EQ(record.frame->pixel(x, y), rgb(0, 0, 255));
    ASSERT_TRUE(waitFor([&] { return previewPixel().has_value(); }));
    const auto& preview = *camera->previewView()->currentFrame();
    EXPECT_EQ(preview.pixel(0, 0), rgb(0, 0, 255));
    // The preview is taken from the same crop: both of its corners are blue too.
    EXPECT_EQ(preview.pixel(31, 17), rgb(0, 0, 255));
}

TEST_F(WebcamCamera, TheFlashUsesTheTorchWhenThereIsOneElseTheScreen) {
    device->addControl(DeviceControl::torch, {0, 2, 1, 0});
    make();
    startStreaming(*device);
    camera->toggleFlash();
    CaptureRecord record;
    camera->capture(record.completion());
    // With a torch control, the flash turns the torch on before the frame is taken, leaves the
    // screen flash transparent, and turns the torch off afterwards.
    ASSERT_TRUE(device->waitForControl(DeviceControl::torch, 1));
    EXPECT_EQ(camera->previewView()->flashView().presentation().alpha, 0);
    device->pushSolidFrame(250, 250, 250);
    ASSERT_TRUE(waitForCompletion(record));
    ASSERT_TRUE(record.frame);
    ASSERT_TRUE(device->waitForControl(DeviceControl::torch, 0));

    camera.reset();
    auto plain = FakeVideoDevice::webcam();
    factory->add("/dev/video0", plain);
    make();
    startStreaming(*plain);
    camera->toggleFlash();
    CaptureRecord screenFlash;
    camera->capture(screenFlash.completion());
    // Without a torch, the flash lights the screen instead and writes no control at all.
    EXPECT_GT(camera->previewView()->flashView().presentation().alpha, 0.9);
    plain->pushSolidFrame(1, 1, 1);
    ASSERT_TRUE(waitForCompletion(screenFlash));
    EXPECT_TRUE(plain->controlLog().empty());
}

TEST_F(WebcamCamera, FocusRunsTheDevicesAutofocusWhenItHasOne) {
    device->addControl(DeviceControl::autoFocusStart, {0, 1, 1, 0});
    make();
    startStreaming(*device);
    // Focus points are in preview points. The first lies outside the 32 x 18 preview, so exactly
    // one autofocus start is logged.
    camera->focus({-5, 3}); // outside the preview: ignored
    camera->focus({16, 9});
    ASSERT_TRUE(device->waitForControl(DeviceControl::autoFocusStart, 1));
    EXPECT_EQ(device->controlLog().size(), 1u);

    camera.reset();
    auto plain = FakeVideoDevice::webcam();
    factory->add("/dev/video0", plain);
    make();
    startStreaming(*plain);
    camera->focus({16, 9});
    // Control changes are made before the next frame is taken.
    plain->pushSolidFrame(1, 1, 1);
    // Waiting for this frame's requeue gives any control write time to have happened before the
    // log is checked.
    ASSERT_TRUE(plain->waitForRequeues(1));
    EXPECT_TRUE(plain->controlLog().empty());
}

} // namespace
