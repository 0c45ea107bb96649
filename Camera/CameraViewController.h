#pragma once

#include "Camera/PriselShutterState.h"
#include "Camera/ShutterTimer.h"
#include "device/Camera.h"
#include "kit/components/ImageCropViewController.h"
#include "kit/components/ImagePickerController.h"
#include "kit/components/ImagePickerControllerDelegate.h"
#include "kit/image/Image.h"
#include "kit/ui/ViewController.h"
#include "ui-library/StyleUpdatable.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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
// merge and the hand-off to the editor, the camera controls, tap to focus, the volume keys as
// a shutter, the library thumbnail and the import. Its views come from the layout file named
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
    };

    [[nodiscard]] static std::shared_ptr<CameraViewController> create();
    [[nodiscard]] static std::shared_ptr<CameraViewController> create(Services services);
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
    [[nodiscard]] PriselShutterState priselShutterState() const { return m_priselShutterState; }
    [[nodiscard]] bool isGridOn() const { return m_isGridOn; }
    void setGridOn(bool isGridOn);
    [[nodiscard]] bool canDelete() const { return m_canDelete; }
    // Made on first use.
    [[nodiscard]] VolumeButtonDetector& volumeButtonDetector();
    [[nodiscard]] bool hasVolumeButtonDetector() const { return m_volumeButtonDetector != nullptr; }
    // The timed run of the shutter (the start delay and interval settings) and its countdown
    // on the shutter; the countdown exists once the view has loaded.
    [[nodiscard]] const ShutterTimer& shutterTimer() const { return m_shutterTimer; }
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

    // Tap to focus, the thumbnail and the import.
    void previewBaseViewDidTap(kit::TapGestureRecognizer& recognizer);
    void photoDidTap(kit::TapGestureRecognizer& recognizer);
    void refreshThumbnail();
    // Opens the library picker (the thumbnail's tap, Ctrl+O).
    void importFromLibrary();
    // The help overlay listing the keyboard shortcuts (F1, Ctrl+?).
    void showShortcuts();
    [[nodiscard]] static std::string shortcutsText();
    void imagePickerControllerDidFinishPickingMediaWithInfo(
        kit::ImagePickerController& picker,
        const kit::ImagePickerController::MediaInfo& info) override;
    void imagePickerControllerDidCancel(kit::ImagePickerController& picker) override;
    // True while an imported pass is still being made (its small copy or its full picture)
    // or a merge runs.
    [[nodiscard]] bool isPassWorkPending() const { return m_importsInFlight > 0 || m_merging; }
    // An import's Done: the pass preview shows a small copy of the crop as soon as it is
    // made, the crop itself is made at full size off the main thread and goes to the model
    // when done. The shutter waits for the small copy as for a capture; the merge waits for
    // every full picture. The progress overlay shows from the last pass's Done to the editor.
    void importPass(kit::ImageCropViewController::CropPlan plan);

  private:
    // The packaged colours and icons the screen paints with, read from the catalogue once.
    struct CatalogItems {
        kit::Color cyan, magenta, yellow, accent;
        kit::Image flip, grid, undo, flashOn, flashOff, settings, plus;
    };
    const CatalogItems& catalog();

    explicit CameraViewController(Services services);
    // A press of the shutter (also the volume keys, Space and Return): cancels a timed run in
    // progress, else starts one when the settings ask for it, else takes the pass at once.
    void shutterPressed();
    // Takes the next pass: the shutter's action, also fired by a timed run.
    void takePass();
    // Ends a timed run; the passes it took stay.
    void cancelTimedRun();
    void updateCountdown();
    void updateGhost();
    void presentCropScreen(const kit::Image& image);
    // Puts a frame into `pass`: its slot shows `shown`, the model gets `frame` unless it is
    // still being made (none); the shutter moves to the next pass.
    void fillPass(PriselShutterState pass, const kit::Image& shown,
                  const std::optional<kit::Image>& frame);
    // The slot's size in pixels, which its small copy covers.
    [[nodiscard]] kit::PixelSize slotPixels() const;
    // The frame reduced to a copy that still covers the slot (the frame itself when small).
    [[nodiscard]] kit::Image slotCopy(const kit::Image& frame) const;
    struct ImportTicket;
    // An import's small copy arrived (none: it could not be made): fills the pass unless it
    // was undone or filled meanwhile.
    void importedPreviewArrived(ImportTicket& ticket, const std::optional<kit::Image>& preview);
    // An import's full picture arrived (none: it could not be made).
    void importedFrameArrived(ImportTicket& ticket, std::optional<kit::Image> frame);
    // Both arrived: the full picture goes to the model if the pass still holds this import.
    void finishImport(ImportTicket& ticket);
    void setModelFrame(PriselShutterState pass, const kit::Image& frame);
    // Starts the merge once the three passes are in and no full picture is still being made.
    void mergeWhenReady();
    [[nodiscard]] kit::ImageView& slotView(PriselShutterState pass) const;
    // The reaction of the volume keys and of Space and Return: the shutter, unless finished.
    void volumeShutter();
    // Checks camera access and alerts when it is refused for a cause not alerted yet.
    void checkCameraAccess();

    DesignableButton* m_ultraWideCameraButton = nullptr;
    DesignableButton* m_wideCameraButton = nullptr;
    std::shared_ptr<FocusView> m_focusView;
    std::shared_ptr<Camera> m_camera;
    std::shared_ptr<AssetLoader> m_assetLoader;
    std::shared_ptr<ImageLoader> m_imageLoader;
    std::shared_ptr<PriselModel> m_priselModel;
    std::shared_ptr<uilib::Router> m_router;
    PriselShutterState m_priselShutterState = PriselShutterState::cyan;
    bool m_isGridOn = true;
    bool m_canDelete = false;
    std::shared_ptr<VolumeButtonDetector> m_volumeButtonDetector;
    std::function<std::shared_ptr<VolumeButtonDetector>()> m_makeVolumeButtonDetector;
    std::function<void(std::function<void()>)> m_background;
    std::optional<CatalogItems> m_catalog;
    // The cause of the last access alert shown, until access comes back.
    std::optional<std::string> m_cameraAlertCause;
    std::optional<std::string> m_libraryAlertCause;
    ShutterTimer m_shutterTimer;
    std::shared_ptr<CountdownView> m_countdownView;
    bool m_countdownShown = false;
    std::shared_ptr<kit::ImageView> m_ghostView;
    // Per pass: the frame as the model has it (or the small copy while the full picture is
    // made), and a count that changes whenever the pass is filled or undone, so that a full
    // picture arriving late only lands in the pass it was made for.
    std::array<std::optional<kit::Image>, 3> m_passFrames;
    std::array<std::uint64_t, 3> m_passTokens{};
    std::array<bool, 3> m_passPending{};
    std::uint64_t m_tokenCount = 0;
    int m_importsInFlight = 0;
    bool m_mergeDue = false;
    bool m_merging = false;
};

} // namespace prisel
