/*
 * Runs the camera against a private PipeWire daemon whose test nodes send GStreamer patterns, and
 * also tests the pure helpers that parse the source choice, pick a camera and read node
 * properties. The PipeWireCamera fixture starts the daemon, points CameraImpl's options at its
 * socket and at a fake device factory, and builds the camera when make() is called. A test adds
 * nodes first, then calls make(), then starts streaming and polls the preview, availability and
 * captures with waitFor. Frames are judged by sampling the colour bars. TearDown destroys the
 * camera before draining the main queue.
 */
#include "camera-library/CameraImpl.h"
#include "camera-library/CameraPortal.h"
#include "camera-library/PipeWireCameras.h"
#include "camera-library/PipeWireSource.h"
#include "camera-library/PreviewView.h"
#include "kit/ui/Screen.h"
#include "kit/ui/View.h"
#include "tests/camera-library/CameraTestSupport.h"
#include "tests/camera-library/FakeCameraPortal.h"
#include "tests/camera-library/FakeVideoDevice.h"
#include "tests/support/ManualTime.h"
#include "tests/support/PipeWireTestDaemon.h"

#include <array>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>

namespace {

using camlib::CameraImpl;
using camlib::PixelLayout;
using camlib::SourceChoice;
using testsupport::CaptureRecord;
using testsupport::PipeWireTestDaemon;
using testsupport::waitFor;
using testsupport::waitForCompletion;

// The colour bars of GStreamer's "smpte" pattern, left to right, over its top two thirds:
// white, yellow, cyan, green, magenta, red, blue. Each channel is either full or off.
constexpr std::array<std::array<bool, 3>, 7> bars{{
    {true, true, true},
    {true, true, false},
    {false, true, true},
    {false, true, false},
    {true, false, true},
    {true, false, false},
    {false, false, true},
}};

// Whether every bar of the image reads as its colour in the middle of the bar, a quarter of
// the way down. Channels convert with some loss from YUV, so "full" is above 160 and "off"
// below 90.
testing::AssertionResult showsColourBars(const kit::Image& image) {
    // Sampling a quarter of the way down keeps y inside the top two thirds where the bars are,
    // e.g. row 60 of 240.
    const kit::PixelSize size = image.pixelSize();
    const int y = size.height / 4;
    for (int bar = 0; bar < 7; ++bar) {
        // The centre of bar `bar` of seven equal bars. At width 320, bar 0 is sampled at x 22 and
        // bar 6 at x 297 (13 * 320 / 14).
        const int x = (2 * bar + 1) * size.width / 14;
        const std::uint32_t pixel = image.pixel(x, y);
        for (int channel = 0; channel < 3; ++channel) {
            // Channel 0 is read from bits 16 to 23, channel 1 from bits 8 to 15 and channel 2 from
            // bits 0 to 7, matching the red, green, blue order of `bars`.
            const int value = static_cast<int>((pixel >> (16 - 8 * channel)) & 0xff);
            const bool full =
                bars[static_cast<std::size_t>(bar)][static_cast<std::size_t>(channel)];
            // A channel between 90 and 160 fails either way, so a washed-out or mixed colour is
            // never taken for a bar.
            if (full ? value < 160 : value > 90)
                return testing::AssertionFailure() << "bar " << bar << " at (" << x << ", " << y
                                                   << ") reads " << std::hex << pixel;
        }
    }
    return testing::AssertionSuccess();
}

// The word is matched exactly and is case-sensitive. A colon must be followed by a node name, so
// "pipewire:" parses to nothing.
TEST(SourceChoice, PipeWireIsChosenWholeOrByNodeName) {
    EXPECT_EQ(SourceChoice::parse("pipewire"), SourceChoice::pipewire());
    EXPECT_EQ(SourceChoice::parse("pipewire:libcamera_device_0"),
              SourceChoice::pipewire("libcamera_device_0"));
    EXPECT_EQ(SourceChoice::parse("pipewire:"), std::nullopt);
    EXPECT_EQ(SourceChoice::parse("PipeWire"), std::nullopt);
}

// Index 2 is the only camera with front == false. The case list shows the rule: a name matches a
// node name or description ("Cam usb" gives 0), an unknown name gives nothing, and a name wins
// over the preferred one. With no name, the preferred camera is used if present, else the back
// one.
TEST(PipeWireCameras, TheCameraToStreamIsTheNamedOneElseTheOneBeforeElseABackOne) {
    const auto camera = [](std::uint32_t id, std::string name, std::optional<bool> front) {
        return camlib::PipeWireCamera{id, std::to_string(id), name, "Cam " + name, front};
    };
    const std::vector<camlib::PipeWireCamera> cameras = {
        camera(30, "usb", std::nullopt), camera(31, "selfie", true), camera(32, "main", false)};
    struct Case {
        const char* name;
        const char* preferred;
        std::optional<std::size_t> chosen;
    };
    for (const Case& c : std::vector<Case>{{"", "", 2},
                                           {"selfie", "", 1},
                                           {"Cam usb", "", 0},
                                           {"gone", "", std::nullopt},
                                           {"", "selfie", 1},
                                           {"", "gone", 2},
                                           {"usb", "selfie", 0}})
        EXPECT_EQ(camlib::chooseCamera(cameras, c.name, c.preferred), c.chosen)
            << c.name << " / " << c.preferred;
    // With no back camera on offer, index 0, whose side is unknown, is chosen ahead of the front
    // camera. An empty list gives nothing.
    EXPECT_EQ(camlib::chooseCamera({camera(5, "a", std::nullopt), camera(6, "b", true)}, ""),
              std::optional<std::size_t>(0));
    EXPECT_EQ(camlib::chooseCamera({}, ""), std::nullopt);
}

// Only media.class "Video/Source" makes a camera. Location "front" gives true and "back" gives
// false. Any other location, or none, leaves the side unknown.
TEST(PipeWireCameras, OnlyVideoSourcesAreCamerasAndTheirSideIsTheirLocation) {
    struct Case {
        std::map<std::string, std::string> properties;
        bool camera;
        std::optional<bool> front;
    };
    const std::vector<Case> cases = {
        {{{"media.class", "Video/Source"}, {"api.libcamera.location", "front"}}, true, true},
        {{{"media.class", "Video/Source"}, {"api.libcamera.location", "back"}}, true, false},
        {{{"media.class", "Video/Source"}, {"api.libcamera.location", "external"}},
         true,
         std::nullopt},
        {{{"media.class", "Video/Source"}}, true, std::nullopt},
        {{{"media.class", "Stream/Input/Video"}}, false, std::nullopt},
        {{{"media.class", "Audio/Source"}}, false, std::nullopt},
        {{}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        // The property lookup answers nothing for a missing key, as a node without that property
        // would.
        const auto camera = camlib::cameraFromNode(7, [&](std::string_view key) {
            const auto found = c.properties.find(std::string(key));
            return found == c.properties.end() ? std::nullopt
                                               : std::optional<std::string_view>(found->second);
        });
        EXPECT_EQ(camera.has_value(), c.camera);
        if (camera) {
            EXPECT_EQ(camera->front, c.front);
            EXPECT_EQ(camera->id, 7u);
        }
    }
}

// The shared fixture for tests that need a running daemon. A test adds nodes before make(),
// because the camera looks for them when it starts.
class PipeWireCamera : public ::testing::Test {
  protected:
    // A scale of 1 makes the preview's frames the host view's 160 x 120 in pixels. When GTEST_SKIP
    // or FAIL fires, SetUp returns there, so no case falls into the next.
    void SetUp() override {
        kit::DispatchQueue::main().drain();
        kit::Screen::main().setScale(1);
        switch (daemon.start()) {
        case PipeWireTestDaemon::Start::missing:
            GTEST_SKIP() << "PipeWire or GStreamer is not installed (scripts/setup installs them)";
        case PipeWireTestDaemon::Start::failed:
            FAIL() << "the PipeWire daemon did not start\n" << daemon.log();
        case PipeWireTestDaemon::Start::started:
            break;
        }
        options.captureTimeout = std::chrono::seconds(30);
        options.pipewire = camlib::PipeWireRemote{daemon.socket(), nullptr};
        options.devices = devices;
    }
    // The camera is destroyed before the drain, so work it posts to the main queue while shutting
    // down runs within this test. The screen scale saved at construction is then restored.
    void TearDown() override {
        camera.reset();
        kit::DispatchQueue::main().drain();
        kit::Screen::main().setScale(screenScale);
    }

    void addCamera(const PipeWireTestDaemon::Camera& node) {
        ASSERT_TRUE(daemon.addCamera(node)) << daemon.log();
    }

    void make(SourceChoice choice = SourceChoice::pipewire()) {
        options.choice = std::move(choice);
        camera = std::make_shared<CameraImpl>(options);
    }

    // Starts the camera and waits until its preview shows a frame.
    void startStreaming() {
        camera->setupPreview(*host);
        camera->startCamera();
        ASSERT_TRUE(waitForFrame()) << camera->availability().detail << "\n" << daemon.log();
    }

    // Needs both conditions: a frame alone could be left over from before the camera became
    // unavailable.
    bool waitForFrame() {
        return waitFor([&] {
            return camera->availability().available && camera->previewView()->currentFrame();
        });
    }

    bool waitForUnavailable() {
        return waitFor([&] { return camera->previewView()->isShowingUnavailable(); });
    }

    // A capture must complete exactly once, on the main thread. The image comes back empty when
    // the camera had no frame to give.
    [[nodiscard]] std::optional<kit::Image> captureOne() {
        CaptureRecord record;
        camera->capture(record.completion());
        EXPECT_TRUE(waitForCompletion(record));
        EXPECT_EQ(record.calls, 1);
        EXPECT_TRUE(record.onMainThread);
        return record.frame;
    }

    // Read when the fixture is constructed, before SetUp sets the scale to 1, so TearDown can put
    // it back.
    const double screenScale = kit::Screen::main().scale();
    testsupport::ManualTime uiTime;
    PipeWireTestDaemon daemon;
    std::shared_ptr<testsupport::FakeVideoDeviceFactory> devices =
        std::make_shared<testsupport::FakeVideoDeviceFactory>();
    // 4:3, as the test pattern, so that the preview shows all of it.
    std::shared_ptr<kit::View> host = kit::View::create({0, 0, 160, 120});
    CameraImpl::Options options;
    std::shared_ptr<CameraImpl> camera;
};

struct FormatCase {
    const char* format;
    PixelLayout layout;
};

class PipeWireFormats : public PipeWireCamera, public ::testing::WithParamInterface<FormatCase> {};

// Each layout's frame must reach the preview at the view's 160 x 120 and the capture at the
// stream's full 320 x 240, with the bars still readable after conversion.
TEST_P(PipeWireFormats, FramesOfTheTestPatternReachThePreviewAndTheCapture) {
    const FormatCase& c = GetParam();
    addCamera({"pattern", std::string("video/x-raw,format=") + c.format +
                              ",width=320,height=240,framerate=30/1"});
    make();
    EXPECT_EQ(camera->sourceKind(), SourceChoice::Kind::pipewire);
    startStreaming();
    const auto& preview = camera->previewView()->currentFrame();
    EXPECT_EQ(preview->pixelSize(), (kit::PixelSize{160, 120}));
    EXPECT_TRUE(showsColourBars(*preview));

    const auto still = captureOne();
    ASSERT_TRUE(still);
    EXPECT_EQ(still->pixelSize(), (kit::PixelSize{320, 240}));
    EXPECT_TRUE(showsColourBars(*still));
}

// The parameter's format string, such as "NV12", names each instance.
INSTANTIATE_TEST_SUITE_P(
    Formats, PipeWireFormats,
    ::testing::Values(FormatCase{"RGBx", PixelLayout::rgbx}, FormatCase{"BGRx", PixelLayout::bgrx},
                      FormatCase{"RGB", PixelLayout::rgb}, FormatCase{"YUY2", PixelLayout::yuy2},
                      FormatCase{"UYVY", PixelLayout::uyvy}, FormatCase{"NV12", PixelLayout::nv12},
                      FormatCase{"I420", PixelLayout::i420}),
    [](const auto& param) { return std::string(param.param.format); });

// Drives PipeWireSource directly, without CameraImpl, to read what it negotiated. streamInfo()
// stays empty until negotiation ends, hence the wait.
TEST_F(PipeWireCamera, TheNegotiatedFormatIsTheCheapestTheCameraOffers) {
    // A camera that offers YUY2 and BGRx gives BGRx: packed RGB needs no arithmetic.
    addCamera({"choice", "video/x-raw,format={YUY2,BGRx},width=320,height=240,framerate=30/1"});
    camlib::PipeWireSource::Settings settings;
    settings.remote = *options.pipewire;
    auto channel = camlib::PreviewChannel::create({});
    camlib::PipeWireSource source(channel, settings);
    source.start();
    ASSERT_TRUE(waitFor([&] { return source.streamInfo().has_value(); })) << daemon.log();
    EXPECT_EQ(source.streamInfo()->layout, PixelLayout::bgrx);
    EXPECT_EQ(source.streamInfo()->size, (kit::PixelSize{320, 240}));
    EXPECT_EQ(source.streamInfo()->camera.name, "choice");
    // Stops the source before closing the preview channel it delivers to.
    source.stop();
    channel->close();
}

TEST_F(PipeWireCamera, TelephotoCapturesTheMiddleHalfOfTheFrame) {
    addCamera({"tele"});
    make();
    camera->switchToTelephotoCamera();
    startStreaming();
    const auto still = captureOne();
    ASSERT_TRUE(still);
    // Half of 320 x 240 in each direction, taken from the frame's centre.
    EXPECT_EQ(still->pixelSize(), (kit::PixelSize{160, 120}));
    // The middle half, x 80 to 240 of 320, starts inside the yellow bar (46 to 91) and ends
    // inside the red one (229 to 274).
    EXPECT_EQ(still->pixel(2, 10) & 0xffffff, 0xffff00u);
    EXPECT_EQ(still->pixel(157, 10) & 0xffffff, 0xff0000u);
}

// The node returns under the same name with the "snow" pattern. A capture without colour bars
// therefore proves that frames come from the new node and not from a frame kept from before.
TEST_F(PipeWireCamera, ANodeThatGoesAwayShowsNoCameraAndTheNextStartFindsItAgain) {
    addCamera({"unplugged",
               "video/x-raw,format=RGBx,width=320,height=240,framerate=30/1",
               "smpte",
               {"node.description=Test Camera"}});
    make();
    startStreaming();

    ASSERT_TRUE(daemon.removeCamera("unplugged"));
    ASSERT_TRUE(waitForUnavailable());
    EXPECT_NE(camera->availability().detail.find("Test Camera"), std::string::npos)
        << camera->availability().detail;
    // Once gone, a capture gets nothing, and promptly.
    EXPECT_FALSE(captureOne());

    addCamera({"unplugged", "video/x-raw,format=RGBx,width=320,height=240,framerate=30/1", "snow"});
    // The camera does not find the node again by itself. The stop and start make it look again.
    camera->stopCamera();
    camera->startCamera();
    ASSERT_TRUE(waitFor([&] { return !camera->previewView()->isShowingUnavailable(); }))
        << camera->availability().detail;
    const auto still = captureOne();
    ASSERT_TRUE(still);
    EXPECT_FALSE(showsColourBars(*still));
}

// Killing the daemon mid-stream must turn the preview to the unavailable state, with a detail
// saying that PipeWire stopped.
TEST_F(PipeWireCamera, ADaemonThatStopsShowsNoCameraWithTheReason) {
    addCamera({"orphan"});
    make();
    startStreaming();
    daemon.killDaemon();
    ASSERT_TRUE(waitForUnavailable());
    EXPECT_EQ(camera->availability().detail,
              "PipeWire stopped. Prisel connects again when the camera screen comes back.");
}

// A socket path where no daemon listens. The detail must name that path.
TEST_F(PipeWireCamera, WithoutADaemonTheCameraSaysPipeWireIsNotRunning) {
    options.pipewire = camlib::PipeWireRemote{daemon.runtimeDir() / "no-daemon-here", nullptr};
    make();
    camera->setupPreview(*host);
    camera->startCamera();
    ASSERT_TRUE(waitForUnavailable());
    EXPECT_NE(camera->availability().detail.find("no-daemon-here"), std::string::npos)
        << camera->availability().detail;
    // With no daemon, a capture still completes, with no image.
    EXPECT_FALSE(captureOne());
}

// The name given in the choice is "absent", but only "present" exists, so the detail reports that
// name.
TEST_F(PipeWireCamera, ACameraNamedButNotOfferedIsReported) {
    addCamera({"present"});
    make(SourceChoice::pipewire("absent"));
    camera->setupPreview(*host);
    camera->startCamera();
    ASSERT_TRUE(waitForUnavailable());
    EXPECT_EQ(camera->availability().detail, "PipeWire offers no camera named absent.");
}

// Each node sends a different solid pattern, so the sampled centre pixel shows which node is
// streaming.
TEST_F(PipeWireCamera, SidesComeFromTheNodesAndFlipSwitchesBetweenThem) {
    addCamera({"selfie",
               "video/x-raw,format=RGBx,width=320,height=240,framerate=30/1",
               "red",
               {"api.libcamera.location=front"}});
    addCamera({"main",
               "video/x-raw,format=RGBx,width=320,height=240,framerate=30/1",
               "blue",
               {"api.libcamera.location=back"}});
    make();
    // The back camera first, as a phone's camera app opens.
    EXPECT_FALSE(camera->isFrontCamera());
    startStreaming();
    // The colour of the back node, "main", must appear before the flip.
    ASSERT_TRUE(waitFor(
        [&] { return camera->previewView()->currentFrame()->pixel(80, 60) == 0xff0000ffu; }));
    camera->flipCamera();
    EXPECT_TRUE(camera->isFrontCamera());
    ASSERT_TRUE(waitFor([&] {
        const auto& frame = camera->previewView()->currentFrame();
        return frame && frame->pixel(80, 60) == 0xffff0000u;
    })) << camera->availability().detail;

    // A camera chosen by name stays: there is nothing to flip to.
    camera.reset();
    // The camera is destroyed before making one with a fixed name. The flip below must leave it on
    // the front camera.
    make(SourceChoice::pipewire("selfie"));
    EXPECT_TRUE(camera->isFrontCamera());
    camera->flipCamera();
    EXPECT_TRUE(camera->isFrontCamera());
}

// Each step rebuilds the camera. With a daemon that has no cameras, the fake webcam is chosen.
// After a node is added, PipeWire is chosen and streams the bars. With the socket pointed where no
// daemon runs, the webcam is chosen again. With the webcam removed too, the scene is chosen.
TEST_F(PipeWireCamera, TheAutomaticChoicePrefersPipeWireThenAWebcamThenTheScene) {
    devices->add("/dev/video0", testsupport::FakeVideoDevice::webcam());
    make(SourceChoice::automatic());
    EXPECT_EQ(camera->sourceKind(), SourceChoice::Kind::device) << "a daemon without cameras";

    addCamera({"auto"});
    camera.reset();
    make(SourceChoice::automatic());
    EXPECT_EQ(camera->sourceKind(), SourceChoice::Kind::pipewire);
    startStreaming();
    EXPECT_TRUE(showsColourBars(*camera->previewView()->currentFrame()));

    camera.reset();
    options.pipewire = camlib::PipeWireRemote{daemon.runtimeDir() / "elsewhere", nullptr};
    make(SourceChoice::automatic());
    EXPECT_EQ(camera->sourceKind(), SourceChoice::Kind::device) << "no daemon";

    camera.reset();
    devices->remove("/dev/video0");
    make(SourceChoice::automatic());
    EXPECT_EQ(camera->sourceKind(), SourceChoice::Kind::scene);
}

// An empty socket path with a portal that refuses access. The source kind is still PipeWire, and
// the refusal appears only once the camera starts.
TEST_F(PipeWireCamera, APortalRefusalShowsTheRefusedState) {
    auto portal = std::make_shared<testsupport::FakeCameraPortal>(
        camlib::CameraPortal::Access::Status::refused);
    options.pipewire = camlib::PipeWireRemote{{}, portal};
    make(SourceChoice::automatic());
    EXPECT_EQ(camera->sourceKind(), SourceChoice::Kind::pipewire);
    camera->setupPreview(*host);
    camera->startCamera();
    ASSERT_TRUE(waitForUnavailable());
    EXPECT_EQ(camera->availability().detail,
              "Camera access was refused. Allow Prisel to use the camera in your system’s privacy "
              "settings.");
    // The portal must be asked exactly once, not again on each retry.
    EXPECT_EQ(portal->questions.load(), 1);
}

} // namespace
