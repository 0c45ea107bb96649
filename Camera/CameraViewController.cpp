/*
 * The capture screen. It owns the camera, the asset and image loaders, the merge model and a
 * CaptureSession that runs the cyan, magenta and yellow passes, and it turns the session's calls
 * back into view updates, feedback, HUD messages and the editor. Taps, keys and volume buttons all
 * end in the same session calls, and updateStateViews reads the session's state back into
 * indicators, pass slots, ghost overlay, countdown and progress HUD. The lifecycle methods start
 * and stop the camera, volume detection and orientation notifications in pairs. A library import
 * goes through a picker, then a cropper, before it becomes a pass.
 */
#include "Camera/CameraViewController.h"

#include "Camera/CaptureScreenStyle.h"
#include "Camera/CountdownView.h"
#include "Camera/FocusView.h"
#include "Camera/GridView.h"
#include "Camera/ImportCropper.h"
#include "Camera/LensButtons.h"
#include "camera-library/CameraImpl.h"
#include "composite/PriselModelImpl.h"
#include "input/VolumeButtonDetector.h"
#include "kit/components/ImageCropViewController.h"
#include "kit/core/Fatal.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/io/Translation.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/Application.h"
#include "kit/ui/Button.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/NavigationController.h"
#include "kit/ui/NotificationCenter.h"
#include "kit/ui/Screen.h"
#include "kit/ui/TapGestureRecognizer.h"
#include "kit/ui/View.h"
#include "library/AssetLoaderImpl.h"
#include "library/ImageLoaderImpl.h"
#include "ui-library/Animation.h"
#include "ui-library/Config.h"
#include "ui-library/Feedback.h"
#include "ui-library/HUD.h"
#include "ui-library/Palette.h"
#include "ui-library/Router.h"
#include "ui-library/SettingModelImpl.h"
#include "ui-library/SettingPresenterImpl.h"
#include "ui-library/SettingViewController.h"
#include "views/DesignableButton.h"
#include "views/DesignableView.h"

#include <any>
#include <cmath>
#include <string>
#include <vector>

namespace prisel {

namespace {

// The width in points from which the layout file's header and footer place every control
// apart from the others.
constexpr double narrowestBars = 240;

// Every control of the screen plays this one feedback.
void controlFeedback() {
    uilib::Feedback::execution(uilib::Feedback::FeedbackType::impact(0));
}

// How strongly the last frame shows over the live preview.
constexpr double ghostAlpha = 0.35;

// The error overlay's words for a merge that made no picture: which frame, and why.
std::string mergeFailureText(const MergeFailure& failure) {
    // Any frame other than cyan or magenta reads as yellow.
    const char* frame = failure.frame == MergeFailure::Frame::cyan      ? kit::tr("cyan")
                        : failure.frame == MergeFailure::Frame::magenta ? kit::tr("magenta")
                                                                        : kit::tr("yellow");
    return kit::substitute(kit::tr("Could not merge the pictures: the {frame} frame: {reason}"),
                           {{"frame", frame}, {"reason", failure.reason}});
}

} // namespace

// Reads the user's config fresh on each call. The start delay is made a double and paired with the
// capture interval, followed by the ghost and align flags.
CaptureSettings CameraViewController::userCaptureSettings() {
    const uilib::Config& config = uilib::Config::shared();
    return {{static_cast<double>(config.startDelay()), config.captureInterval()},
            config.ghostOverlay(),
            config.alignPasses()};
}

std::shared_ptr<CameraViewController> CameraViewController::create() {
    // Every service left empty in Services falls back to its default in the constructor.
    return create(Services{});
}

std::shared_ptr<CameraViewController> CameraViewController::create(Services services) {
    registerConnections();
    // The screen must be owned by a shared_ptr, because weakSelf and shared_from_this are used
    // throughout.
    return std::shared_ptr<CameraViewController>(new CameraViewController(std::move(services)));
}

std::shared_ptr<CameraViewController> CameraViewController::createWithCoder() {
    // Always stops the program with a fatal error.
    kit::fatal("init(coder:) has not been implemented");
}

// Each missing service gets a default. The volume detector factory may stay empty and is settled
// on first use in volumeButtonDetector, and the capture settings fall back to userCaptureSettings.
CameraViewController::CameraViewController(Services services)
    : m_focusView(std::make_shared<FocusView>()),
      m_camera(services.camera ? std::move(services.camera)
                               : std::make_shared<camlib::CameraImpl>()),
      m_assetLoader(services.assetLoader ? std::move(services.assetLoader)
                                         : std::make_shared<AssetLoaderImpl>()),
      m_imageLoader(services.imageLoader ? std::move(services.imageLoader)
                                         : std::make_shared<ImageLoaderImpl>()),
      m_priselModel(services.priselModel ? std::move(services.priselModel)
                                         : PriselModelImpl::create()),
      m_router(services.router ? std::move(services.router) : std::make_shared<uilib::Router>()),
      m_makeVolumeButtonDetector(std::move(services.makeVolumeButtonDetector)),
      m_captureSettings(services.captureSettings ? std::move(services.captureSettings)
                                                 : userCaptureSettings) {
    // The session lives no longer than the screen, so its calls back may use `this`.
    m_session = CaptureSession::create({m_camera, m_priselModel, std::move(services.background),
                                        [this] { return slotPixels(); },
                                        [] { return kit::Device::current().orientation(); }});
}

CameraViewController::~CameraViewController() = default;

const CameraCatalog& CameraViewController::catalog() {
    // Loaded on first use and kept, so later calls return the same catalogue.
    if (!m_catalog)
        m_catalog = CameraCatalog::load();
    return *m_catalog;
}

void CameraViewController::setGridOn(bool isGridOn) {
    m_isGridOn = isGridOn;
    // The flag is kept even while gridView is not there yet.
    if (gridView)
        gridView->setGridOn(m_isGridOn);
}

VolumeButtonDetector& CameraViewController::volumeButtonDetector() {
    if (!m_volumeButtonDetector) {
        // Built lazily on the first start or stop call. An injected factory takes precedence over
        // the default.
        m_volumeButtonDetector = m_makeVolumeButtonDetector ? m_makeVolumeButtonDetector()
                                                            : VolumeButtonDetector::create();
        // Any detection, whatever its flag, fires the shutter. The weak capture keeps the detector
        // from holding the screen alive.
        m_volumeButtonDetector->onDetect = [weak = weakSelf<CameraViewController>()](bool) {
            if (auto self = weak.lock())
                self->shutterPressed();
        };
    }
    return *m_volumeButtonDetector;
}

// MARK: Lifecycle

void CameraViewController::viewDidLoad() {
    kit::ViewController::viewDidLoad();
    m_camera->setupPreview(*previewBaseView);
    hideMissingLenses(*m_camera, *m_ultraWideCameraButton, *telephotoButton, *zoomBaseView);
    const auto weak = weakSelf<CameraViewController>();
    // The listener's calls refresh the views, play feedback, show a finished merge, show an error,
    // or show one of two notices. Only the calls that need the screen capture it, and then weakly.
    m_session->setListener(
        {[weak] {
             if (auto self = weak.lock())
                 self->updateStateViews();
         },
         [] { controlFeedback(); },
         [weak](PriselModel::MergeOutcome merged, std::vector<std::string> notices) {
             if (auto self = weak.lock())
                 self->showMerged(std::move(merged), std::move(notices));
         },
         [] { uilib::HUD::showError(""); },
         [] {
             uilib::HUD::showNotice(kit::tr("The passes taken so far were made with another lens"));
         },
         [] {
             uilib::HUD::showNotice(
                 kit::tr("The passes were taken with the phone held different ways; they are "
                         "merged as taken"));
         }});
    resetShutterState();
    observeAndUpdateStyle();
    updateStyle();
    resetZoomButtons();

    // Above the live preview, below the tint and every control.
    m_ghostView = kit::ImageView::create();
    m_ghostView->setContentMode(kit::ContentMode::scaleAspectFill);
    m_ghostView->setUserInteractionEnabled(false);
    m_ghostView->setAlpha(ghostAlpha);
    // Hidden until the session has a ghost frame; updateStateViews decides from then on.
    m_ghostView->setHidden(true);
    previewBaseView->addSubview(m_ghostView);
    m_countdownView = std::make_shared<CountdownView>();
    m_countdownView->setRingColor(catalog().accent);
    // The countdown ring sits on the shutter button and takes the button's bounds in
    // viewDidLayoutSubviews.
    shutterButton->addSubview(m_countdownView);
    // Runs after the ghost and countdown views exist, so this first update covers them too.
    updateStateViews();

    previewBaseView->setUserInteractionEnabled(true);
    // Taps on the preview focus the camera there.
    previewBaseView->addGestureRecognizer(kit::TapGestureRecognizer::create(
        weakSelf<CameraViewController>(),
        [this](kit::TapGestureRecognizer& r) { previewBaseViewDidTap(r); }));
    cameraBaseView->addSubview(m_focusView);

    // Each return of the app to the foreground re-runs the access checks and, when the library is
    // reachable, refreshes the thumbnail.
    kit::NotificationCenter::defaultCenter().addObserver(
        weakSelf<CameraViewController>(), kit::Application::didBecomeActiveNotification,
        [this](const kit::Notification&) { didBecomeActive(); });
    kit::NotificationCenter::defaultCenter().addObserver(
        weakSelf<CameraViewController>(), kit::Device::orientationDidChangeNotification,
        [this](const kit::Notification&) {
            // Turns that follow the device are animated. The turn on appearing is applied at once.
            turnIcons(kit::Device::current().orientation(), true);
        });

    // Tapping the thumbnail opens the library import.
    photoImageView->addGestureRecognizer(kit::TapGestureRecognizer::create(
        weakSelf<CameraViewController>(),
        [this](kit::TapGestureRecognizer& r) { photoDidTap(r); }));

    // A picture saved into the library folder is the newest one there: show it at once.
    m_router->addSaveObserver([weak = weakSelf<CameraViewController>()](const auto&) {
        if (auto self = weak.lock())
            self->refreshThumbnail();
    });
}

void CameraViewController::viewDidLayoutSubviews() {
    kit::ViewController::viewDidLayoutSubviews();
    // The header's and the footer's controls stand apart from a width of narrowestBars up.
    // In a narrower window (a window manager or a phone shell that ignores the size hint) the
    // bars keep that width and are drawn smaller, so that their controls shrink together
    // instead of covering one another.
    const double width = view()->bounds().width();
    for (kit::View* bar : {headerView, footerView}) {
        if (!bar)
            continue;
        // A zero width, seen before the first real layout, leaves the bars unscaled instead of
        // scaling them to nothing.
        if (width >= narrowestBars || width <= 0) {
            bar->setTransform(kit::AffineTransform::identity());
            continue;
        }
        // Example: a 180-point window gives a scale of 0.75, so each bar is laid out 240 points
        // wide and drawn 180 wide.
        const double scale = width / narrowestBars;
        // The height is kept and only the width is fixed at narrowestBars, so the bar's controls
        // keep their wide-enough spacing.
        bar->setBounds({bar->bounds().origin, {narrowestBars, bar->bounds().height()}});
        bar->setTransform(kit::AffineTransform::scale(scale, scale));
    }
    // The preview, ghost and countdown follow their hosts' new bounds on every layout. This needs
    // viewDidLoad to have created them.
    m_camera->layoutPreview(previewBaseView->bounds());
    m_ghostView->setFrame(previewBaseView->bounds());
    m_countdownView->setFrame(shutterButton->bounds());
}

void CameraViewController::viewWillAppear(bool animated) {
    kit::ViewController::viewWillAppear(animated);
    // The phone may have turned while another screen showed.
    kit::Device::current().beginGeneratingOrientationNotifications();
    turnIcons(kit::Device::current().orientation(), false);
    m_camera->startCamera();
    // Started here and stopped in viewWillDisappear, so volume keys take pictures only while the
    // screen shows.
    volumeButtonDetector().start();
    // The settings may have changed on a screen shown over this one.
    m_session->setSettings(m_captureSettings());
    updateStateViews();
}

void CameraViewController::viewDidAppear(bool animated) {
    kit::ViewController::viewDidAppear(animated);
    // Checked once the screen has appeared, so an alert has a shown screen to present on.
    m_accessAlerts.checkCamera(weakSelf<kit::ViewController>());
}

void CameraViewController::viewWillDisappear(bool animated) {
    kit::ViewController::viewWillDisappear(animated);
    // A waiting timed run is cancelled before the camera stops, so no pass is taken after the
    // screen leaves.
    m_session->cancelTimedRun();
    m_camera->stopCamera();
    volumeButtonDetector().stop();
    kit::Device::current().endGeneratingOrientationNotifications();
}

std::vector<kit::View*> CameraViewController::turningIcons() const {
    std::vector<kit::View*> icons;
    // Outlets not connected are skipped, so callers turn only the icons the layout provides.
    for (kit::View* icon : std::initializer_list<kit::View*>{
             undoButton, flashButton, gridButton, settingsButton, flipButton, photoImageView,
             m_ultraWideCameraButton, m_wideCameraButton, telephotoButton})
        if (icon)
            icons.push_back(icon);
    return icons;
}

void CameraViewController::turnIcons(kit::DeviceOrientation orientation, bool animated) {
    // One rotation for every icon, by the angle that keeps it upright for the orientation.
    const auto turn = kit::AffineTransform::rotation(kit::uprightAngle(orientation));
    const auto apply = [&] {
        for (kit::View* icon : turningIcons())
            icon->setTransform(turn);
    };
    if (animated)
        kit::View::animate(iconTurnDuration, apply);
    else
        apply();
}

void CameraViewController::didBecomeActive() {
    m_accessAlerts.checkCamera(weakSelf<kit::ViewController>());
    // When library access is granted, the thumbnail refreshes. When it is refused, AccessAlerts
    // decides whether to alert again.
    m_accessAlerts.checkLibrary(weakSelf<kit::ViewController>(),
                                [weak = weakSelf<CameraViewController>()] {
                                    if (auto self = weak.lock())
                                        self->refreshThumbnail();
                                });
}

bool CameraViewController::keyPressed(const kit::KeyEvent& event) {
    using C = CameraCommand;
    // Escape belongs to the screen only while the shutter timer runs.
    const auto command = cameraCommand(event, m_session->shutterTimer().isRunning());
    if (!command)
        return false;
    // Direct commands run here. Button commands go through pressAsTapped below, so a disabled or
    // hidden button ignores its key too. The nothing command still returns true, marking the key
    // as handled.
    if (*command == C::cancelTimedRun)
        m_session->cancelTimedRun();
    else if (*command == C::shutter)
        shutterPressed();
    else if (*command == C::showShortcuts)
        showShortcuts();
    else if (*command == C::importFromLibrary)
        importFromLibrary();
    // Each button command maps to its outlet. A missing outlet arrives as null, which
    // pressAsTapped ignores.
    const std::pair<C, kit::Button*> buttons[] = {
        {C::pressUndo, undoButton},         {C::pressSettings, settingsButton},
        {C::pressFlash, flashButton},       {C::pressGrid, gridButton},
        {C::pressFlip, flipButton},         {C::pressUltraWide, m_ultraWideCameraButton},
        {C::pressWide, m_wideCameraButton}, {C::pressTelephoto, telephotoButton}};
    for (const auto& [pressing, button] : buttons)
        if (pressing == *command)
            pressAsTapped(button);
    return true;
}

void CameraViewController::showShortcuts() {
    presentShortcutHelp(*this);
}

// MARK: Shutter sequence

void CameraViewController::shutterButtonDidTap(kit::Button&) {
    shutterPressed();
}

void CameraViewController::shutterPressed() {
    // Settings are re-read on every press, so a change takes effect without the screen
    // reappearing.
    m_session->setSettings(m_captureSettings());
    m_session->press();
}

void CameraViewController::handleImage(std::optional<kit::Image> image) {
    m_session->handleImage(std::move(image));
}

void CameraViewController::importPass(kit::ImageCropViewController::CropPlan plan) {
    // The plan is shared by both closures and lives as long as either does. The preview is bounded
    // by the slot size at import time, while render does the full-size work when the session calls
    // it.
    auto shared = std::make_shared<const kit::ImageCropViewController::CropPlan>(std::move(plan));
    m_session->importPass({[shared, bound = slotPixels()] { return shared->preview(bound); },
                           [shared] { return shared->render(); }});
}

void CameraViewController::undoButtonDidTap(kit::Button&) {
    controlFeedback();
    undo();
}

void CameraViewController::undo() {
    m_session->undo();
}

void CameraViewController::resetShutterState() {
    m_session->reset();
}

void CameraViewController::showMerged(PriselModel::MergeOutcome merged,
                                      std::vector<std::string> notices) {
    // The overlay went with the session's return to cyan, in the same turn as the editor comes
    // up, so no frame shows neither; notices show above the editor.
    if (auto* picture = std::get_if<kit::Image>(&merged)) {
        m_router->showEditViewController(
            std::static_pointer_cast<CameraViewController>(shared_from_this()), *picture,
            uilib::EditViewController::SourceType::camera, {});
        // The saved picture names the camera its passes came from, unless one was imported.
        if (auto editor = m_router->editViewController(); editor && m_session->mergedFromCamera())
            editor->setCameraName(m_camera->cameraName());
    } else
        uilib::HUD::showError(mergeFailureText(std::get<MergeFailure>(merged)));
    for (auto& notice : notices)
        uilib::HUD::showNotice(std::move(notice));
}

kit::PixelSize CameraViewController::slotPixels() const {
    // With no cyan slot the size is empty, which fails the check below.
    const kit::Size size = cyanImageView ? cyanImageView->bounds().size : kit::Size{};
    const double scale = kit::Screen::main().scale();
    // Both sides must be positive and under 1e5 points, and a NaN fails too, giving an empty pixel
    // size. Example: a 100 by 150 slot at scale 2 gives 200 by 300 pixels, and a 33.3-point side
    // at scale 2.5 gives ceil(83.25) = 84.
    if (!(size.width > 0 && size.height > 0 && size.width < 1e5 && size.height < 1e5))
        return {};
    return {static_cast<int>(std::ceil(size.width * scale)),
            static_cast<int>(std::ceil(size.height * scale))};
}

void CameraViewController::updateStateViews() {
    // Before the outlets are connected there is nothing to update.
    if (!cyanIndicatorView)
        return;
    const CaptureSession& session = *m_session;
    const PriselShutterState s = session.pass();
    const kit::Color off = uilib::palette::imageIcon();
    cyanIndicatorView->setBackgroundColor(s.isCyanIndicatorOn() ? catalog().cyan : off);
    magentaIndicatorView->setBackgroundColor(s.isMagentaIndicatorOn() ? catalog().magenta : off);
    yellowIndicatorView->setBackgroundColor(s.isYellowIndicatorOn() ? catalog().yellow : off);
    const std::pair<PriselShutterState, kit::ImageView*> slots[] = {
        {PriselShutterState::cyan, cyanImageView},
        {PriselShutterState::magenta, magentaImageView},
        {PriselShutterState::yellow, yellowImageView}};
    for (const auto& [pass, view] : slots) {
        const CaptureSession::PassRecord& record = session.record(pass);
        // A pass with no shown image leaves its slot's transform and image as they were.
        if (!record.shown)
            continue;
        view->setTransform(record.mirrored ? kit::AffineTransform::scale(-1, 1)
                                           : kit::AffineTransform::identity());
        // The image is set only when it differs from the one already shown.
        if (view->image() != record.shown)
            view->setImage(record.shown);
    }
    cyanImageView->setHidden(s.isCyanImageHidden());
    magentaImageView->setHidden(s.isMagentaImageHidden());
    yellowImageView->setHidden(s.isYellowImageHidden());
    filterView->setBackgroundColor(s.filterColor());

    // When nothing can be undone, the undo button dims to 0.3 and stops taking touches. This also
    // makes Ctrl+Z skip it through pressAsTapped.
    undoButton->setUserInteractionEnabled(session.isUndoable());
    undoButton->setAlpha(session.isUndoable() ? 1.0 : 0.3);
    shutterButton->setEnabled(session.isShutterReady());

    if (m_ghostView) {
        const std::optional<kit::Image> ghost = session.ghostFrame();
        m_ghostView->setHidden(!ghost);
        m_ghostView->setImage(ghost);
        // The ghost is mirrored while the front camera is in use.
        m_ghostView->setTransform(m_camera->isFrontCamera() ? kit::AffineTransform::scale(-1, 1)
                                                            : kit::AffineTransform::identity());
    }
    if (m_countdownView)
        m_countdownView->setCountdown(session.shutterTimer().secondsLeft(),
                                      session.shutterTimer().fractionLeft());
    // The HUD is shown or dismissed only when the progress flag changes, so repeated updates
    // neither stack shows nor dismiss twice.
    if (session.showsProgress() != m_progressShown) {
        m_progressShown = session.showsProgress();
        if (m_progressShown)
            uilib::HUD::show();
        else
            uilib::HUD::dismiss();
    }
}

// MARK: Controls

void CameraViewController::flashButtonDidTap(kit::Button&) {
    controlFeedback();
    m_camera->toggleFlash();
    // The restyle picks up the new flash state.
    updateStyle();
}

void CameraViewController::gridButtonDidTap(kit::Button&) {
    controlFeedback();
    setGridOn(!m_isGridOn);
    updateStyle();
}

void CameraViewController::settingsButtonDidTap(kit::Button&) {
    controlFeedback();
    auto settingModel = std::make_shared<uilib::SettingModelImpl>();
    auto settingPresenter = std::make_shared<uilib::SettingPresenterImpl>(settingModel);
    auto settings = uilib::SettingViewController::create(settingPresenter);
    // When the settings screen is about to be dismissed, this screen dismisses what it presented,
    // the navigation controller.
    settings->onWillDismiss = [weak = weakSelf<CameraViewController>()] {
        if (auto self = weak.lock())
            self->dismiss(true);
    };
    auto navigation = kit::NavigationController::create(settings);
    present(navigation, true);
}

void CameraViewController::flipButtonDidTap(kit::Button&) {
    controlFeedback();
    m_camera->flipCamera();
    // For the session, a flip counts as a camera change, as a lens change does.
    m_session->cameraChanged();
    updateStateViews();
    // The zoom buttons fade out for the front camera and back in for the rear one, over 0.2
    // seconds.
    uilib::animate(0.2, 0,
                   [self = std::static_pointer_cast<CameraViewController>(shared_from_this())] {
                       self->zoomBaseView->setAlpha(self->m_camera->isFrontCamera() ? 0 : 1);
                   });
    // After a flip the buttons show the wide lens again, without telling the session a second
    // time.
    resetZoomButtons();
}

void CameraViewController::ultraWideCameraButton(kit::Button&) {
    controlFeedback();
    m_camera->switchToUltraWideCamera();
    lensChosen(Lens::ultraWide);
}

void CameraViewController::wideCameraButton(kit::Button&) {
    controlFeedback();
    m_camera->switchToWideCamera();
    lensChosen(Lens::wide);
}

void CameraViewController::telephotoCameraButton(kit::Button&) {
    controlFeedback();
    m_camera->switchToTelephotoCamera();
    lensChosen(Lens::telephoto);
}

void CameraViewController::lensChosen(Lens lens) {
    // Read before showLens overwrites m_lens. Choosing the lens already in use tells the session
    // nothing.
    const bool changed = lens != m_lens;
    showLens(lens);
    if (changed)
        m_session->cameraChanged();
}

void CameraViewController::resetZoomButtons() {
    showLens(Lens::wide);
}

void CameraViewController::showLens(Lens lens) {
    m_lens = lens;
    showSelectedLens(lens, *m_ultraWideCameraButton, *m_wideCameraButton, *telephotoButton,
                     catalog().accent);
}

// MARK: Appearance

void CameraViewController::updateStyle() {
    // Applied on a later turn of the main queue, with the screen held weakly, so a screen gone by
    // then is skipped.
    kit::DispatchQueue::main().async([weak = weakSelf<CameraViewController>()] {
        if (auto self = weak.lock())
            applyCaptureScreenStyle(*self, self->catalog());
    });
}

// MARK: Focus, thumbnail and import

void CameraViewController::previewBaseViewDidTap(kit::TapGestureRecognizer& recognizer) {
    const kit::Point point = recognizer.location(previewBaseView);
    m_camera->focus(point);
    m_focusView->setCenter(point);
    m_focusView->animateFocus();
}

void CameraViewController::refreshThumbnail() {
    // Each refresh takes a new number, and showThumbnail drops answers carrying an older one.
    const std::uint64_t request = ++m_thumbnailRequest;
    const auto asset = m_assetLoader->latestAsset();
    if (!asset) {
        // An empty library: a plus invites the import instead of an empty square.
        photoImageView->setImage(catalog().plus);
        return;
    }
    showThumbnail(*asset, request);
}

void CameraViewController::showThumbnail(const kit::PhotoAsset& asset, std::uint64_t request) {
    const double scale = kit::Screen::main().scale();
    // The thumbnail is 48 points square at the screen's scale, for example 96 by 96 pixels at
    // scale 2.
    m_imageLoader->requestImage(
        asset, kit::Size{48 * scale, 48 * scale},
        [weak = weakSelf<CameraViewController>(), asset, request](std::optional<kit::Image> image) {
            auto self = weak.lock();
            // A later refresh has started over from the newest picture.
            if (!self || request != self->m_thumbnailRequest)
                return;
            if (image) {
                self->photoImageView->setImage(*image);
                return;
            }
            // A picture that cannot be read (a file cut short while it was written) is passed
            // over for the next older one; with none readable the plus shows, as for none.
            if (const auto older = self->m_assetLoader->previousAsset(asset))
                self->showThumbnail(*older, request);
            else
                self->photoImageView->setImage(self->catalog().plus);
        });
}

void CameraViewController::photoDidTap(kit::TapGestureRecognizer&) {
    importFromLibrary();
}

void CameraViewController::importFromLibrary() {
    auto picker = std::make_shared<kit::ImagePickerController>();
    picker->setSourceType(kit::ImagePickerController::SourceType::photoLibrary);
    picker->setAllowsEditing(false);
    // The picker calls back into this screen through the two picker methods below.
    picker->setDelegate(std::static_pointer_cast<CameraViewController>(shared_from_this()));
    present(picker, true);
}

void CameraViewController::imagePickerControllerDidFinishPickingMediaWithInfo(
    kit::ImagePickerController&, const kit::ImagePickerController::MediaInfo& info) {
    // With no original image, a value of another type, or an empty image, the pick is ignored and
    // the picker stays presented.
    const auto entry = info.find(std::string(kit::ImagePickerController::originalImageKey));
    if (entry == info.end())
        return;
    const auto* picked = std::any_cast<kit::Image>(&entry->second);
    if (!picked || picked->isEmpty())
        return;
    // A new image over the same pixels, keeping the picked one's scale and orientation.
    kit::Image image = kit::Image(*picked);
    // The cropper is presented only when the picker's dismissal completes, and only if the screen
    // still exists.
    dismiss(true, [weak = weakSelf<CameraViewController>(), image] {
        if (auto self = weak.lock())
            self->presentCropScreen(image);
    });
}

void CameraViewController::imagePickerControllerDidCancel(kit::ImagePickerController& picker) {
    // The picker is dismissed through the screen that presented it. With no presenter, nothing
    // happens.
    if (auto* presenter = picker.presentingViewController())
        presenter->dismiss(true);
}

void CameraViewController::presentCropScreen(const kit::Image& image) {
    // The cropper is built for the camera preview's size.
    auto crop = makeImportCropper(image, m_camera->previewSize());
    // Done hands over the crop before any pixel is copied: the full-size work runs off the main
    // thread while the cropper goes away and the pass shows a small copy.
    crop->onDidChooseCrop =
        [weak = weakSelf<CameraViewController>()](kit::ImageCropViewController::CropPlan plan) {
            // The cropper is dismissed first, then the pass is imported. Each step checks
            // separately that the screen still exists.
            if (auto self = weak.lock())
                self->dismiss(true);
            if (auto self = weak.lock())
                self->importPass(std::move(plan));
        };
    // Cancelling only dismisses the cropper; nothing is imported.
    crop->onDidFinishCancelled = [weak = weakSelf<CameraViewController>()](bool) {
        if (auto self = weak.lock())
            self->dismiss(true);
    };
    present(crop, true);
}

} // namespace prisel
