#pragma once

#include "Camera/CameraViewController.h"
#include "app/AppDelegate.h"
#include "app/AssetCatalog.h"
#include "camera-library/CameraImpl.h"
#include "kit/components/ImageCropViewController.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/photos/PhotoLibrary.h"
#include "kit/platform/OffscreenBackend.h"
#include "kit/ui/Button.h"
#include "kit/ui/ButtonAppearance.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/ViewAppearance.h"
#include "kit/ui/Window.h"
#include "tests/Camera/ScreenDoubles.h"
#include "tests/support/Pixels.h"
#include "tests/support/TempDir.h"
#include "ui-library/Config.h"
#include "ui-library/HUD.h"
#include "ui-library/Palette.h"
#include "ui-library/Router.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace testsupport {

// The capture screen as the app launches it, in an off-screen window, with a recording camera
// and model behind it.
class CaptureScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        camlib::CameraImpl::setSourceChoice(camlib::SourceChoice::scene());
        kit::PhotoLibrary::shared().setLibraryFolder(temp.path() / "library");
        kit::PhotoLibrary::shared().setIndexPath(temp.path() / "cache" / "index.sqlite");
        uilib::Config::shared().setSaveFolderOverride(temp.path() / "saved");
    }
    void TearDown() override {
        backend.reset();
        kit::PhotoLibrary::shared().setLibraryFolder(std::nullopt);
        uilib::Config::shared().setSaveFolderOverride(std::nullopt);
        // The app's launch makes every new view take touches exclusively.
        kit::View::appearance().reset();
        kit::Button::appearance().reset();
    }

    void launch() {
        backend = std::make_unique<kit::OffscreenBackend>();
        delegate = std::make_shared<prisel::AppDelegate>();
        delegate->configureCrashReporting = [] {};
        delegate->makeRootViewController = [this] {
            prisel::CameraViewController::Services services;
            services.camera = camera;
            services.priselModel = model;
            services.router = router;
            services.background = background;
            auto made = prisel::CameraViewController::create(std::move(services));
            screen = made;
            return made;
        };
        ASSERT_TRUE(backend->launch(delegate));
        backend->settle();
    }

    void tap(const kit::View* view) {
        ASSERT_NE(view, nullptr);
        backend->tap(*view);
    }
    // Done pressed in the cropper, within this turn of the main queue.
    void pressDone(const kit::ImageCropViewController& crop) {
        ASSERT_NE(crop.doneButton(), nullptr);
        backend->window()->tap(*crop.doneButton());
    }
    void shutterWithFrame(const kit::Image& frame) {
        tap(screen->shutterButton);
        ASSERT_FALSE(camera->pendingCaptures.empty());
        camera->deliver(frame);
        backend->settle();
    }
    // Lets a merge on the global queue finish and its main-queue hop run.
    void finishMerge(bool pastTheOverlay = true) {
        ASSERT_TRUE(kit::DispatchQueue::main().runUntil(
            [&] { return screen->priselShutterState() == prisel::PriselShutterState::cyan; },
            std::chrono::seconds(30)));
        // Past the presentation of the editor, or the error overlay of a failed merge, which
        // blocks touches while it shows.
        backend->advance(pastTheOverlay ? uilib::HUD::errorDuration + 0.25 : 0.5);
    }

    TempDir temp;
    std::shared_ptr<RecordingCamera> camera = std::make_shared<RecordingCamera>();
    std::shared_ptr<RecordingModel> model = std::make_shared<RecordingModel>();
    std::shared_ptr<uilib::Router> router = std::make_shared<uilib::Router>();
    std::unique_ptr<kit::OffscreenBackend> backend;
    std::shared_ptr<prisel::AppDelegate> delegate;
    std::shared_ptr<prisel::CameraViewController> screen;
    // Where the screen runs an import's work; empty: the global queue.
    std::function<void(std::function<void()>)> background;
    const kit::Image red = solidImage(6, 8, rgb(200, 10, 10));
    const kit::Image green = solidImage(6, 8, rgb(10, 200, 10));
    const kit::Image blue = solidImage(6, 8, rgb(10, 10, 200));
};

// The look of a pass: indicators, previews, tint, undo. The cyan indicator is always lit.
struct Look {
    bool magentaLit = false;
    bool yellowLit = false;
    bool cyanShown = false;
    bool magentaShown = false;
    bool yellowShown = false;
    kit::Color tint;
    // 1.0: undo takes taps (and there is a pass to undo); 0.3: it does not.
    double undoAlpha = 0.3;
};

inline void expectLook(const prisel::CameraViewController& s, const Look& look,
                       const std::string& where) {
    namespace C = prisel::AssetCatalog::Color;
    SCOPED_TRACE(where);
    const kit::Color off = uilib::palette::imageIcon();
    EXPECT_EQ(s.cyanIndicatorView->backgroundColor(), C::priselCyan.color());
    EXPECT_EQ(s.magentaIndicatorView->backgroundColor(),
              look.magentaLit ? C::priselMagenta.color() : off);
    EXPECT_EQ(s.yellowIndicatorView->backgroundColor(),
              look.yellowLit ? C::priselYellow.color() : off);
    EXPECT_EQ(!s.cyanImageView->isHidden(), look.cyanShown);
    EXPECT_EQ(!s.magentaImageView->isHidden(), look.magentaShown);
    EXPECT_EQ(!s.yellowImageView->isHidden(), look.yellowShown);
    EXPECT_EQ(s.filterView->backgroundColor(), look.tint);
    EXPECT_DOUBLE_EQ(s.undoButton->alpha(), look.undoAlpha);
    EXPECT_EQ(s.undoButton->isUserInteractionEnabled(), look.undoAlpha == 1.0);
    EXPECT_EQ(s.canDelete(), look.undoAlpha == 1.0);
}

// A new screen: only cyan lit, no previews, the cyan tint, undo off.
inline Look cyanLook() {
    return {.tint = prisel::AssetCatalog::Color::priselCyan.color().withAlpha(0.5)};
}

} // namespace testsupport
