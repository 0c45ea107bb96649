// The capture screen's opt-in tools: the timed shutter (start delay and interval), the ghost
// overlay and the alignment of the passes before the merge.
#include "Camera/CameraViewController.h"
#include "Camera/CountdownView.h"
#include "app/AppDelegate.h"
#include "camera-library/CameraImpl.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/photos/PhotoLibrary.h"
#include "kit/platform/OffscreenBackend.h"
#include "kit/platform/VolumeButtonObserver.h"
#include "kit/ui/Button.h"
#include "kit/ui/ButtonAppearance.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/KeyEvent.h"
#include "kit/ui/ViewAppearance.h"
#include "tests/Camera/CaptureScreenFixture.h"
#include "tests/Camera/ScreenDoubles.h"
#include "tests/support/Pixels.h"
#include "tests/support/TempDir.h"
#include "ui-library/Config.h"
#include "ui-library/HUD.h"
#include "ui-library/Router.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace prisel;
using testsupport::RecordingCamera;
using testsupport::RecordingModel;

namespace {

// Sets the capture tools for one test and puts every one back to its default afterwards, as
// the settings persist for the whole test program.
struct CaptureTools {
    // Every test builds this before launch(), so the screen starts with these four values.
    CaptureTools(int delay, double interval, bool ghost = false, bool align = false) {
        auto& config = uilib::Config::shared();
        config.setStartDelay(delay);
        config.setCaptureInterval(interval);
        config.setGhostOverlay(ghost);
        config.setAlignPasses(align);
    }
    // In the looped tests this runs at the end of each iteration, after the body's own TearDown()
    // and SetUp() calls.
    ~CaptureTools() {
        auto& config = uilib::Config::shared();
        config.setStartDelay(0);
        config.setCaptureInterval(0);
        config.setGhostOverlay(false);
        config.setAlignPasses(false);
    }
    // Copying is barred, so each construction is matched by exactly one reset.
    CaptureTools(const CaptureTools&) = delete;
    CaptureTools& operator=(const CaptureTools&) = delete;
};

class CaptureToolsScreen : public testsupport::CaptureScreen {
  protected:
    // Every merge in this file passes false to the fixture's merge step.
    void finishMerge() { CaptureScreen::finishMerge(false); }
    // A missing view and a hidden one both read "(hidden)", so the tests can't tell them apart.
    [[nodiscard]] std::string countdown() const {
        const CountdownView* view = screen->countdownView();
        return view && !view->isHidden() ? view->text() : "(hidden)";
    }
};

} // namespace

TEST_F(CaptureToolsScreen, OnePressRunsTheWholeSequenceAfterTheDelayWithACountdown) {
    CaptureTools tools(3, 1);
    launch();
    EXPECT_EQ(countdown(), "(hidden)");
    tap(screen->shutterButton);
    EXPECT_EQ(camera->count("capture"), 0) << "the delay comes first";
    EXPECT_EQ(countdown(), "3");
    EXPECT_DOUBLE_EQ(screen->undoButton->alpha(), 1.0) << "undo cancels, even before a pass";
    // After 1.2 s of the 3 s delay, 1.8 s is left: the text reads "2" and fractionLeft is 1.8 / 3
    // = 0.6.
    backend->advance(1.2);
    EXPECT_EQ(countdown(), "2");
    EXPECT_NEAR(screen->countdownView()->fractionLeft(), 0.6, 0.02);
    // 1.2 + 1.85 = 3.05 s, just past the 3 s delay, so exactly one capture has been requested.
    backend->advance(1.85);
    ASSERT_EQ(camera->count("capture"), 1);
    camera->deliver(red);
    backend->settle();
    EXPECT_EQ(screen->priselShutterState(), PriselShutterState::magenta);
    // The delay is not repeated between passes; only the 1 s interval is counted down.
    EXPECT_EQ(countdown(), "1") << "the interval's wait";
    backend->advance(1.0);
    ASSERT_EQ(camera->count("capture"), 2);
    camera->deliver(green);
    backend->advance(1.0);
    ASSERT_EQ(camera->count("capture"), 3);
    // Three passes fill cyan, magenta and yellow, so nothing is left to count down to.
    EXPECT_EQ(countdown(), "(hidden)") << "no pass is left to wait for";
    camera->deliver(blue);
    finishMerge();
    // Delivered frames are stored in order red, green, blue under cyan, magenta, yellow.
    EXPECT_EQ(model->stores, (std::vector<std::string>{"cyan", "magenta", "yellow"}));
    EXPECT_EQ(model->merges, 1);
    EXPECT_NE(router->editViewController(), nullptr);
    // Five more seconds without a capture show the timer stopped at the merge.
    backend->advance(5);
    EXPECT_EQ(camera->count("capture"), 3) << "the run ended with the merge";
}

TEST_F(CaptureToolsScreen, ADelayWithoutIntervalTakesOnePassPerPress) {
    CaptureTools tools(3, 0);
    launch();
    tap(screen->shutterButton);
    EXPECT_EQ(camera->count("capture"), 0);
    backend->advance(3.05);
    ASSERT_EQ(camera->count("capture"), 1);
    camera->deliver(red);
    // With no interval the run stops after one pass, leaving magenta for the next press.
    backend->advance(5);
    EXPECT_EQ(camera->count("capture"), 1);
    EXPECT_EQ(screen->priselShutterState(), PriselShutterState::magenta);
    EXPECT_EQ(countdown(), "(hidden)");
}

TEST_F(CaptureToolsScreen, ARunCancelledMidwayKeepsThePassesTaken) {
    struct Case {
        const char* name;
        std::function<void()> cancel;
    };
    // Five ways of cancelling are each run against the same paused state.
    const Case cases[] = {
        {"undo", [this] { tap(screen->undoButton); }},
        {"a tap on the shutter", [this] { tap(screen->shutterButton); }},
        {"Escape", [this] { backend->pressKey({.key = kit::Key::escape}); }},
        {"the volume key",
         [this] {
             // settle() lets the press reach the screen before the checks.
             kit::VolumeButtonObserver::deliverPress(false);
             backend->settle();
         }},
        {"leaving the screen", [this] { tap(screen->settingsButton); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureTools tools(0, 1);
        // Fresh recording doubles for each case, so capture counts and stores begin empty.
        camera = std::make_shared<RecordingCamera>();
        model = std::make_shared<RecordingModel>();
        launch();
        tap(screen->shutterButton);
        backend->advance(0.05);
        ASSERT_EQ(camera->count("capture"), 1);
        camera->deliver(red);
        // Halfway through the 1 s interval, so the cancel lands while the timer is waiting.
        backend->advance(0.5);
        ASSERT_EQ(countdown(), "1");
        c.cancel();
        EXPECT_FALSE(screen->shutterTimer().isRunning());
        EXPECT_EQ(countdown(), "(hidden)");
        backend->advance(4);
        EXPECT_EQ(camera->count("capture"), 1) << "no pass after the cancel";
        EXPECT_EQ(screen->priselShutterState(), PriselShutterState::magenta);
        EXPECT_EQ(model->stores, std::vector<std::string>{"cyan"});
        EXPECT_DOUBLE_EQ(screen->undoButton->alpha(), 1.0) << "the pass taken can be undone";
        // Rebuilds the fixture so the next case starts from a fresh launch.
        TearDown();
        SetUp();
    }
}

TEST_F(CaptureToolsScreen, UndoDuringTheFirstDelayCancelsWithoutAPass) {
    CaptureTools tools(10, 0.5);
    launch();
    tap(screen->shutterButton);
    backend->advance(2);
    tap(screen->undoButton);
    // Twelve more seconds run well past the 10 s delay, so a timer left running would have
    // captured.
    backend->advance(12);
    EXPECT_EQ(camera->count("capture"), 0);
    EXPECT_EQ(screen->priselShutterState(), PriselShutterState::cyan);
    // With no pass taken, undo is dimmed to 0.3 and takes no touches.
    EXPECT_DOUBLE_EQ(screen->undoButton->alpha(), 0.3) << "nothing left to undo";
    EXPECT_FALSE(screen->undoButton->isUserInteractionEnabled());
}

TEST_F(CaptureToolsScreen, AFailedCaptureEndsTheRun) {
    CaptureTools tools(0, 0.5);
    launch();
    tap(screen->shutterButton);
    backend->advance(0.05);
    camera->deliver(red);
    backend->advance(0.5);
    ASSERT_EQ(camera->count("capture"), 2);
    // An empty delivery is a failed capture.
    camera->deliver(std::nullopt);
    backend->advance(3);
    // Three seconds is six 0.5 s intervals with no new request, so the failure stopped the timer.
    EXPECT_EQ(camera->count("capture"), 2);
    EXPECT_EQ(screen->priselShutterState(), PriselShutterState::magenta);
    EXPECT_EQ(countdown(), "(hidden)");
}

TEST_F(CaptureToolsScreen, GhostShowsTheLastFrameWhileMagentaOrYellowIsNext) {
    CaptureTools tools(0, 0, true);
    launch();
    const kit::ImageView* ghost = screen->ghostView();
    ASSERT_NE(ghost, nullptr);
    // A hidden view and one with no image both yield nullopt.
    const auto shows = [&]() -> std::optional<kit::Image> {
        if (ghost->isHidden() || !ghost->image())
            return std::nullopt;
        return ghost->image();
    };
    EXPECT_FALSE(shows()) << "nothing to line up with before cyan";
    // The front camera's frames are mirrored, and the ghost takes the same horizontal flip as the
    // preview.
    camera->front = true;
    shutterWithFrame(red);
    EXPECT_EQ(shows(), red);
    // The ghost is drawn at 0.35 alpha so the live preview shows through it.
    EXPECT_DOUBLE_EQ(ghost->alpha(), 0.35);
    EXPECT_EQ(ghost->transform(), kit::AffineTransform::scale(-1, 1)) << "mirrored as the preview";
    EXPECT_EQ(ghost->superview(), screen->previewBaseView);
    camera->front = false;
    shutterWithFrame(green);
    EXPECT_EQ(shows(), green);
    EXPECT_EQ(ghost->transform(), kit::AffineTransform::identity());
    tap(screen->undoButton);
    EXPECT_EQ(shows(), red) << "undo brings the frame before back";
    // A picture imported from the library enters where a camera frame does.
    screen->handleImage(blue);
    EXPECT_EQ(shows(), blue);
    tap(screen->undoButton);
    // Two undos remove blue and red, so cyan is next again.
    tap(screen->undoButton);
    EXPECT_FALSE(shows()) << "cyan is next again";
    shutterWithFrame(red);
    shutterWithFrame(green);
    shutterWithFrame(blue);
    finishMerge();
    EXPECT_FALSE(shows()) << "a new photograph starts clean";
    // The stored frames equal the delivered ones, so the overlay is not composited into them.
    EXPECT_EQ(model->cyan, red);
    EXPECT_EQ(model->magenta, green) << "the ghost never enters a stored frame";
}

TEST_F(CaptureToolsScreen, GhostStaysAwayWhileTheSettingIsOff) {
    CaptureTools tools(0, 0, false);
    launch();
    shutterWithFrame(red);
    EXPECT_TRUE(screen->ghostView()->isHidden());
    // Changed mid-test on the shared config; the destructor of tools still turns it back off.
    uilib::Config::shared().setGhostOverlay(true);
    // The settings screen covers this one; coming back shows the change.
    screen->viewWillAppear(false);
    EXPECT_FALSE(screen->ghostView()->isHidden());
}

TEST_F(CaptureToolsScreen, AlignPassesSettingReachesTheMergeAndItsNoticeShows) {
    for (const bool align : {false, true}) {
        SCOPED_TRACE(align ? "on" : "off");
        CaptureTools tools(0, 0, false, align);
        camera = std::make_shared<RecordingCamera>();
        model = std::make_shared<RecordingModel>();
        launch();
        // Plain frames have nothing to line up, so with the setting on both are used as they
        // are, and the app says so without holding anything up.
        shutterWithFrame(red);
        shutterWithFrame(green);
        shutterWithFrame(blue);
        finishMerge();
        // The recording model saw the align flag exactly as set.
        EXPECT_EQ(model->aligns, align);
        EXPECT_NE(router->editViewController(), nullptr) << "the merge went on";
        const std::string notice = uilib::HUD::shared().noticeText();
        if (align) {
            // back() on an empty list is undefined, so emptiness is ruled out first.
            ASSERT_FALSE(backend->window()->subviews().empty());
            // The window's last sub-view is the one drawn on top.
            EXPECT_EQ(backend->window()->subviews().back().get(), uilib::HUD::shared().noticeView())
                << "the notice lies above the editor";
        }
        if (align)
            EXPECT_EQ(notice, "The magenta frame is used as it is: too little detail to line up.\n"
                              "The yellow frame is used as it is: too little detail to line up.");
        else
            EXPECT_EQ(notice, "");
        // Waiting exactly noticeDuration is enough for the notice to clear itself.
        backend->advance(uilib::HUD::noticeDuration);
        EXPECT_EQ(uilib::HUD::shared().noticeText(), "") << "the notice goes by itself";
        TearDown();
        SetUp();
    }
}
