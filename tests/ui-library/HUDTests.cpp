/*
 * Tests the shared HUD and its ProgressOverlay on a test stage. It checks that show, showError and
 * dismiss take effect on the main queue from any thread and that the overlay covers the window and
 * blocks every tap while shown. It also checks that an error times out after errorDuration and
 * that racing calls end in the state of the last call. Pixel probes of rendered snapshots check
 * the dimming, the dark panel and long wrapped error text; label geometry checks notice boxes in a
 * narrow window.
 */
#include "kit/components/ProgressOverlay.h"
#include "kit/ui/Button.h"
#include "kit/ui/Label.h"
#include "kit/ui/TextMeasure.h"
#include "tests/support/RenderProbe.h"
#include "tests/ui-library/UiLibraryTestSupport.h"
#include "ui-library/HUD.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace uilib;

namespace {

// A root screen with one button filling it, counting its taps.
struct ButtonStage {
    // The button fills a 390 x 844 window, so every point tapped lands on it unless the overlay
    // takes the tap.
    std::shared_ptr<kit::Button> button = kit::Button::create({0, 0, 390, 844});
    int taps = 0;
    uitest::Stage stage;
    ButtonStage() {
        stage.root->view()->addSubview(button);
        // The lambda captures this, so the stage must not be copied or moved while taps can still
        // arrive.
        button->addAction(kit::ControlEvent::touchUpInside, [this](kit::Control&) { ++taps; });
        stage.backend.settle();
    }
};

} // namespace

TEST(HUD, ShowsAndDismissesOnTheMainQueueWhenAskedFromAnotherThread) {
    ButtonStage s;
    HUD::shared().setup();
    // The call is made from a joined thread, so the HUD only appears once the stage runs the main
    // queue; waitFor drives it.
    std::thread([] { HUD::show(); }).join();
    ASSERT_TRUE(s.stage.waitFor([] { return HUD::shared().isVisible(); }));
    EXPECT_FALSE(HUD::shared().isShowingError());
    EXPECT_EQ(HUD::shared().statusText(), "");
    ASSERT_NE(HUD::shared().overlay(), nullptr);
    EXPECT_EQ(HUD::shared().overlay()->superview(), s.stage.window.get());
    EXPECT_EQ(HUD::shared().overlay()->frame(), s.stage.window->bounds());

    std::thread([] { HUD::dismiss(); }).join();
    ASSERT_TRUE(s.stage.waitFor([] { return !HUD::shared().isVisible(); }));
    // Dismissing removes the overlay from the window rather than just hiding it.
    EXPECT_EQ(HUD::shared().overlay()->superview(), nullptr);
}

TEST(HUD, SetupTwiceKeepsTheFirstOverlay) {
    uitest::Stage stage;
    HUD::shared().setup();
    kit::ProgressOverlay* first = HUD::shared().overlay();
    HUD::shared().setup();
    // A second setup keeps the same overlay, so earlier pointers to it stay valid.
    EXPECT_EQ(HUD::shared().overlay(), first);
}

TEST(HUD, BlocksEveryTapWhileShown) {
    ButtonStage s;
    // Before the HUD shows, a tap reaches the button, which proves the later counts mean blocking.
    s.stage.backend.tap({195, 422});
    ASSERT_EQ(s.taps, 1);

    HUD::show();
    s.stage.backend.settle();
    ASSERT_TRUE(HUD::shared().isVisible());
    // Both corners and the middle are tried, so the overlay must cover the whole window.
    for (const kit::Point point : {kit::Point{195, 422}, kit::Point{1, 1}, kit::Point{389, 843}})
        s.stage.backend.tap(point);
    EXPECT_EQ(s.taps, 1) << "no tap went through the overlay";

    HUD::showError("Could not save");
    s.stage.backend.settle();
    s.stage.backend.tap({195, 422});
    EXPECT_EQ(s.taps, 1) << "the error blocks taps too";

    HUD::dismiss();
    s.stage.backend.settle();
    s.stage.backend.tap({195, 422});
    EXPECT_EQ(s.taps, 2);
}

TEST(HUD, AnErrorShowsItsTextAndGoesAwayAfterItsTime) {
    uitest::Stage stage;
    HUD::showError("No space left on device");
    stage.backend.settle();
    EXPECT_TRUE(HUD::shared().isShowingError());
    EXPECT_EQ(HUD::shared().statusText(), "No space left on device");
    // 0.1 s before errorDuration the error still shows, and 0.1 s after it the error is gone.
    stage.backend.advance(HUD::errorDuration - 0.1);
    EXPECT_TRUE(HUD::shared().isVisible());
    stage.backend.advance(0.2);
    EXPECT_FALSE(HUD::shared().isVisible());
}

TEST(HUD, ShowingProgressAgainCancelsAPendingErrorTimeout) {
    uitest::Stage stage;
    HUD::showError("first");
    // show right after showError replaces the error and drops its pending timeout.
    HUD::show();
    stage.backend.settle();
    EXPECT_FALSE(HUD::shared().isShowingError());
    stage.backend.advance(HUD::errorDuration + 0.5);
    EXPECT_TRUE(HUD::shared().isVisible()) << "progress stays until dismissed";
}

TEST(HUD, CallsFromManyThreadsAtOnceEndInTheLastCallsState) {
    uitest::Stage stage;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&go, t] {
            // Each thread spins until go is set, so all four start their calls at nearly the same
            // moment.
            while (!go.load()) {
            }
            for (int i = 0; i < 50; ++i) {
                // (i + t) % 3 spreads the three calls so each thread mixes them in a different
                // order.
                if ((i + t) % 3 == 0)
                    HUD::showError("error " + std::to_string(t));
                else if ((i + t) % 3 == 1)
                    HUD::show();
                else
                    HUD::dismiss();
            }
        });
    }
    go = true;
    for (auto& thread : threads)
        thread.join();
    // A final show made after every thread has joined is the last call, so the HUD must end in
    // progress mode with no error.
    HUD::show();
    stage.backend.settle();
    EXPECT_TRUE(HUD::shared().isVisible());
    EXPECT_FALSE(HUD::shared().isShowingError());
}

TEST(ProgressOverlay, SpinsWhileShowingProgressAndDrawsOverTheWindow) {
    uitest::Stage stage;
    auto overlay = kit::ProgressOverlay::create();
    overlay->show(*stage.window, kit::ProgressOverlay::Mode::progress);
    const double phase = overlay->spinnerPhase();
    stage.backend.advance(0.25);
    // The spinner phase moves as time passes while progress shows.
    EXPECT_NE(overlay->spinnerPhase(), phase);
    EXPECT_EQ(stage.window->subviews().back(), overlay) << "on top of everything";

    overlay->show(*stage.window, kit::ProgressOverlay::Mode::error, "text");
    const double stopped = overlay->spinnerPhase();
    stage.backend.advance(0.25);
    // In error mode the phase stays still.
    EXPECT_EQ(overlay->spinnerPhase(), stopped) << "an error does not spin";
    EXPECT_EQ(overlay->status(), "text");
    overlay->dismiss();
    EXPECT_FALSE(overlay->isShowing());
}

TEST(HUD, AnErrorShowsItsWholeTextWrappedHoweverLongThePathInIt) {
    uitest::Stage stage;
    stage.root->view()->setBackgroundColor(kit::Color::black());
    std::string path = "/home/someone";
    // Twenty folder names of about 28 characters each make a path of some five hundred characters.
    for (int i = 0; i < 20; ++i)
        path += "/a-rather-long-folder-name-" + std::to_string(i);
    HUD::showError("Could not save: Read-only file system (" + path + ")");
    stage.backend.settle();
    (void)stage.backend.snapshot();
    // The panel's default height ends 60 points below the window's middle (844 / 2); the text
    // of some five hundred characters needs many lines more, which must show below that.
    int lowestText = 0;
    // The scan covers the lower half of the window in a band of columns, looking for near-white
    // text on the dark panel. lowestText ends as the lowest row where it was seen.
    for (int y = 422; y < 844; ++y)
        for (int x = 60; x < 330; ++x) {
            const auto probe = testsupport::probeAt(stage.backend.renderer(), x, y);
            if (probe.red > 200 && probe.green > 200 && probe.blue > 200)
                lowestText = y;
        }
    // 422 + 60 is where the panel ends by default, and the extra 40 requires text to reach at
    // least two lines past it.
    EXPECT_GT(lowestText, 422 + 60 + 40) << "the text is cut off";
    EXPECT_LT(lowestText, 844 - 16) << "the text stays inside the window";
    HUD::dismiss();
    stage.backend.settle();
}

TEST(HUD, DrawsOverTheWholeWindowAndLeavesNothingBehind) {
    uitest::Stage stage;
    stage.root->view()->setBackgroundColor(kit::Color::white());
    (void)stage.backend.snapshot();
    const auto corner = [&] { return testsupport::probeAt(stage.backend.renderer(), 2, 2); };
    const auto middle = [&] { return testsupport::probeAt(stage.backend.renderer(), 195, 422); };
    // The pure white corner before the HUD is the baseline for the dimming checks.
    ASSERT_EQ(corner(), (testsupport::Probe{255, 255, 255, 255}));

    HUD::showError("Could not save");
    stage.backend.settle();
    (void)stage.backend.snapshot();
    // The corner must be dimmed, yet lighter than 150, so the window still shows through.
    EXPECT_LT(corner().red, 230) << "the window is dimmed";
    EXPECT_GT(corner().red, 150) << "but still seen";
    EXPECT_LT(middle().red, 120) << "the panel is dark";

    HUD::dismiss();
    stage.backend.settle();
    (void)stage.backend.snapshot();
    // After dismiss the corner is fully white again, so no overlay layer remains.
    EXPECT_EQ(corner(), (testsupport::Probe{255, 255, 255, 255}));
}

TEST(HUD, ANoticeBoxHoldsItsWrappedLinesInANarrowWindow) {
    uitest::Stage stage;
    // A 240-point window forces the notice text to wrap over many lines.
    stage.window->setFrame({0, 0, 240, 400});
    stage.backend.settle();
    const std::string first = "The magenta frame is used as it is: the frames differ by more than "
                              "the camera's turn or tilt can explain.";
    const std::string second = "The yellow frame is used as it is: too little detail to line up.";
    HUD::showNotice(first);
    // A second notice is added below the first one, joined with a newline, and does not replace
    // it.
    HUD::showNotice(second);
    stage.backend.settle();
    ASSERT_EQ(HUD::shared().noticeText(), first + "\n" + second);
    kit::View* box = HUD::shared().noticeView();
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->subviews().size(), 1u);
    const auto* label = dynamic_cast<const kit::Label*>(box->subviews().front().get());
    ASSERT_NE(label, nullptr);
    // The label's height is checked against text measured at its own width, so a clipped last line
    // would fail.
    const kit::Size needed = kit::measureText(label->text(), label->font(), label->frame().width());
    EXPECT_GE(label->frame().height(), needed.height) << "every wrapped row fits";
    // The box must stay within the window: not above its top, not past its right edge, and tall
    // enough to hold the label.
    EXPECT_GE(box->frame().minY(), 0);
    EXPECT_LE(box->frame().maxX(), 240);
    EXPECT_GE(box->frame().height(), label->frame().maxY());
}
