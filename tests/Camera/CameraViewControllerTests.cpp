/*
 * Drives the camera screen through the CaptureScreen fixture, with a recording camera, a recording
 * model, an offscreen backend and a router, and checks what the window shows and what reaches the
 * model. Most tests launch the screen, act through taps, keys, volume presses or camera
 * deliveries, then settle or advance the backend's clock before asserting, because many updates
 * are queued on the main queue rather than applied at once. The shutter walks the passes cyan,
 * magenta and yellow into finish, where a merge runs and, when it succeeds, the editor opens; undo
 * steps back one pass. Import tests hand background work to HeldWork, so the test chooses the
 * order in which an import's small copy and full crop come back. Config, HUD, Feedback, the
 * dispatch queues, Device and PhotoLibrary are shared objects, so counts are read relative to a
 * value taken before acting.
 */
#include "Camera/CameraViewController.h"
#include "Camera/FocusView.h"
#include "Camera/GridView.h"
#include "app/AppDelegate.h"
#include "app/AssetCatalog.h"
#include "camera-library/CameraImpl.h"
#include "camera-library/Localization.h"
#include "input/VolumeButtonDetector.h"
#include "kit/components/ImageCropViewController.h"
#include "kit/components/ImagePickerController.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/Image.h"
#include "kit/image/ImageCodec.h"
#include "kit/io/FileIO.h"
#include "kit/photos/PhotoLibrary.h"
#include "kit/platform/OffscreenBackend.h"
#include "kit/platform/VolumeButtonObserver.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/Application.h"
#include "kit/ui/Button.h"
#include "kit/ui/ButtonAppearance.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/KeyEvent.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/Screen.h"
#include "kit/ui/ViewAppearance.h"
#include "kit/ui/Window.h"
#include "tests/Camera/CaptureScreenFixture.h"
#include "tests/Camera/ScreenDoubles.h"
#include "tests/support/Files.h"
#include "tests/support/Pixels.h"
#include "tests/support/TempDir.h"
#include "ui-library/Config.h"
#include "ui-library/EditViewController.h"
#include "ui-library/Feedback.h"
#include "ui-library/HUD.h"
#include "ui-library/Palette.h"
#include "ui-library/Router.h"
#include "ui-library/SettingViewController.h"
#include "views/DesignableButton.h"
#include "views/DesignableView.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <random>
#include <string>

using namespace prisel;
using testsupport::CaptureScreen;
using testsupport::cyanLook;
using testsupport::expectLook;
using testsupport::RecordingCamera;
using testsupport::RecordingModel;

namespace {

kit::Color withAlpha(kit::Color c, double a) {
    return c.withAlpha(a);
}

// The multiplication sign that marks the chosen lens's title, as in "1" + times for the wide lens
// when it is selected.
const std::string times = "\u00D7";

} // namespace

TEST_F(CaptureScreen, LaunchesIntoTheCyanPassWithTheWideLensSelected) {
    launch();
    auto* window = delegate->window.get();
    // Stops here if launch left no window, so the checks below never dereference a null pointer.
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->frame(), kit::Screen::main().bounds());
    EXPECT_EQ(window->rootViewController(), screen);
    EXPECT_EQ(uilib::Config::shared().appVariant(), uilib::AppVariant::trichrome);

    expectLook(*screen, cyanLook(), "new screen");
    EXPECT_TRUE(screen->isGridOn());
    // Only the selected lens carries the mark; the ultra-wide shows ".5" when it is not chosen and
    // "0.5" plus the mark when it is (see LensButtonsShowTheChosenLens).
    EXPECT_EQ(screen->ultraWideCameraButton()->title(kit::ControlState::normal), ".5");
    EXPECT_EQ(screen->wideCameraButton()->title(kit::ControlState::normal), "1" + times);
    EXPECT_EQ(screen->telephotoButton->title(kit::ControlState::normal), "2");
    EXPECT_EQ(screen->wideCameraButton()->titleColor(kit::ControlState::normal),
              AssetCatalog::Color::prislPrimary.color());
    EXPECT_EQ(screen->telephotoButton->titleColor(kit::ControlState::normal), kit::Color::white());
    EXPECT_EQ(camera->previewHost, screen->previewBaseView);
    ASSERT_TRUE(camera->previewFrame);
    EXPECT_EQ(*camera->previewFrame, screen->previewBaseView->bounds());
    // Launching must start the camera exactly once; DisappearingStopsTheCameraAndTheVolumeTrigger
    // counts a second start after the screen reappears.
    EXPECT_EQ(camera->count("startCamera"), 1);
    EXPECT_TRUE(screen->volumeButtonDetector().isRunning());
    // The camera area keeps the preview's 3:4 shape.
    const kit::Rect area = screen->cameraBaseView->frame();
    // A width-to-height ratio of 0.75 is 3:4, so an area 375 points wide is 500 high.
    EXPECT_NEAR(area.width() / area.height(), 0.75, 1e-9);
    EXPECT_EQ(screen->focusView()->superview(), screen->cameraBaseView);
}

TEST_F(CaptureScreen, AppearanceRefreshRunsOnALaterTurnAndFollowsTheTheme) {
    // Dark theme is set before launch, so the first look the screen builds uses the dark palette.
    uilib::Config::shared().setDarkTheme(true);
    launch();
    EXPECT_EQ(screen->shutterButton->backgroundColor(), uilib::palette::imageIcon());
    EXPECT_EQ(screen->shutterButton->layer().borderColor(), uilib::palette::imageIcon());
    EXPECT_EQ(screen->shutterButton->layer().borderWidth(), 1);
    EXPECT_EQ(screen->headerView->backgroundColor(), uilib::palette::appBar());
    EXPECT_EQ(screen->contentView->backgroundColor(), uilib::palette::background());

    // Changing the theme queues the refresh on the main queue instead of applying it inside
    // setDarkTheme.
    uilib::Config::shared().setDarkTheme(false);
    // Queued, not yet run.
    EXPECT_NE(screen->shutterButton->backgroundColor(), uilib::palette::appBar());
    backend->settle();
    EXPECT_EQ(screen->shutterButton->backgroundColor(), uilib::palette::appBar());
    EXPECT_EQ(screen->headerView->backgroundColor(), uilib::palette::appBar());
    // Sets the theme back to dark and lets that refresh run now, so no queued refresh is left over
    // for later tests.
    uilib::Config::shared().setDarkTheme(true);
    backend->settle();
}

TEST_F(CaptureScreen, ThreeFramesWalkThePassesMergeOnceAndOpenTheEditorBackInCyan) {
    launch();
    // The camera name is changed after launch; the editor must pick up the name current when the
    // set ends, checked below.
    camera->name = "Desk Cam 2";
    // Feedback keeps a process-wide count, so the test compares against the count taken before the
    // first tap.
    const auto feedbackBefore = uilib::Feedback::executionCount();
    const kit::Color magenta = withAlpha(AssetCatalog::Color::priselMagenta.color(), 0.5);
    const kit::Color yellow = withAlpha(AssetCatalog::Color::priselYellow.color(), 0.5);

    tap(screen->shutterButton);
    // The shutter stays disabled while a capture is pending, so a second tap cannot start another
    // capture before the first frame arrives.
    EXPECT_FALSE(screen->shutterButton->isEnabled());
    EXPECT_EQ(uilib::Feedback::executionCount(), feedbackBefore + 1);
    EXPECT_EQ(uilib::Feedback::lastExecution(), uilib::Feedback::FeedbackType::impact(0));
    camera->deliver(red);
    // The screen re-enables the shutter and updates its look on a later turn of the main queue;
    // settle runs that turn before the checks.
    backend->settle();
    EXPECT_TRUE(screen->shutterButton->isEnabled());
    // After the cyan pass the cyan frame shows, the magenta indicator is lit, the tint turns
    // magenta at half alpha and undo is fully visible.
    expectLook(*screen, {.magentaLit = true, .cyanShown = true, .tint = magenta, .undoAlpha = 1.0},
               "after cyan");
    EXPECT_EQ(screen->cyanImageView->image(), red);

    shutterWithFrame(green);
    expectLook(*screen,
               {.magentaLit = true,
                .yellowLit = true,
                .cyanShown = true,
                .magentaShown = true,
                .tint = yellow,
                .undoAlpha = 1.0},
               "after magenta");

    tap(screen->shutterButton);
    // No settle follows: the finish state and the progress overlay must both appear in the same
    // turn as the third frame.
    camera->deliver(blue);
    EXPECT_EQ(screen->priselShutterState(), PriselShutterState::finish);
    EXPECT_TRUE(uilib::HUD::shared().isVisible()) << "the overlay covers the merge at once";
    EXPECT_FALSE(uilib::HUD::shared().isShowingError());
    // In finish all three frames show under a black tint at alpha 0.8, with every indicator lit.
    expectLook(*screen,
               {.magentaLit = true,
                .yellowLit = true,
                .cyanShown = true,
                .magentaShown = true,
                .yellowShown = true,
                .tint = kit::Color::black().withAlpha(0.8),
                .undoAlpha = 1.0},
               "finish");
    // Each pass stores its frame once, in pass order, and the three frames are merged exactly
    // once.
    EXPECT_EQ(model->stores, (std::vector<std::string>{"cyan", "magenta", "yellow"}));
    EXPECT_EQ(model->merges, 1);

    finishMerge();
    auto editor = router->editViewController();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->sourceType(), uilib::EditViewController::SourceType::camera);
    // The name set before the first tap reaches the editor, so the saved picture records which
    // camera took it.
    EXPECT_EQ(editor->cameraName(), "Desk Cam 2") << "the saved picture names the camera";
    EXPECT_EQ(screen->presentedViewController(), editor);
    // Red from the cyan frame, green from the magenta frame, blue from the yellow frame.
    EXPECT_EQ(editor->image().pixel(0, 0), testsupport::rgb(200, 200, 200));
    // Once the editor is up the screen has already gone back to cyan, ready for a new set behind
    // it.
    expectLook(*screen, cyanLook(), "back in cyan");
    EXPECT_FALSE(uilib::HUD::shared().isVisible());
}

TEST_F(CaptureScreen, ShutterInTheFinishStateIsIgnoredEntirely) {
    launch();
    model->failMerges = true; // keeps the merge from resetting before the presses below
    shutterWithFrame(red);
    shutterWithFrame(green);
    tap(screen->shutterButton);
    camera->deliver(blue);
    ASSERT_EQ(screen->priselShutterState(), PriselShutterState::finish);
    const auto feedback = uilib::Feedback::executionCount();
    const int captures = camera->count("capture");
    // All three routes to the shutter, a direct call, a volume press and the space key, must be
    // ignored in finish: no capture and no feedback cue.
    screen->shutterButtonDidTap(*screen->shutterButton);
    kit::VolumeButtonObserver::deliverPress(true);
    screen->keyPressed({.key = kit::Key::space});
    EXPECT_EQ(camera->count("capture"), captures);
    EXPECT_EQ(uilib::Feedback::executionCount(), feedback);
    // Completes the merge the third frame started before the test ends.
    finishMerge();
}

TEST_F(CaptureScreen, UndoStepsBackWithoutTouchingTheModel) {
    launch();
    const kit::Color magentaTint = withAlpha(AssetCatalog::Color::priselMagenta.color(), 0.5);
    // framesFirst frames are taken from a fresh cyan state, then undo is tapped once; after is the
    // pass expected next and undoOn whether undo is still offered.
    struct Step {
        int framesFirst;
        PriselShutterState after;
        bool undoOn;
    };
    // Traced: with no frame, undo in cyan stays in cyan; with one frame, magenta steps back to
    // cyan and nothing is left to undo; with two, yellow steps back to magenta and cyan's frame
    // keeps undo on.
    const Step steps[] = {
        {0, PriselShutterState::cyan, false},
        {1, PriselShutterState::cyan, false},
        {2, PriselShutterState::magenta, true},
    };
    for (const Step& step : steps) {
        // Each round starts from a reset state so no pass carries over from the round before.
        screen->resetShutterState();
        for (int i = 0; i < step.framesFirst; ++i)
            shutterWithFrame(i == 0 ? red : green);
        const auto storesBefore = model->stores;
        tap(screen->undoButton);
        EXPECT_EQ(screen->priselShutterState(), step.after) << step.framesFirst;
        EXPECT_EQ(screen->canDelete(), step.undoOn) << step.framesFirst;
        // Undo moves only the screen's pass; it never calls the model, so the list of stores is
        // the same as before the tap.
        EXPECT_EQ(model->stores, storesBefore);
    }
    // Undo in yellow, then a new magenta frame replaces the stored one; cyan stays.
    expectLook(*screen,
               {.magentaLit = true, .cyanShown = true, .tint = magentaTint, .undoAlpha = 1.0},
               "undone to magenta");
    // The last round left the screen in magenta with red stored for cyan; taking blue now
    // overwrites magenta's stored frame while cyan keeps red.
    shutterWithFrame(blue);
    EXPECT_EQ(model->magenta, blue);
    EXPECT_EQ(model->cyan, red);
}

TEST_F(CaptureScreen, AbsentFrameChangesNothingButTheShutter) {
    launch();
    tap(screen->shutterButton);
    // An absent frame is how a failed capture arrives: it must only re-enable the shutter, leaving
    // the pass in cyan and nothing stored.
    camera->deliver(std::nullopt);
    backend->settle();
    EXPECT_TRUE(screen->shutterButton->isEnabled());
    expectLook(*screen, cyanLook(), "after an absent frame");
    EXPECT_TRUE(model->stores.empty());
}

TEST_F(CaptureScreen, FrontCameraMirrorsThePreviewsButNeverTheStoredFrames) {
    // Red on the left, blue on the right: a mirrored copy differs from the original.
    const auto redLeft = testsupport::rgb(250, 0, 0), blueRight = testsupport::rgb(0, 0, 250);
    const kit::Image sided = testsupport::makeImage(2, 1, {redLeft, blueRight});
    launch();
    // The camera double's front flag decides whether the next captured frame counts as taken by
    // the front camera.
    camera->front = true;
    shutterWithFrame(sided);
    // A scale of -1 on x mirrors the cyan preview left to right, as a front camera preview is
    // shown.
    EXPECT_EQ(screen->cyanImageView->transform(), kit::AffineTransform::scale(-1, 1));
    camera->front = false;
    shutterWithFrame(sided);
    EXPECT_EQ(screen->magentaImageView->transform(), kit::AffineTransform::identity());
    // What shows: the front camera's pass the other way round, the back camera's as taken.
    const kit::Image shot = backend->snapshot();
    // A point of the view's frame as the window shows it, left to right on screen.
    const auto sideOf = [&](const kit::ImageView& view, double fraction) {
        const kit::Rect f = view.frame();
        // Passing nullptr converts the point into window coordinates; multiplying by the backend's
        // scale turns it into snapshot pixels, so at scale 2 the point (100, 50) reads pixel (200,
        // 100).
        const kit::Point p =
            view.superview()->convertPointTo({f.minX() + f.width() * fraction, f.midY()}, nullptr);
        const std::uint32_t pixel = shot.pixel(static_cast<int>(p.x * backend->scale()),
                                               static_cast<int>(p.y * backend->scale()));
        // Compares the red byte, bits 16 to 23, with the blue byte, bits 0 to 7: rgb(250, 0, 0)
        // reads as red and rgb(0, 0, 250) as blue.
        return (pixel >> 16 & 0xff) > (pixel & 0xff) ? "red" : "blue";
    };
    // The mirrored cyan view shows blue on the left at 20% and red on the right at 80%; the
    // unmirrored magenta view shows red on the left as taken.
    EXPECT_STREQ(sideOf(*screen->cyanImageView, 0.2), "blue");
    EXPECT_STREQ(sideOf(*screen->cyanImageView, 0.8), "red");
    EXPECT_STREQ(sideOf(*screen->magentaImageView, 0.2), "red");
    // The stored frames keep the camera's own orientation.
    ASSERT_TRUE(model->cyan);
    // The model gets the frame as the camera produced it, red at x 0 and blue at x 1, whichever
    // way the preview is shown.
    EXPECT_EQ(model->cyan->pixel(0, 0), redLeft);
    EXPECT_EQ(model->cyan->pixel(1, 0), blueRight);
}

TEST_F(CaptureScreen, FailedMergeShowsTheErrorWithItsReasonAndReturnsToCyanKeepingTheFrames) {
    launch();
    // The recording model's merge fails, giving the error reason checked below.
    model->failMerges = true;
    shutterWithFrame(red);
    shutterWithFrame(green);
    shutterWithFrame(blue);
    finishMerge(false);
    EXPECT_TRUE(uilib::HUD::shared().isShowingError());
    // The status text is a fixed sentence followed by the model's reason, so the user learns which
    // frame could not be merged and why.
    EXPECT_EQ(uilib::HUD::shared().statusText(),
              "Could not merge the pictures: the magenta frame: not enough memory to scale it");
    EXPECT_EQ(router->editViewController(), nullptr);
    expectLook(*screen, cyanLook(), "after a failed merge");
    // A failed merge returns the screen to cyan but keeps the stored frames: the yellow slot still
    // holds blue.
    EXPECT_EQ(model->yellow, blue);
    // Half a second past the error's display time, so the overlay has certainly gone.
    backend->advance(uilib::HUD::errorDuration + 0.5);
    EXPECT_FALSE(uilib::HUD::shared().isVisible());
}

TEST_F(CaptureScreen, FrameDeliveredInFinishWrapsToCyanWithUndoOn) {
    launch();
    model->failMerges = true;
    shutterWithFrame(red);
    shutterWithFrame(green);
    // A capture in flight keeps the volume keys from asking for another, as the shutter is off.
    screen->volumeButtonDetector().onDetect(false);
    // The second detection arrives while the first capture is still in flight, so only one capture
    // is requested.
    screen->volumeButtonDetector().onDetect(true);
    ASSERT_EQ(camera->pendingCaptures.size(), 1u);
    camera->deliver(blue);
    ASSERT_EQ(screen->priselShutterState(), PriselShutterState::finish);
    // A frame that still arrives in finish (an import) wraps the pass round.
    screen->handleImage(red);
    EXPECT_EQ(screen->priselShutterState(), PriselShutterState::cyan);
    // Undo stays on after the wrap, yet the stores stay at three: the frame arriving in finish
    // moves the pass round but is not stored.
    EXPECT_TRUE(screen->canDelete());
    EXPECT_EQ(model->stores.size(), 3u);
    finishMerge();
}

TEST_F(CaptureScreen, VolumeKeysAndSpaceOrReturnFireTheShutter) {
    launch();
    // Both values the volume observer can report fire a capture.
    kit::VolumeButtonObserver::deliverPress(false);
    EXPECT_EQ(camera->count("capture"), 1);
    camera->deliver(red);
    kit::VolumeButtonObserver::deliverPress(true);
    EXPECT_EQ(camera->count("capture"), 2);
    camera->deliver(green);
    backend->pressKey({.key = kit::Key::space});
    EXPECT_EQ(camera->count("capture"), 3);
    // Absent frames still end their captures, so the next key can fire, but they do not advance
    // the pass: two frames and two absent ones leave the screen in yellow.
    camera->deliver(std::nullopt);
    backend->pressKey({.key = kit::Key::enter});
    EXPECT_EQ(camera->count("capture"), 4);
    camera->deliver(std::nullopt);
    EXPECT_EQ(screen->priselShutterState(), PriselShutterState::yellow);
}

TEST_F(CaptureScreen, DisappearingStopsTheCameraAndTheVolumeTrigger) {
    launch();
    // Presenting another controller over the screen makes it disappear, which must stop the camera
    // and the volume detector.
    screen->present(std::make_shared<kit::ViewController>(), false);
    backend->settle();
    EXPECT_EQ(camera->count("stopCamera"), 1);
    EXPECT_FALSE(screen->volumeButtonDetector().isRunning());
    screen->dismiss(false);
    backend->settle();
    // Dismissing brings the screen back: the second start follows the one from launch, and the
    // detector runs again.
    EXPECT_EQ(camera->count("startCamera"), 2);
    EXPECT_TRUE(screen->volumeButtonDetector().isRunning());
}

TEST_F(CaptureScreen, DisappearingBeforeAnyAppearanceMakesAnIdleVolumeTrigger) {
    // A screen that is created and loaded but never shown in a window, so it never appears.
    auto alone = CameraViewController::create({camera, nullptr, nullptr, model, router, {}});
    // The detector is made only when needed: none exists before viewWillDisappear, and the one
    // made then stays idle.
    EXPECT_FALSE(alone->hasVolumeButtonDetector());
    alone->loadViewIfNeeded();
    alone->viewWillDisappear(false);
    EXPECT_TRUE(alone->hasVolumeButtonDetector());
    EXPECT_FALSE(alone->volumeButtonDetector().isRunning());
}

TEST_F(CaptureScreen, FlashAndGridTogglesRepaintTheirIconsOnALaterTurn) {
    launch();
    const auto feedback = uilib::Feedback::executionCount();
    const kit::Color accent = AssetCatalog::Color::prislPrimary.color();
    // Flash on is shown at once by the accent tint; the grid button's tint drops to the plain icon
    // colour when the grid goes off.
    tap(screen->flashButton);
    EXPECT_TRUE(camera->flash);
    EXPECT_EQ(screen->flashButton->tintColor(), accent);
    tap(screen->gridButton);
    EXPECT_FALSE(screen->isGridOn());
    EXPECT_EQ(screen->gridButton->tintColor(), uilib::palette::imageIcon());
    // The grid view fades out rather than vanishing; 0.3 s is long enough for its alpha to reach
    // zero.
    backend->advance(0.3);
    EXPECT_NEAR(screen->gridView->alpha(), 0.0, 1e-9);
    tap(screen->gridButton);
    EXPECT_EQ(screen->gridButton->tintColor(), accent);
    // Each of the three taps plays one feedback cue.
    EXPECT_EQ(uilib::Feedback::executionCount(), feedback + 3);
}

TEST_F(CaptureScreen, LensButtonsShowTheChosenLens) {
    launch();
    const kit::Color accent = AssetCatalog::Color::prislPrimary.color();
    const kit::Color white = kit::Color::white();
    // Each case taps a button, names the camera double call it must cause, and gives the titles
    // and colours all three lens buttons must show afterwards.
    struct Case {
        kit::View* button;
        const char* call;
        std::string ultra, wide, tele;
        kit::Color ultraColour, wideColour, teleColour;
    };
    // Choosing the ultra-wide shows "0.5" plus the mark in the accent colour, with the others
    // white and bare. Wide appears twice in a row, so tapping the lens already chosen still calls
    // the camera.
    const Case cases[] = {
        {screen->ultraWideCameraButton(), "ultraWide", "0.5" + times, "1", "2", accent, white,
         white},
        {screen->telephotoButton, "telephoto", ".5", "1", "2" + times, white, white, accent},
        {screen->wideCameraButton(), "wide", ".5", "1" + times, "2", white, accent, white},
        {screen->wideCameraButton(), "wide", ".5", "1" + times, "2", white, accent, white},
    };
    for (const auto& c : cases) {
        const int before = camera->count(c.call);
        tap(c.button);
        EXPECT_EQ(camera->count(c.call), before + 1) << c.call;
        EXPECT_EQ(screen->ultraWideCameraButton()->title(kit::ControlState::normal), c.ultra);
        EXPECT_EQ(screen->wideCameraButton()->title(kit::ControlState::normal), c.wide);
        EXPECT_EQ(screen->telephotoButton->title(kit::ControlState::normal), c.tele);
        EXPECT_EQ(screen->ultraWideCameraButton()->titleColor(kit::ControlState::normal),
                  c.ultraColour);
        EXPECT_EQ(screen->wideCameraButton()->titleColor(kit::ControlState::normal), c.wideColour);
        EXPECT_EQ(screen->telephotoButton->titleColor(kit::ControlState::normal), c.teleColour);
    }
}

TEST_F(CaptureScreen, FlipFadesTheLensBarAndResetsItsLook) {
    launch();
    // The telephoto is chosen first, so flipping has a non-wide selection to reset.
    tap(screen->telephotoButton);
    tap(screen->flipButton);
    EXPECT_TRUE(camera->front);
    // After the flip the wide button shows as chosen again, yet the camera is not asked to switch
    // to wide.
    EXPECT_EQ(screen->wideCameraButton()->title(kit::ControlState::normal), "1" + times);
    EXPECT_EQ(camera->count("wide"), 0);
    backend->advance(0.3);
    // The lens bar fades out for the front camera within 0.3 s and fades back in after flipping
    // back.
    EXPECT_DOUBLE_EQ(screen->zoomBaseView->alpha(), 0);
    tap(screen->flipButton);
    backend->advance(0.3);
    EXPECT_DOUBLE_EQ(screen->zoomBaseView->alpha(), 1);
}

TEST(CaptureScreenLenses, ButtonsTheCameraCannotServeAreHidden) {
    struct Case {
        bool telephoto, ultraWide;
        bool teleHidden, ultraHidden, barHidden;
    };
    // Traced: with neither extra lens both buttons and the whole bar are hidden; with one extra
    // lens only that lens's button shows, and the bar shows with it. The wide button is never
    // hidden.
    const Case cases[] = {
        {false, false, true, true, true},
        {false, true, true, false, false},
        {true, false, false, true, false},
        {true, true, false, false, false},
    };
    for (const auto& c : cases) {
        auto camera = std::make_shared<RecordingCamera>();
        camera->telephoto = c.telephoto;
        camera->ultraWide = c.ultraWide;
        auto screen = CameraViewController::create(
            {camera, nullptr, nullptr, std::make_shared<RecordingModel>(), nullptr, {}});
        screen->loadViewIfNeeded();
        EXPECT_EQ(screen->telephotoButton->isHidden(), c.teleHidden);
        EXPECT_EQ(screen->ultraWideCameraButton()->isHidden(), c.ultraHidden);
        EXPECT_EQ(screen->zoomBaseView->isHidden(), c.barHidden);
        EXPECT_FALSE(screen->wideCameraButton()->isHidden());
        // Runs work this screen queued before the next case builds another screen.
        kit::DispatchQueue::main().drain();
    }
}

TEST_F(CaptureScreen, SettingsOpenInANavigationControllerAndCloseThemselves) {
    launch();
    tap(screen->settingsButton);
    // Half a second lets the presentation animation finish before the presented controller is
    // read.
    backend->advance(0.5);
    auto navigation =
        std::dynamic_pointer_cast<kit::NavigationController>(screen->presentedViewController());
    ASSERT_NE(navigation, nullptr);
    auto settings =
        std::dynamic_pointer_cast<uilib::SettingViewController>(navigation->children().front());
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(settings->onWillDismiss);
    // The settings screen closes itself through this callback; after the dismissal animation
    // nothing is presented.
    settings->onWillDismiss();
    backend->advance(0.5);
    EXPECT_EQ(screen->presentedViewController(), nullptr);
}

TEST_F(CaptureScreen, TapOnThePreviewFocusesThereAndShowsTheIndicator) {
    launch();
    const auto feedback = uilib::Feedback::executionCount();
    const kit::Point inPreview{100, 200};
    // The tap lands at the window point matching (100, 200) in the preview; the camera is told
    // that point back in preview coordinates.
    backend->tap(screen->previewBaseView->convertPointTo(inPreview, nullptr));
    ASSERT_TRUE(camera->focusedAt);
    EXPECT_NEAR(camera->focusedAt->x, 100, 1e-9);
    EXPECT_NEAR(camera->focusedAt->y, 200, 1e-9);
    // The focus indicator is centred exactly where the camera was told to focus.
    EXPECT_EQ(screen->focusView()->center(), *camera->focusedAt);
    backend->advance(0.3);
    // The indicator fades in within 0.3 s and out after a further 3 s, and focusing plays no
    // feedback cue.
    EXPECT_NEAR(screen->focusView()->presentation().alpha, 1.0, 1e-9);
    EXPECT_EQ(uilib::Feedback::executionCount(), feedback);
    backend->advance(3.0);
    EXPECT_NEAR(screen->focusView()->presentation().alpha, 0.0, 1e-9);
}

TEST_F(CaptureScreen, CallbacksOutlivingTheScreenDoNothing) {
    launch();
    tap(screen->shutterButton);
    // A weak pointer observes the screen without keeping it alive, so expiry proves every owner
    // let go.
    auto weak = std::weak_ptr<CameraViewController>(screen);
    // Let go of every owner of the screen but the pending capture.
    delegate->window.reset();
    backend.reset();
    screen.reset();
    EXPECT_TRUE(weak.expired());
    // The camera still holds a capture request for the released screen; delivering to it and
    // draining the queue must store nothing and must not touch the freed screen.
    camera->deliver(red);
    kit::DispatchQueue::main().drain();
    EXPECT_TRUE(model->stores.empty());
}

TEST_F(CaptureScreen, CaptureFailuresAtRandomPointsKeepPassAndFramesInStep) {
    launch();
    model->failMerges = true;
    // A fixed seed of 7 makes the 300 steps the same on every run, so a failure can be replayed.
    std::mt19937 random(7);
    PriselShutterState expected = PriselShutterState::cyan;
    std::vector<std::string> expectedStores;
    for (int step = 0; step < 300; ++step) {
        // Action 0 is a failed capture, 1 and 2 a delivered frame and 3 an undo, so delivered
        // frames are twice as likely as failures.
        const int action = static_cast<int>(random() % 4);
        if (action == 3) {
            tap(screen->undoButton);
            // The expected pass is stepped back alongside the screen; undo never removes a store,
            // so expectedStores is left as it is.
            expected.previous();
        } else {
            tap(screen->shutterButton);
            ASSERT_EQ(camera->pendingCaptures.size(), 1u) << "step " << step;
            const bool delivered = action != 0;
            camera->deliver(delivered ? std::optional<kit::Image>(red) : std::nullopt);
            if (delivered) {
                // The store is named after the pass that takes the frame, before the expected pass
                // moves on.
                expectedStores.push_back(expected == PriselShutterState::cyan      ? "cyan"
                                         : expected == PriselShutterState::magenta ? "magenta"
                                                                                   : "yellow");
                expected.next();
            }
        }
        // With merges failing, reaching finish always sends the screen back to cyan, and the
        // stored frames remain.
        if (expected == PriselShutterState::finish) {
            // The failed merge brings the screen back to cyan; the frames stay stored.
            finishMerge();
            expected = PriselShutterState::cyan;
        }
        backend->settle();
        ASSERT_EQ(screen->priselShutterState(), expected) << "step " << step;
        ASSERT_EQ(model->stores, expectedStores) << "step " << step;
        // Neither a failed capture nor a failed merge may leave the shutter disabled at the end of
        // a step.
        ASSERT_TRUE(screen->shutterButton->isEnabled());
    }
}

// Many cycles through the real model on the global queue, with undos while merges run: under
// ThreadSanitizer this shows the frames cross threads without a race.
TEST_F(CaptureScreen, ManyShutterUndoAndMergeCyclesWithTheRealModelRunClean) {
    // Only the camera and router are given, so stores and merges do not go to the recording model.
    CameraViewController::Services services;
    services.camera = camera;
    services.router = router;
    // This test builds its own window instead of calling launch, so it makes its own backend too.
    backend = std::make_unique<kit::OffscreenBackend>();
    auto cycling = CameraViewController::create(std::move(services));
    auto window = kit::Window::create(kit::Screen::main().bounds());
    window->setRootViewController(cycling);
    window->makeKeyAndVisible();
    backend->settle();
    int editors = 0;
    for (int cycle = 0; cycle < 25; ++cycle) {
        for (const auto& frame : {red, green, blue}) {
            backend->tap(*cycling->shutterButton);
            camera->deliver(frame);
        }
        // Cycles 1, 4, 7 and so on up to 22 each tap undo while the merge runs, eight in all;
        // every cycle must still open an editor.
        if (cycle % 3 == 1) // an undo while the merge runs
            backend->tap(*cycling->undoButton);
        // Waits on the main queue for the editor for at most 30 s, so a merge that never ends
        // fails the test rather than hanging it.
        ASSERT_TRUE(kit::DispatchQueue::main().runUntil(
            [&] { return router->editViewController() != nullptr; }, std::chrono::seconds(30)));
        backend->settle();
        ++editors;
        EXPECT_EQ(cycling->priselShutterState(), PriselShutterState::cyan);
        EXPECT_EQ(router->editViewController()->image().pixel(0, 0),
                  testsupport::rgb(200, 200, 200));
        router->editViewController()->dismiss(true);
        backend->advance(1.0); // the presentation, then the dismissal
        ASSERT_EQ(cycling->presentedViewController(), nullptr);
        ASSERT_EQ(router->editViewController(), nullptr);
    }
    EXPECT_EQ(editors, 25);
}

namespace {

void writeJpeg(const std::filesystem::path& path, const kit::Image& image, const char* taken) {
    kit::JpegOptions options;
    // The date taken uses the EXIF form "YYYY:MM:DD HH:MM:SS"; the thumbnail tests rely on it to
    // order pictures.
    options.dateTimeOriginal = taken;
    auto bytes = kit::encodeJpeg(image, options);
    // An ASSERT inside a helper returning void leaves only the helper; the calling test goes on
    // unless it checks for the failure.
    ASSERT_TRUE(bytes.ok());
    testsupport::writeFile(path, bytes.value());
}

} // namespace

TEST_F(CaptureScreen, BecomingActiveShowsTheNewestLibraryPictureAsTheThumbnail) {
    const auto library = temp.path() / "library";
    // The newer picture sits in a subfolder, so the newest picture must be found below the
    // library's top level too.
    std::filesystem::create_directories(library / "trip");
    // Blue taken in 2020 and red taken in 2024: the thumbnail must show red, the picture with the
    // later date taken.
    writeJpeg(library / "old.jpg", testsupport::solidImage(64, 48, testsupport::rgb(0, 0, 250)),
              "2020:01:01 10:00:00");
    writeJpeg(library / "trip" / "new.jpg",
              testsupport::solidImage(64, 48, testsupport::rgb(250, 0, 0)), "2024:06:01 10:00:00");
    launch();
    ASSERT_TRUE(kit::DispatchQueue::main().runUntil(
        [&] { return screen->photoImageView->image().has_value(); }, std::chrono::seconds(30)));
    const kit::Image thumbnail = *screen->photoImageView->image();
    // 48 points square at scale 2, the picture fitted inside with its shape kept.
    EXPECT_EQ(thumbnail.pixelSize(), (kit::PixelSize{96, 72}));
    const std::uint32_t centre = thumbnail.pixel(48, 36);
    // The centre pixel (48, 36) has a high red byte and a low blue byte, so it comes from the red
    // picture.
    EXPECT_GT((centre >> 16) & 0xff, 200u);
    EXPECT_LT(centre & 0xff, 60u);

    // A newer file that cannot be decoded is passed over: the thumbnail stays the newest
    // picture that can be read.
    {
        std::ofstream broken(library / "broken.jpg", std::ios::binary);
        broken << "\xff\xd8\xff\xe0 not really a picture";
    }
    // Stamped with the current time so that the unreadable file is newer than both pictures.
    std::filesystem::last_write_time(library / "broken.jpg",
                                     std::filesystem::file_time_type::clock::now());
    // The thumbnail is cleared first, so an image after the focus change can only come from a new
    // refresh.
    screen->photoImageView->setImage(std::nullopt);
    backend->setFocused(false);
    backend->setFocused(true);
    ASSERT_TRUE(kit::DispatchQueue::main().runUntil(
        [&] { return screen->photoImageView->image().has_value(); }, std::chrono::seconds(30)));
    // The refresh passes over the unreadable file and lands on the red picture again.
    EXPECT_EQ(screen->photoImageView->image()->pixel(48, 36), thumbnail.pixel(48, 36));
}

TEST_F(CaptureScreen, TheThumbnailShowsTheNewestPictureThatCanBeReadElseThePlus) {
    const auto library = temp.path() / "library";
    std::filesystem::create_directories(library);
    writeJpeg(library / "old.jpg", testsupport::solidImage(64, 48, testsupport::rgb(0, 0, 250)),
              "2020:01:01 10:00:00");
    // The newest file was cut short while it was written: its header and date are whole, the
    // rest of its picture is missing.
    writeJpeg(library / "cut.jpg", testsupport::solidImage(640, 480, testsupport::rgb(250, 0, 0)),
              "2024:06:01 10:00:00");
    // Halving the file keeps its start, with the header and date taken, and cuts off the rest of
    // its picture data.
    const auto whole = std::filesystem::file_size(library / "cut.jpg");
    std::filesystem::resize_file(library / "cut.jpg", whole / 2);
    launch();
    ASSERT_TRUE(kit::DispatchQueue::main().runUntil(
        [&] { return screen->photoImageView->image().has_value(); }, std::chrono::seconds(30)));
    // The centre of the 96 by 72 thumbnail is pixel (48, 36).
    const std::uint32_t centre = screen->photoImageView->image()->pixel(48, 36);
    EXPECT_GT(centre & 0xff, 200u) << "the older picture, blue";
    EXPECT_LT((centre >> 16) & 0xff, 60u);

    // With no picture left that can be read, the plus invites the import as for an empty
    // library.
    std::filesystem::remove(library / "old.jpg");
    screen->photoImageView->setImage(std::nullopt);
    // The refresh is called directly here, with the library reduced to the one cut file.
    screen->refreshThumbnail();
    ASSERT_TRUE(kit::DispatchQueue::main().runUntil(
        [&] { return screen->photoImageView->image().has_value(); }, std::chrono::seconds(30)));
    // With no readable picture left, the thumbnail falls back to the plus image, as for an empty
    // library.
    EXPECT_EQ(screen->photoImageView->image(), AssetCatalog::Images::plus.image());
}

TEST_F(CaptureScreen, ImportPicksCropsToThePreviewShapeAndFillsTheCurrentPass) {
    launch();
    // The preview's 375 by 500 size sets the crop shape the cropper is locked to, 0.75.
    camera->preview = {375, 500};
    // Tapping the thumbnail opens the photo-library picker.
    tap(screen->photoImageView);
    backend->advance(0.5);
    auto picker =
        std::dynamic_pointer_cast<kit::ImagePickerController>(screen->presentedViewController());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->sourceType(), kit::ImagePickerController::SourceType::photoLibrary);
    EXPECT_FALSE(picker->allowsEditing());
    EXPECT_EQ(picker->delegate(), screen);

    // A pick without an image is ignored and the picker stays.
    screen->imagePickerControllerDidFinishPickingMediaWithInfo(*picker, {});
    // The key is present but holds a string instead of an image; that pick is ignored too, and the
    // picker stays.
    screen->imagePickerControllerDidFinishPickingMediaWithInfo(
        *picker, {{std::string(kit::ImagePickerController::originalImageKey), std::string("no")}});
    backend->advance(0.5);
    EXPECT_EQ(screen->presentedViewController(), picker);

    const kit::Image picked = testsupport::solidImage(30, 60, testsupport::rgb(1, 2, 3));
    screen->imagePickerControllerDidFinishPickingMediaWithInfo(
        *picker, {{std::string(kit::ImagePickerController::originalImageKey), picked}});
    backend->advance(1.0);
    auto crop =
        std::dynamic_pointer_cast<kit::ImageCropViewController>(screen->presentedViewController());
    ASSERT_NE(crop, nullptr);
    EXPECT_EQ(crop->croppingStyle(), kit::CroppingStyle::defaultStyle);
    EXPECT_EQ(crop->image(), picked);
    EXPECT_TRUE(crop->resetAspectRatioEnabled());
    EXPECT_TRUE(crop->aspectRatioLockEnabled());
    EXPECT_TRUE(crop->aspectRatioPickerButtonHidden());
    EXPECT_FALSE(crop->aspectRatioLockDimensionSwapEnabled());
    EXPECT_EQ(crop->cancelButtonTitle(), camlib::localized("cancel"));
    EXPECT_EQ(crop->doneButtonTitle(), camlib::localized("done"));
    EXPECT_EQ(crop->aspectRatioPreset(), kit::AspectRatioPreset::custom);
    // The custom aspect ratio is the preview size itself, so crops have the preview's shape.
    EXPECT_EQ(crop->customAspectRatio(), (kit::Size{375, 500}));
    EXPECT_TRUE(crop->resetButtonHidden());
    EXPECT_FALSE(crop->rotateButtonsHidden());
    EXPECT_FALSE(crop->rotateClockwiseButtonHidden());
    ASSERT_TRUE(crop->lockedAspectRatio());
    EXPECT_NEAR(*crop->lockedAspectRatio(), 0.75, 1e-9);

    // Done: the crop of the preview's shape goes to the current pass, its pixels unchanged; the
    // crop screen closes.
    pressDone(*crop);
    ASSERT_TRUE(kit::DispatchQueue::main().runUntil([&] { return model->cyan.has_value(); },
                                                    std::chrono::seconds(30)));
    // The 30 by 60 picture cropped to 0.75 at full width becomes 30 by 40 (30 / 0.75); being one
    // colour, its pixels are unchanged.
    EXPECT_EQ(model->cyan, testsupport::solidImage(30, 40, testsupport::rgb(1, 2, 3)));
    // The imported crop fills cyan, so the shutter moves on to magenta as after a capture.
    EXPECT_EQ(screen->priselShutterState(), PriselShutterState::magenta);
    backend->advance(1.0);
    EXPECT_EQ(screen->presentedViewController(), nullptr);
}

// Import work held back until the test runs it, job by job in the order given.
struct HeldWork {
    // Jobs in the order they were handed over; a job that has run is replaced by an empty
    // function.
    std::vector<std::function<void()>> jobs;
    std::function<void(std::function<void()>)> runner() {
        // The returned runner queues each job instead of running it; it captures this, so the
        // HeldWork must outlive every use of the runner.
        return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    }
    void run(std::size_t index) {
        // An index past the queued jobs fails here, which catches a test expecting work that was
        // never handed over.
        ASSERT_LT(index, jobs.size());
        // Taking the job out leaves an empty function behind, so running the same index twice
        // fails the ASSERT below instead of running the job again.
        auto job = std::exchange(jobs[index], nullptr);
        ASSERT_TRUE(job) << "job " << index << " ran already";
        job();
    }
};

// A picture with four differently coloured quarters, stored on its side as a camera JPEG held
// upright is, so that any wrong turn, mirror or crop shows.
kit::Image quartered(int width, int height) {
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Quarters by position: the left ones have red 20 and the right 220, the top ones
            // green 40 and the bottom 180, and blue is 250 where right equals bottom, else 5.
            const bool right = x >= width / 2, bottom = y >= height / 2;
            pixels.push_back(
                testsupport::rgb(right ? 220 : 20, bottom ? 180 : 40, right == bottom ? 250 : 5));
        }
    // Tagged with the right orientation, so the picture is drawn turned from how its pixels are
    // stored.
    return testsupport::makeImage(width, height, pixels, 1.0, kit::Orientation::right);
}

class ImportScreen : public CaptureScreen {
  protected:
    // The picker's pick of `picture`, up to the cropper shown.
    std::shared_ptr<kit::ImageCropViewController> openCropper(const kit::Image& picture) {
        // A stand-alone picker is passed as the sender; the screen answers the pick by presenting
        // its cropper.
        kit::ImagePickerController picker;
        screen->imagePickerControllerDidFinishPickingMediaWithInfo(
            picker, {{std::string(kit::ImagePickerController::originalImageKey), picture}});
        // A second lets the cropper's presentation finish before it is read.
        backend->advance(1.0);
        return std::dynamic_pointer_cast<kit::ImageCropViewController>(
            screen->presentedViewController());
    }
};

TEST_F(ImportScreen, DoneShowsASmallCopyFirstAndTheModelGetsTheFullCropFromOffTheMainThread) {
    HeldWork held;
    // Set before launch, so the screen's background import work goes into held instead of running.
    background = held.runner();
    launch();
    camera->preview = {375, 500};
    const kit::Image picture = quartered(1600, 1200);
    auto crop = openCropper(picture);
    ASSERT_NE(crop, nullptr);
    // A turn before Done makes the crop differ from the stored pixels, so a result that skips the
    // turn fails the checks.
    crop->rotateClockwise();
    const auto plan = crop->cropPlan();
    ASSERT_TRUE(plan);
    // The cropper's own rendering of the plan is the reference both halves of the import are
    // compared with.
    const auto expected = plan->render();
    ASSERT_TRUE(expected);

    // Done returns with no pixel made: the pass waits, the shutter with it, as for a capture.
    pressDone(*crop);
    backend->advance(1.0);
    EXPECT_EQ(screen->presentedViewController(), nullptr) << "the cropper goes at once";
    EXPECT_TRUE(model->stores.empty());
    EXPECT_EQ(screen->priselShutterState(), PriselShutterState::cyan);
    EXPECT_FALSE(screen->shutterButton->isEnabled());
    EXPECT_TRUE(screen->isPassWorkPending());
    // Done hands over two separate jobs, one for the small copy and one for the full crop.
    ASSERT_EQ(held.jobs.size(), 2u) << "the small copy and the full crop, apart";

    // The small copy: the pass shows it and the shutter moves on, the model still waits.
    held.run(0);
    backend->settle();
    EXPECT_EQ(screen->priselShutterState(), PriselShutterState::magenta);
    EXPECT_TRUE(screen->shutterButton->isEnabled());
    EXPECT_TRUE(model->stores.empty());
    ASSERT_TRUE(screen->cyanImageView->image());
    const kit::Image shown = *screen->cyanImageView->image();
    const kit::PixelSize full = expected->pixelSize(), small = shown.pixelSize();
    // The small copy is less than a quarter of the full crop's width: it is made for the slot, not
    // the whole picture.
    EXPECT_LT(small.width * 4, full.width) << "a copy for the slot, not the picture";
    // It is at least as many pixels wide as the image view is wide in points.
    EXPECT_GE(small.width, static_cast<int>(screen->cyanImageView->bounds().width()));
    // Its width-to-height ratio is within 0.05 of the full crop's.
    EXPECT_NEAR(double(small.width) / small.height, double(full.width) / full.height, 0.05);
    // The same picture: each quarter's colour where the full crop has it.
    for (const auto& [fx, fy] : {std::pair{0.1, 0.1}, {0.9, 0.1}, {0.1, 0.9}, {0.9, 0.9}})
        EXPECT_EQ(
            shown.pixel(static_cast<int>(small.width * fx), static_cast<int>(small.height * fy)),
            expected->pixel(static_cast<int>(full.width * fx), static_cast<int>(full.height * fy)))
            << fx << "," << fy;

    // The full crop reaches the model as the cropper would have made it.
    held.run(1);
    backend->settle();
    EXPECT_EQ(model->stores, std::vector<std::string>{"cyan"});
    ASSERT_TRUE(model->cyan);
    EXPECT_EQ(model->cyan->pixelSize(), full);
    // The two corners and one inner point must match the cropper's rendering pixel for pixel.
    for (const auto& [x, y] : {std::pair{0, 0}, {full.width - 1, full.height - 1}, {123, 456}})
        EXPECT_EQ(model->cyan->pixel(x, y), expected->pixel(x, y)) << x << "," << y;
    // Both halves are in, so no work for the pass is pending.
    EXPECT_FALSE(screen->isPassWorkPending());
}

// The two halves of an import may come back in either order, and an import undone before its
// full crop comes back leaves nothing behind.
TEST_F(ImportScreen, AFullCropArrivingFirstOrAfterAnUndoLandsOnlyWhereItBelongs) {
    HeldWork held;
    background = held.runner();
    launch();
    auto crop = openCropper(quartered(80, 60));
    ASSERT_NE(crop, nullptr);
    pressDone(*crop);
    // The full crop comes back before the small copy; since no pass shows the import yet, nothing
    // may be stored.
    held.run(1);
    backend->settle();
    EXPECT_TRUE(model->stores.empty()) << "no pass shows it yet";
    // Once the small copy lands, the full crop that came first is stored for cyan.
    held.run(0);
    backend->settle();
    EXPECT_EQ(model->stores, std::vector<std::string>{"cyan"});
    EXPECT_EQ(screen->priselShutterState(), PriselShutterState::magenta);

    crop = openCropper(quartered(80, 60));
    ASSERT_NE(crop, nullptr);
    pressDone(*crop);
    backend->advance(1.0);
    // Jobs 2 and 3 belong to the second import: its small copy moves the screen to yellow, then
    // undo takes it back to magenta.
    held.run(2);
    backend->settle();
    EXPECT_EQ(screen->priselShutterState(), PriselShutterState::yellow);
    tap(screen->undoButton);
    EXPECT_EQ(screen->priselShutterState(), PriselShutterState::magenta);
    // The second import's full crop arrives after its pass was undone and must not be stored.
    held.run(3);
    backend->settle();
    EXPECT_EQ(model->stores, std::vector<std::string>{"cyan"}) << "the undone pass stays empty";
    EXPECT_FALSE(screen->isPassWorkPending());
    // The undone magenta pass is free again: a new frame there is stored as usual.
    shutterWithFrame(green);
    EXPECT_EQ(model->magenta, green);
}

// An undo that comes between an import's Done and its small copy takes back that import and
// nothing else: the pass it was meant for stays current and the passes before it stay filled.
// The yellow pass is left out: from its Done the progress overlay covers the screen and takes
// its keys (the session's tests cover it).
TEST_F(ImportScreen, AnUndoBeforeTheSmallCopyCancelsThatImportOnly) {
    // Round 0 undoes an import meant for cyan, round 1 one meant for magenta after a cyan frame.
    for (int framesFirst = 0; framesFirst < 2; ++framesFirst) {
        SCOPED_TRACE(framesFirst);
        HeldWork held;
        background = held.runner();
        // A new camera and model for each round, so counts from the round before do not show.
        camera = std::make_shared<RecordingCamera>();
        model = std::make_shared<RecordingModel>();
        launch();
        if (framesFirst > 0)
            shutterWithFrame(red);
        const PriselShutterState pass = screen->priselShutterState();
        const auto storesBefore = model->stores;
        auto crop = openCropper(quartered(80, 60));
        ASSERT_NE(crop, nullptr);
        pressDone(*crop);
        backend->advance(1.0);
        // The undo comes after Done but before any held job has run.
        tap(screen->undoButton);
        EXPECT_EQ(screen->priselShutterState(), pass) << "the import is what the undo takes";
        EXPECT_TRUE(screen->shutterButton->isEnabled());
        // The cancelled import's jobs still run; their results must land nowhere.
        for (std::size_t job = 0; job < held.jobs.size(); ++job)
            held.run(job);
        backend->settle();
        EXPECT_EQ(screen->priselShutterState(), pass) << "the cancelled import lands nowhere";
        EXPECT_EQ(model->stores, storesBefore);
        // Undo stays on only when a frame was taken before the import.
        EXPECT_EQ(screen->canDelete(), framesFirst > 0);
        EXPECT_FALSE(screen->isPassWorkPending());
        shutterWithFrame(blue);
        EXPECT_EQ(model->stores.size(), storesBefore.size() + 1) << "the pass is taken again";
        backend->advance(1.0);
        // The fixture is torn down and set up by hand so each round starts fresh; gtest still
        // calls TearDown once after the test.
        TearDown();
        SetUp();
    }
}

// Two imports whose Dones both come before the first one's small copy fill two passes, in the
// order of their Dones.
TEST_F(ImportScreen, ASecondImportDoneBeforeTheFirstsSmallCopyFillsTheNextPass) {
    HeldWork held;
    background = held.runner();
    launch();
    const kit::Image first = testsupport::solidImage(40, 30, testsupport::rgb(250, 0, 0));
    const kit::Image second = testsupport::solidImage(40, 30, testsupport::rgb(0, 0, 250));
    auto crop = openCropper(first);
    ASSERT_NE(crop, nullptr);
    pressDone(*crop);
    backend->advance(1.0);
    crop = openCropper(second);
    ASSERT_NE(crop, nullptr);
    // The second Done comes before any held job has run.
    pressDone(*crop);
    backend->advance(1.0);
    // The first import's small copy and full picture, then whatever the second one has made.
    for (std::size_t job = 0; job < held.jobs.size(); ++job) {
        held.run(job);
        backend->settle();
    }
    // Two passes are filled in the order of their Dones: red for cyan and blue for magenta,
    // leaving the screen in yellow.
    EXPECT_EQ(screen->priselShutterState(), PriselShutterState::yellow);
    EXPECT_EQ(model->stores, (std::vector<std::string>{"cyan", "magenta"}));
    ASSERT_TRUE(model->cyan);
    ASSERT_TRUE(model->magenta);
    EXPECT_EQ(model->cyan->pixel(0, 0), testsupport::rgb(250, 0, 0));
    EXPECT_EQ(model->magenta->pixel(0, 0), testsupport::rgb(0, 0, 250));
    EXPECT_FALSE(screen->isPassWorkPending());
    EXPECT_TRUE(screen->shutterButton->isEnabled());
}

// From the last Done to the editor something on screen says that work is going on: after every
// turn of the main queue, the overlay or the editor shows.
TEST_F(ImportScreen, TheOverlayShowsFromTheThirdImportsDoneUntilTheEditor) {
    launch();
    // No runner is held here, so each import's work really runs in the background.
    for (int pass = 0; pass < 3; ++pass) {
        auto crop = openCropper(quartered(400, 300));
        ASSERT_NE(crop, nullptr);
        pressDone(*crop);
        // Each of the first two imports is left to finish before the next, and no overlay shows
        // for them.
        if (pass < 2) {
            ASSERT_TRUE(kit::DispatchQueue::main().runUntil(
                [&] { return !screen->isPassWorkPending(); }, std::chrono::seconds(30)));
            EXPECT_FALSE(uilib::HUD::shared().isVisible());
        }
    }
    // The overlay is up in the same turn as the third Done, before any background work has run.
    EXPECT_TRUE(uilib::HUD::shared().isVisible()) << "in the same turn as Done";
    int turnsWithout = 0;
    // The predicate runs once per turn of the main queue, counting turns on which neither the
    // overlay nor the editor shows; that count must stay zero.
    ASSERT_TRUE(kit::DispatchQueue::main().runUntil(
        [&] {
            const bool editor = router->editViewController() != nullptr;
            if (!editor && !uilib::HUD::shared().isVisible())
                ++turnsWithout;
            return editor;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(turnsWithout, 0);
    EXPECT_EQ(model->merges, 1);
    EXPECT_EQ(model->stores, (std::vector<std::string>{"cyan", "magenta", "yellow"}));
    backend->advance(1.0);
    EXPECT_FALSE(uilib::HUD::shared().isVisible()) << "gone once the editor is up";
    EXPECT_EQ(screen->presentedViewController(), router->editViewController());
}

TEST_F(CaptureScreen, CancellingThePickerOrTheCropperChangesNothing) {
    launch();
    tap(screen->photoImageView);
    backend->advance(0.5);
    auto picker =
        std::dynamic_pointer_cast<kit::ImagePickerController>(screen->presentedViewController());
    ASSERT_NE(picker, nullptr);
    // Cancelling the picker closes it and changes nothing else.
    screen->imagePickerControllerDidCancel(*picker);
    backend->advance(1.0);
    EXPECT_EQ(screen->presentedViewController(), nullptr);

    tap(screen->photoImageView);
    backend->advance(0.5);
    picker =
        std::dynamic_pointer_cast<kit::ImagePickerController>(screen->presentedViewController());
    ASSERT_NE(picker, nullptr);
    screen->imagePickerControllerDidFinishPickingMediaWithInfo(
        *picker, {{std::string(kit::ImagePickerController::originalImageKey), red}});
    backend->advance(1.0);
    auto crop =
        std::dynamic_pointer_cast<kit::ImageCropViewController>(screen->presentedViewController());
    ASSERT_NE(crop, nullptr);
    // Cancelling the cropper closes it too, with nothing stored and the pass still cyan.
    crop->onDidFinishCancelled(true);
    backend->advance(1.0);
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    EXPECT_TRUE(model->stores.empty());
    EXPECT_EQ(screen->priselShutterState(), PriselShutterState::cyan);
}

TEST_F(CaptureScreen, CameraAreaKeepsThePreviewShapeAsTheWindowResizes) {
    launch();
    auto* window = delegate->window.get();
    // A tall window, a wide one and a very narrow one.
    for (const kit::Size size : {kit::Size{390, 844}, kit::Size{900, 700}, kit::Size{320, 1000}}) {
        window->setFrame({0, 0, size.width, size.height});
        window->layoutTree();
        const kit::Rect area = screen->cameraBaseView->frame();
        const kit::Rect content = screen->contentView->bounds();
        // For 390 by 844 the width limits the area; for 900 by 700 the height does, and the width
        // becomes 0.75 of the height.
        EXPECT_NEAR(area.width() / area.height(), 0.75, 1e-9) << size.width << "x" << size.height;
        EXPECT_LE(area.width(), content.width() + 1e-9);
        EXPECT_LE(area.height(), content.height() + 1e-9);
        // As large as fits: it touches the content area's sides or its top and bottom.
        EXPECT_TRUE(std::abs(area.width() - content.width()) < 1e-9 ||
                    std::abs(area.height() - content.height()) < 1e-9);
        ASSERT_TRUE(camera->previewFrame);
        // The camera's preview frame follows the preview view's bounds after every resize.
        EXPECT_EQ(*camera->previewFrame, screen->previewBaseView->bounds());
    }
}

TEST_F(CaptureScreen, ABurstOfShutterKeysAroundTheMergeOpensExactlyOneEditor) {
    launch();
    for (const kit::Image& frame : {red, green, blue}) {
        backend->pressKey({.key = kit::Key::space});
        camera->deliver(frame);
    }
    ASSERT_EQ(screen->priselShutterState(), PriselShutterState::finish);
    // The overlay is up in the same turn as the third frame.
    EXPECT_TRUE(uilib::HUD::shared().isVisible()) << "the overlay is up in the same turn";
    // The merge ends: the shutter is back in cyan and the editor is on its way in.
    ASSERT_TRUE(kit::DispatchQueue::main().runUntil(
        [&] { return screen->priselShutterState() == PriselShutterState::cyan; },
        std::chrono::seconds(30)));
    // Ten presses within 100 ms, the camera answering each capture at once.
    for (int i = 0; i < 10; ++i) {
        backend->pressKey({.key = kit::Key::space});
        // A frame is delivered only if the key started a capture.
        if (!camera->pendingCaptures.empty())
            camera->deliver(red);
        // Ten steps of 0.01 s make the presses fall within 100 ms.
        backend->advance(0.01);
    }
    backend->advance(1);
    // Only the three captures of the set happened: none of the ten presses fired the shutter, and
    // the merge ran once.
    EXPECT_EQ(camera->count("capture"), 3);
    EXPECT_EQ(model->merges, 1);
    const auto editor = router->editViewController();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(screen->presentedViewController(), editor);
    EXPECT_EQ(editor->presentedViewController(), nullptr) << "no second editor on top";
}

TEST_F(CaptureScreen, ShutterKeysDoNothingWhileAnotherScreenIsOnTop) {
    struct Case {
        const char* what;
        std::function<void()> open;
    };
    // Each case covers the screen with another screen, through its button or directly.
    const Case cases[] = {
        {"settings", [this] { tap(screen->settingsButton); }},
        {"picker", [this] { tap(screen->photoImageView); }},
        {"cropper",
         [this] {
             screen->present(
                 kit::ImageCropViewController::create(kit::CroppingStyle::defaultStyle, red), true);
         }},
        {"editor",
         [this] {
             router->showEditViewController(screen, red,
                                            uilib::EditViewController::SourceType::camera, {});
         }},
    };
    std::filesystem::create_directories(temp.path() / "library");
    launch();
    for (const Case& c : cases) {
        // After opening each screen, the test waits for its presentation before pressing keys.
        c.open();
        backend->advance(1);
        ASSERT_NE(screen->presentedViewController(), nullptr) << c.what;
        const auto feedback = uilib::Feedback::executionCount();
        for (const kit::Key key : {kit::Key::space, kit::Key::enter})
            backend->pressKey({.key = key});
        // Space and Enter must start no capture and play no cue while the screen is covered.
        EXPECT_EQ(camera->count("capture"), 0) << c.what;
        EXPECT_EQ(uilib::Feedback::executionCount(), feedback) << c.what;
        screen->dismiss(false);
        backend->advance(1);
        ASSERT_EQ(screen->presentedViewController(), nullptr) << c.what;
    }
    backend->pressKey({.key = kit::Key::space});
    // Once uncovered the screen hears the key again and starts one capture.
    EXPECT_EQ(camera->count("capture"), 1) << "uncovered, the screen hears the key again";
}

TEST_F(CaptureScreen, AKeyHeldDownFiresTheShutterOnce) {
    launch();
    backend->pressKey({.key = kit::Key::enter});
    camera->deliver(red);
    for (int i = 0; i < 5; ++i) {
        // Repeat events of a held key must not fire the shutter again.
        backend->pressKey({.key = kit::Key::enter, .repeat = true});
        if (!camera->pendingCaptures.empty())
            camera->deliver(green);
    }
    // Only the first press captured, so the screen is in magenta after one frame.
    EXPECT_EQ(camera->count("capture"), 1);
    EXPECT_EQ(screen->priselShutterState(), PriselShutterState::magenta);
}

TEST_F(CaptureScreen, ASavedPictureShowsAsTheThumbnailAtOnceWhenSavedIntoTheLibrary) {
    std::filesystem::create_directories(temp.path() / "library");
    // Pictures saved into a folder inside the library become library pictures.
    uilib::Config::shared().setSaveFolderOverride(temp.path() / "library" / "Prisel");
    launch();
    backend->settle();
    // An empty library shows the plus placeholder.
    EXPECT_EQ(screen->photoImageView->image(), AssetCatalog::Images::plus.image())
        << "an empty library shows the placeholder";
    router->showEditViewController(screen,
                                   testsupport::solidImage(64, 48, testsupport::rgb(250, 0, 0)),
                                   uilib::EditViewController::SourceType::camera, {});
    backend->advance(1);
    auto editor = router->editViewController();
    ASSERT_NE(editor, nullptr);
    // Saving must update the thumbnail without a focus change.
    editor->save();
    ASSERT_TRUE(kit::DispatchQueue::main().runUntil(
        [&] { return screen->photoImageView->image() != AssetCatalog::Images::plus.image(); },
        std::chrono::seconds(30)));
    const std::uint32_t centre = screen->photoImageView->image()->pixel(48, 36);
    // The thumbnail's centre is red, so it shows the saved picture.
    EXPECT_GT((centre >> 16) & 0xff, 200u);
    EXPECT_LT(centre & 0xff, 60u);
}

TEST_F(CaptureScreen, QuittingWithAnUnsavedPictureAsksFirst) {
    struct Case {
        const char* what;
        bool withEditor;
        std::function<void()> quit;
        const char* answer; // the question's button, when it asks
        bool quits;
    };
    const auto closeWindow = [this] { backend->closeWindow(); };
    const auto controlQ = [this] {
        backend->pressKey({.key = kit::Key::character, .character = U'q', .control = true});
    };
    // Without an editor, closing the window or Ctrl+Q quits at once; with one, the question asks
    // first and only Discard quits.
    const Case cases[] = {
        {"window closed, nothing unsaved", false, closeWindow, nullptr, true},
        {"Ctrl+Q, nothing unsaved", false, controlQ, nullptr, true},
        {"window closed, Discard", true, closeWindow, "Discard", true},
        {"window closed, Keep Editing", true, closeWindow, "Keep Editing", false},
        {"Ctrl+Q in the editor, Discard", true, controlQ, "Discard", true},
    };
    for (const Case& c : cases) {
        launch();
        if (c.withEditor) {
            router->showEditViewController(screen, red,
                                           uilib::EditViewController::SourceType::camera, {});
            backend->advance(1);
        }
        c.quit();
        backend->advance(1);
        // Only cases with an answer show the question; nothing may have quit before it is
        // answered.
        if (c.answer) {
            auto editor = router->editViewController();
            ASSERT_NE(editor, nullptr) << c.what;
            EXPECT_FALSE(backend->hasQuit()) << c.what << ": nothing ends before the answer";
            auto* question =
                dynamic_cast<kit::AlertController*>(editor->presentedViewController().get());
            ASSERT_NE(question, nullptr) << c.what;
            EXPECT_EQ(question->title(), "Discard this picture?");
            // Finds the action with the case's title and taps its button.
            for (std::size_t i = 0; i < question->actions().size(); ++i)
                if (question->actions()[i].title == c.answer)
                    backend->tap(*question->buttonForAction(i));
            backend->advance(1);
        }
        EXPECT_EQ(backend->hasQuit(), c.quits) << c.what;
        // The backend is dropped between cases; the next launch builds another.
        backend.reset();
    }
}

TEST_F(CaptureScreen, CtrlQDuringASaveWaitsForTheSaveThenQuits) {
    launch();
    router->showEditViewController(screen, red, uilib::EditViewController::SourceType::camera, {});
    backend->advance(1);
    auto editor = router->editViewController();
    ASSERT_NE(editor, nullptr);
    // Every worker of the global queue is held, so the save stays under way until released.
    const unsigned workers = kit::DispatchQueue::global().threadCount();
    // The latch waits until every worker is inside its blocking job, so the save cannot start
    // before Ctrl+S.
    std::latch started(workers);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    for (unsigned i = 0; i < workers; ++i)
        kit::DispatchQueue::global().async([&started, released] {
            started.count_down();
            released.wait();
        });
    started.wait();

    // Ctrl+S starts the save, which stays under way while the workers are blocked.
    backend->pressKey({.key = kit::Key::character, .character = U's', .control = true});
    EXPECT_TRUE(editor->isSaving());
    backend->pressKey({.key = kit::Key::character, .character = U'q', .control = true});
    backend->advance(0.5);
    // Ctrl+Q during the save is kept as a pending termination rather than dropped.
    EXPECT_TRUE(kit::Application::shared().isTerminating()) << "the request is not dropped";
    EXPECT_FALSE(backend->hasQuit()) << "the save is still under way";

    // Releasing the workers lets the save finish, after which the app quits.
    release.set_value();
    ASSERT_TRUE(kit::DispatchQueue::main().runUntil([&] { return backend->hasQuit(); },
                                                    std::chrono::seconds(30)));
    const auto saved = temp.path() / "saved";
    ASSERT_TRUE(std::filesystem::exists(saved));
    // Exactly one file is saved before the app quits.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(saved),
                            std::filesystem::directory_iterator()),
              1)
        << "the save finished before the app quit";
}

TEST_F(CaptureScreen, AnAccessAlertShowsOncePerCauseNotAtEveryFocusChange) {
    const auto missing = temp.path() / "gone" / "library";
    // A library folder that does not exist gives a cause for the access alert.
    kit::PhotoLibrary::shared().setLibraryFolder(missing);
    int alerts = 0;
    std::string lastMessage;
    // Lets the access checks of a focus change finish, then answers any alert they showed.
    const auto settleAndAnswer = [&] {
        ASSERT_TRUE(kit::DispatchQueue::main().runUntil(
            [] {
                // Waits until the global queue is idle and the main queue has nothing pending, so
                // every access check of the focus change has finished.
                return kit::DispatchQueue::global().isIdle() &&
                       kit::DispatchQueue::main().pendingCount() == 0;
            },
            std::chrono::seconds(30)));
        backend->advance(0.5);
        auto* alert = dynamic_cast<kit::AlertController*>(screen->presentedViewController().get());
        if (!alert)
            return;
        ++alerts;
        lastMessage = alert->message();
        // Tapping the alert's first button closes it before the next step.
        backend->tap(*alert->buttonForAction(0));
        backend->advance(0.5);
    };
    const auto refocus = [&] {
        backend->setFocused(false);
        backend->setFocused(true);
        settleAndAnswer();
    };
    launch();
    settleAndAnswer();
    EXPECT_EQ(alerts, 1);
    // The message names the missing folder and the --library option.
    EXPECT_NE(lastMessage.find(missing.string()), std::string::npos) << lastMessage;
    EXPECT_NE(lastMessage.find("--library"), std::string::npos) << lastMessage;
    refocus();
    refocus();
    // Two more focus changes with the same cause show no new alert.
    EXPECT_EQ(alerts, 1) << "the same cause does not alert again";

    const auto other = temp.path() / "elsewhere" / "pictures";
    kit::PhotoLibrary::shared().setLibraryFolder(other);
    refocus();
    EXPECT_EQ(alerts, 2) << "a new cause alerts";
    EXPECT_NE(lastMessage.find(other.string()), std::string::npos) << lastMessage;

    // Creating the folder restores access, so no alert; removing it again makes the cause new once
    // more, and a third alert follows.
    std::filesystem::create_directories(other);
    refocus();
    EXPECT_EQ(alerts, 2) << "access is back";
    std::filesystem::remove_all(temp.path() / "elsewhere");
    refocus();
    EXPECT_EQ(alerts, 3) << "the cause came back after it was gone";
}

TEST_F(CaptureScreen, ShortcutsRunTheSameActionsAsTheirButtons) {
    std::filesystem::create_directories(temp.path() / "library");
    const auto character = [](char32_t c, bool control = false, bool shift = false) {
        return kit::KeyEvent{
            .key = kit::Key::character, .character = c, .control = control, .shift = shift};
    };
    launch();
    const auto feedback = uilib::Feedback::executionCount();
    // The keys g, f, 1, 3 and 2 toggle the grid, switch on the flash and choose the three lenses.
    backend->pressKey(character(U'g'));
    EXPECT_FALSE(screen->isGridOn());
    backend->pressKey(character(U'f'));
    EXPECT_TRUE(camera->flash);
    backend->pressKey(character(U'1'));
    backend->pressKey(character(U'3'));
    backend->pressKey(character(U'2'));
    EXPECT_EQ(camera->count("ultraWide") + camera->count("telephoto") + camera->count("wide"), 3);
    // Each of the five shortcuts plays its button's cue.
    EXPECT_EQ(uilib::Feedback::executionCount(), feedback + 5) << "each plays its button's cue";

    // Undo, like its button, does nothing before a pass and steps back after one.
    backend->pressKey(character(U'z', true));
    EXPECT_EQ(screen->priselShutterState(), PriselShutterState::cyan);
    shutterWithFrame(red);
    // After one frame, undo goes back to cyan with nothing left to undo.
    backend->pressKey(character(U'z', true));
    EXPECT_EQ(screen->priselShutterState(), PriselShutterState::cyan);
    EXPECT_FALSE(screen->canDelete());

    // Flipping to the front camera fades the lens bar: its keys do nothing then.
    backend->pressKey(character(U'c'));
    backend->advance(0.5);
    EXPECT_TRUE(camera->front);
    // With the front camera the lens bar is faded and its key does nothing, so telephoto keeps its
    // one call.
    backend->pressKey(character(U'3'));
    EXPECT_EQ(camera->count("telephoto"), 1);
    backend->pressKey(character(U'c'));
    backend->advance(0.5);

    struct Opens {
        const char* what;
        kit::KeyEvent key;
        std::function<bool(kit::ViewController&)> isExpected;
    };
    // Each shortcut opens a screen: Ctrl+O the picker, Ctrl+, the settings, F1 and Ctrl+? the
    // shortcut help.
    const Opens opens[] = {
        {"Ctrl+O", character(U'o', true),
         [](kit::ViewController& c) {
             return dynamic_cast<kit::ImagePickerController*>(&c) != nullptr;
         }},
        {"Ctrl+,", character(U',', true),
         [](kit::ViewController& c) {
             return dynamic_cast<kit::NavigationController*>(&c) != nullptr;
         }},
        {"F1",
         {.key = kit::Key::f1},
         [](kit::ViewController& c) {
             auto* alert = dynamic_cast<kit::AlertController*>(&c);
             return alert && alert->title() == "Keyboard shortcuts" &&
                    alert->message().find("Ctrl+Z") != std::string::npos;
         }},
        {"Ctrl+?", character(U'/', true, true),
         [](kit::ViewController& c) { return dynamic_cast<kit::AlertController*>(&c) != nullptr; }},
    };
    for (const Opens& o : opens) {
        backend->pressKey(o.key);
        backend->advance(1);
        const auto shown = screen->presentedViewController();
        ASSERT_NE(shown, nullptr) << o.what;
        EXPECT_TRUE(o.isExpected(*shown)) << o.what;
        screen->dismiss(false);
        backend->advance(1);
    }
    // The one capture came from the frame above: no shortcut fired the shutter.
    EXPECT_EQ(camera->count("capture"), 1) << "no shortcut fired the shutter";
}

TEST_F(CaptureScreen, TheShortcutHelpListsTheEditorsKeysOnTheScreenAndInTheEditor) {
    launch();
    const auto helpOver = [](const kit::ViewController& presenter) {
        auto* alert =
            dynamic_cast<kit::AlertController*>(presenter.presentedViewController().get());
        return alert && alert->title() == "Keyboard shortcuts" ? alert->message() : std::string();
    };
    // The help must hold the editor's shortcut text and the Ctrl+Z and Ctrl+S lines.
    const auto listsEveryKey = [](const std::string& help) {
        return help.find(uilib::EditViewController::shortcutsText()) != std::string::npos &&
               help.find("Ctrl+Z: ") != std::string::npos &&
               help.find("Ctrl+S: ") != std::string::npos;
    };
    backend->pressKey({.key = kit::Key::f1});
    backend->advance(1);
    EXPECT_TRUE(listsEveryKey(helpOver(*screen))) << helpOver(*screen);
    screen->dismiss(false);
    backend->advance(1);

    router->showEditViewController(screen, red, uilib::EditViewController::SourceType::camera, {});
    backend->advance(1);
    auto editor = router->editViewController();
    ASSERT_NE(editor, nullptr);
    // The editor's help opens with F1 and with Ctrl plus the character '?'.
    for (const kit::KeyEvent key :
         {kit::KeyEvent{.key = kit::Key::f1},
          kit::KeyEvent{.key = kit::Key::character, .character = U'?', .control = true}}) {
        backend->pressKey(key);
        backend->advance(1);
        EXPECT_TRUE(listsEveryKey(helpOver(*editor))) << helpOver(*editor);
        editor->dismiss(false);
        backend->advance(1);
    }
    // Dismissing the help leaves the editor presented.
    EXPECT_EQ(router->editViewController(), editor) << "the help went, the editor stays";
}

TEST_F(CaptureScreen, ALensOrCameraChangeMidSetIsToldOnceAndTheSetGoesOn) {
    const std::string told = "The passes taken so far were made with another lens";
    // Counts how often the notice sentence appears in the HUD's notice text.
    const auto timesTold = [&told] {
        const std::string notice = uilib::HUD::shared().noticeText();
        int times = 0;
        for (auto at = notice.find(told); at != std::string::npos; at = notice.find(told, at + 1))
            ++times;
        return times;
    };
    struct Case {
        const char* what;
        std::function<kit::Button*(prisel::CameraViewController&)> button;
        const char* call;
    };
    const Case cases[] = {
        {"telephoto", [](auto& s) { return s.telephotoButton; }, "telephoto"},
        {"ultra-wide", [](auto& s) { return s.ultraWideCameraButton(); }, "ultraWide"},
        {"flip", [](auto& s) { return s.flipButton; }, "flipCamera"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new camera with both extra lenses, so all three buttons can be tapped.
        camera = std::make_shared<testsupport::RecordingCamera>();
        camera->telephoto = camera->ultraWide = true;
        launch();
        // Lets any notice from launch run out, so the text starts empty of the sentence.
        backend->advance(uilib::HUD::noticeDuration);
        // The wide lens is in use already: choosing it is no change.
        shutterWithFrame(red);
        tap(screen->wideCameraButton());
        backend->advance(0.5);
        EXPECT_EQ(timesTold(), 0);

        tap(c.button(*screen));
        backend->advance(0.5);
        // The button does its work before the notice is given.
        EXPECT_EQ(camera->count(c.call), 1) << "the button did its work";
        EXPECT_EQ(timesTold(), 1);
        // Back and again within the same set: told already.
        tap(c.button(*screen) == screen->flipButton ? screen->flipButton
                                                    : screen->wideCameraButton());
        backend->advance(0.5);
        EXPECT_EQ(timesTold(), 1);
        // The notice does not reset the set; the pass stays magenta, and the next frame moves it
        // to yellow.
        EXPECT_EQ(screen->priselShutterState(), PriselShutterState::magenta) << "the set goes on";
        shutterWithFrame(green);
        EXPECT_EQ(screen->priselShutterState(), PriselShutterState::yellow);
        backend->advance(uilib::HUD::noticeDuration);
        backend.reset();
    }
}

TEST_F(CaptureScreen, ASignalQuitsWithoutWaitingOnTheQuestion) {
    for (const bool questionShowing : {false, true}) {
        launch();
        router->showEditViewController(screen, red, uilib::EditViewController::SourceType::camera,
                                       {});
        backend->advance(1);
        if (questionShowing) {
            backend->closeWindow();
            backend->advance(1);
            ASSERT_TRUE(router->editViewController()->isAskingToDiscard());
            ASSERT_FALSE(backend->hasQuit());
        }
        // A signal quits at once, with or without the discard question up.
        kit::Application::shared().requestTermination(kit::TerminationCause::signal);
        backend->settle();
        EXPECT_TRUE(backend->hasQuit()) << questionShowing;
        backend.reset();
    }
}

// The header's and footer's icons turn with the phone over a short animation, keeping their
// size and place; the layout stays portrait. The sensor is claimed only while the screen shows,
// and until it reads anything nothing turns.
TEST_F(CaptureScreen, IconsTurnWithThePhoneWhileTheLayoutStaysPortrait) {
    kit::Device& device = kit::Device::current();
    device.reset();
    std::vector<bool> claims;
    // Records each claim and release of the orientation sensor, in order.
    device.setSensorClaimHandler([&](bool claimed) { claims.push_back(claimed); });
    // Its destructor resets the device even when an assertion ends the test early.
    struct Reset {
        ~Reset() { kit::Device::current().reset(); }
    } reset;
    launch();
    EXPECT_EQ(claims, std::vector<bool>{true});
    const auto icons = screen->turningIcons();
    // Nine icons turn with the phone.
    ASSERT_EQ(icons.size(), 9u);
    std::vector<kit::Point> centres;
    for (const kit::View* icon : icons) {
        EXPECT_TRUE(icon->transform().isIdentity());
        centres.push_back(icon->center());
    }
    const kit::Rect header = screen->headerView->frame(), footer = screen->footerView->frame();

    constexpr double pi = 3.14159265358979323846;
    const struct {
        kit::DeviceOrientation held;
        double angle;
    } turns[] = {
        {kit::DeviceOrientation::leftUp, -pi / 2},
        {kit::DeviceOrientation::bottomUp, pi},
        {kit::DeviceOrientation::rightUp, pi / 2},
        {kit::DeviceOrientation::normal, 0},
    };
    double previous = 0;
    for (const auto& turn : turns) {
        SCOPED_TRACE(std::string(kit::nameOf(turn.held)));
        device.sensorDidReport(turn.held);
        const auto target = kit::AffineTransform::rotation(turn.angle);
        // Half the turn's duration: each icon's model transform is already at its target.
        backend->advance(prisel::CameraViewController::iconTurnDuration / 2);
        for (std::size_t i = 0; i < icons.size(); ++i) {
            EXPECT_EQ(icons[i]->transform(), target);
            // Part of the way round, at full size.
            const kit::AffineTransform shown = icons[i]->presentation().transform;
            // atan2(b, a) gives the shown angle; remainder wraps the difference into -pi to pi, so
            // a value over 0.1 from both the previous and the target angle means mid-turn.
            const double angle = std::atan2(shown.b, shown.a);
            EXPECT_GT(std::abs(std::remainder(angle - previous, 2 * pi)), 0.1);
            EXPECT_GT(std::abs(std::remainder(angle - turn.angle, 2 * pi)), 0.1);
            // A length of 1 for (a, b) means the icon turns without being scaled.
            EXPECT_NEAR(std::hypot(shown.a, shown.b), 1, 1e-9);
        }
        // A full duration more ends the turn; each icon keeps its centre.
        backend->advance(prisel::CameraViewController::iconTurnDuration);
        for (std::size_t i = 0; i < icons.size(); ++i) {
            const kit::AffineTransform shown = icons[i]->presentation().transform;
            EXPECT_NEAR(shown.a, target.a, 1e-9);
            EXPECT_NEAR(shown.b, target.b, 1e-9);
            EXPECT_EQ(icons[i]->center(), centres[i]);
        }
        // The header and footer keep their frames: the layout stays portrait.
        EXPECT_EQ(screen->headerView->frame(), header);
        EXPECT_EQ(screen->footerView->frame(), footer);
        previous = turn.angle;
    }

    // Hidden, the screen lets the sensor go; back, it claims it again and shows the icons as
    // the phone is held now, at once.
    screen->present(std::make_shared<kit::ViewController>(), false);
    backend->settle();
    EXPECT_EQ(claims, (std::vector<bool>{true, false}));
    // The orientation is overridden while the screen is hidden.
    device.setOrientationOverride(kit::DeviceOrientation::leftUp);
    screen->dismiss(false);
    backend->settle();
    // With the orientation overridden, coming back claims no sensor.
    EXPECT_EQ(claims, (std::vector<bool>{true, false})) << "overridden: no sensor to claim";
    // The icons show the overridden orientation at once, without an animation.
    EXPECT_EQ(icons[0]->presentation().transform, kit::AffineTransform::rotation(-pi / 2));
    device.setOrientationOverride(std::nullopt);
    // Clearing the override makes the screen claim the sensor again.
    EXPECT_EQ(claims, (std::vector<bool>{true, false, true}));
}
