#pragma once

#include "Camera/AccessAlerts.h"
#include "Camera/CameraCatalog.h"
#include "Camera/CameraKeyMap.h"
#include "Camera/CaptureSession.h"
#include "Camera/LensButtons.h"
#include "Camera/PriselShutterState.h"
#include "Camera/ShutterTimer.h"
#include "device/Camera.h"
#include "kit/components/ImageCropViewController.h"
#include "kit/components/ImagePickerController.h"
#include "kit/components/ImagePickerControllerDelegate.h"
#include "kit/image/Image.h"
#include "kit/photos/PhotoAsset.h"
#include "kit/ui/Device.h"
#include "kit/ui/ViewController.h"
#include "ui-library/StyleUpdatable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {
class Button;
class ImageView;
class TapGestureRecognizer;
class View;
} // namespace kit

namespace uilib {
class Router;
}

namespace prisel {

class AssetLoader;
class CountdownView;
class DesignableButton;
class DesignableView;
class FocusView;
class GridView;
class ImageLoader;
class PriselModel;
class VolumeButtonDetector;

// The app's one screen: the live preview, the three colour passes with their previews, the
// merge and the hand-off to the editor, the camera controls, tap to focus, the volume keys as a
// shutter, the library thumbnail and the import. Its views come from the layout file named
// after the class. Made with create(). Main thread only; every callback that can outlive its
// call holds the screen weakly.
class CameraViewController final : public kit::ViewController,
                                   public uilib::StyleUpdatable,
                                   public kit::ImagePickerControllerDelegate {
  public:
    // What the screen drives. The no-argument create() makes the real services; tests hand in
    // their own.
    struct Services {
        std::shared_ptr<Camera> camera;
        std::shared_ptr<AssetLoader> assetLoader;
        std::shared_ptr<ImageLoader> imageLoader;
        std::shared_ptr<PriselModel> priselModel;
        std::shared_ptr<uilib::Router> router;
        // Makes the volume trigger on first use; empty means the real one.
        std::function<std::shared_ptr<VolumeButtonDetector>()> makeVolumeButtonDetector;
        // Runs an import's full-size work off the main thread; empty means the global queue.
        std::function<void(std::function<void()>)> background = {};
        // The capture tools a press uses, read at every press and whenever the screen appears;
        // empty means the user's settings.
        std::function<CaptureSettings()> captureSettings = {};
    };

    [[nodiscard]] static std::shared_ptr<CameraViewController> create();
    [[nodiscard]] static std::shared_ptr<CameraViewController> create(Services services);
    // The capture tools as the user set them in the settings.
    [[nodiscard]] static CaptureSettings userCaptureSettings();
    // Made from an archive: not supported; stops the program.
    [[noreturn]] static std::shared_ptr<CameraViewController> createWithCoder();
    ~CameraViewController() override;

    // Registers the outlets and actions the layout file connects (once per process).
    static void registerConnections();

    // Outlets, connected when the view loads; valid while the root view lives.
    kit::View* topSafeArea = nullptr;
    kit::View* headerView = nullptr;
    kit::Button* undoButton = nullptr;
    kit::Button* flashButton = nullptr;
    kit::Button* gridButton = nullptr;
    kit::Button* settingsButton = nullptr;
    kit::View* contentView = nullptr;
    kit::View* cameraBaseView = nullptr;
    kit::View* previewBaseView = nullptr;
    kit::View* filterView = nullptr;
    kit::ImageView* cyanImageView = nullptr;
    kit::ImageView* magentaImageView = nullptr;
    kit::ImageView* yellowImageView = nullptr;
    GridView* gridView = nullptr;
    // The ultra-wide and wide lens buttons share their names with their actions, so they are
    // read through these overloads.
    [[nodiscard]] DesignableButton* ultraWideCameraButton() const {
        return m_ultraWideCameraButton;
    }
    [[nodiscard]] DesignableButton* wideCameraButton() const { return m_wideCameraButton; }
    DesignableButton* telephotoButton = nullptr;
    DesignableView* zoomBaseView = nullptr;
    kit::View* footerView = nullptr;
    kit::View* cyanIndicatorView = nullptr;
    kit::View* magentaIndicatorView = nullptr;
    kit::View* yellowIndicatorView = nullptr;
    kit::Button* shutterButton = nullptr;
    kit::ImageView* photoImageView = nullptr;
    kit::Button* flipButton = nullptr;
    kit::View* bottomSafeArea = nullptr;

    [[nodiscard]] const std::shared_ptr<FocusView>& focusView() const { return m_focusView; }
    [[nodiscard]] Camera& camera() const { return *m_camera; }
    [[nodiscard]] PriselModel& priselModel() const { return *m_priselModel; }
    [[nodiscard]] uilib::Router& router() const { return *m_router; }
    [[nodiscard]] PriselShutterState priselShutterState() const { return m_session->pass(); }
    // The photograph in the making, which the screen renders.
    [[nodiscard]] const CaptureSession& session() const { return *m_session; }
    [[nodiscard]] bool isGridOn() const { return m_isGridOn; }
    void setGridOn(bool isGridOn);
    [[nodiscard]] bool canDelete() const { return m_session->canDelete(); }
    // Made on first use.
    [[nodiscard]] VolumeButtonDetector& volumeButtonDetector();
    [[nodiscard]] bool hasVolumeButtonDetector() const { return m_volumeButtonDetector != nullptr; }
    // The timed run of the shutter (the start delay and interval settings) and its countdown on
    // the shutter; the countdown exists once the view has loaded.
    [[nodiscard]] const ShutterTimer& shutterTimer() const { return m_session->shutterTimer(); }
    [[nodiscard]] CountdownView* countdownView() const { return m_countdownView.get(); }
    // The last frame taken, faint over the live preview while the magenta or yellow pass is
    // next and the ghost overlay setting is on; exists once the view has loaded.
    [[nodiscard]] kit::ImageView* ghostView() const { return m_ghostView.get(); }

    // Lifecycle.
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void didBecomeActive();
    bool keyPressed(const kit::KeyEvent& event) override;

    // The shutter sequence.
    void shutterButtonDidTap(kit::Button& sender);
    void handleImage(std::optional<kit::Image> image);
    void undoButtonDidTap(kit::Button& sender);
    void undo();
    void resetShutterState();
    // Renders the session: indicators, previews, tint, undo, shutter, ghost, countdown and the
    // progress overlay. The one place these views are written.
    void updateStateViews();

    // The controls.
    void flashButtonDidTap(kit::Button& sender);
    void gridButtonDidTap(kit::Button& sender);
    void settingsButtonDidTap(kit::Button& sender);
    void flipButtonDidTap(kit::Button& sender);
    void ultraWideCameraButton(kit::Button& sender);
    void wideCameraButton(kit::Button& sender);
    void telephotoCameraButton(kit::Button& sender);
    void resetZoomButtons();

    // Appearance; always runs on a later turn of the main queue.
    void updateStyle() override;

    // The header's and the footer's icons, which turn to stay upright for the person as the
    // phone turns (the layout stays portrait).
    [[nodiscard]] std::vector<kit::View*> turningIcons() const;
    // Turns them for `orientation`: over a short animation, or at once.
    void turnIcons(kit::DeviceOrientation orientation, bool animated);
    static constexpr double iconTurnDuration = 0.3;

    // Tap to focus, the thumbnail and the import.
    void previewBaseViewDidTap(kit::TapGestureRecognizer& recognizer);
    void photoDidTap(kit::TapGestureRecognizer& recognizer);
    void refreshThumbnail();
    // Opens the library picker (the thumbnail's tap, Ctrl+O).
    void importFromLibrary();
    // The help overlay listing the keyboard shortcuts of the screen and the editor (F1, Ctrl+?).
    void showShortcuts();
    void imagePickerControllerDidFinishPickingMediaWithInfo(
        kit::ImagePickerController& picker,
        const kit::ImagePickerController::MediaInfo& info) override;
    void imagePickerControllerDidCancel(kit::ImagePickerController& picker) override;
    // True while an imported pass is still being made (its small copy or its full picture) or a
    // merge runs.
    [[nodiscard]] bool isPassWorkPending() const { return m_session->isPassWorkPending(); }
    // An import's Done: the pass preview shows a small copy of the crop as soon as it is made,
    // the crop itself is made at full size off the main thread and goes to the model when done.
    // The shutter waits for the small copy as for a capture; the merge waits for every full
    // picture. The progress overlay shows from the last pass's Done to the editor.
    void importPass(kit::ImageCropViewController::CropPlan plan);

  private:
    const CameraCatalog& catalog();
    // Shows `lens` as the one in use.
    void showLens(Lens lens);
    // A lens button's tap: shows the lens, and tells the session when it is another one.
    void lensChosen(Lens lens);

    explicit CameraViewController(Services services);
    // A press of the shutter (also the volume keys, Space and Return).
    void shutterPressed();
    void presentCropScreen(const kit::Image& image);
    // The merge came back: the editor with the picture, or the error overlay.
    void showMerged(PriselModel::MergeOutcome merged, std::vector<std::string> notices);
    // The slot's size in pixels, which its small copy covers.
    [[nodiscard]] kit::PixelSize slotPixels() const;
    // Shows `asset` as the thumbnail, else the newest older picture that can be read; gives up
    // when a later refresh has begun (`request` is no longer the newest).
    void showThumbnail(const kit::PhotoAsset& asset, std::uint64_t request);
    // Runs the action a shortcut key stands for.
    bool runShortcut(const kit::KeyEvent& event);

    DesignableButton* m_ultraWideCameraButton = nullptr;
    DesignableButton* m_wideCameraButton = nullptr;
    std::shared_ptr<FocusView> m_focusView;
    std::shared_ptr<Camera> m_camera;
    std::shared_ptr<AssetLoader> m_assetLoader;
    std::shared_ptr<ImageLoader> m_imageLoader;
    std::shared_ptr<PriselModel> m_priselModel;
    std::shared_ptr<uilib::Router> m_router;
    bool m_isGridOn = true;
    std::shared_ptr<VolumeButtonDetector> m_volumeButtonDetector;
    std::function<std::shared_ptr<VolumeButtonDetector>()> m_makeVolumeButtonDetector;
    std::function<CaptureSettings()> m_captureSettings;
    std::shared_ptr<CaptureSession> m_session;
    std::optional<CameraCatalog> m_catalog;
    AccessAlerts m_accessAlerts;
    std::shared_ptr<CountdownView> m_countdownView;
    std::shared_ptr<kit::ImageView> m_ghostView;
    // Whether this screen has the progress overlay up, so that only a change shows or dismisses
    // it and an error indication shown after it stays.
    bool m_progressShown = false;
    // The lens the lens buttons show as in use.
    Lens m_lens = Lens::wide;
    // Counts thumbnail refreshes, so that a slow answer to an older one is dropped.
    std::uint64_t m_thumbnailRequest = 0;
};

} // namespace prisel
