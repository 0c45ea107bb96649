#include "Camera/CameraViewController.h"

#include "Camera/CountdownView.h"
#include "Camera/FocusView.h"
#include "Camera/GridView.h"
#include "Camera/OverlayViews.h"
#include "app/AssetCatalog.h"
#include "camera-library/Camera.h"
#include "camera-library/CameraImpl.h"
#include "camera-library/Localization.h"
#include "camera-library/Privacy.h"
#include "composite/PriselModelImpl.h"
#include "input/VolumeButtonDetector.h"
#include "kit/components/ImageCropViewController.h"
#include "kit/core/Fatal.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ImageTransforms.h"
#include "kit/io/Translation.h"
#include "kit/ui/AlertController.h"
#include "kit/ui/Application.h"
#include "kit/ui/Button.h"
#include "kit/ui/ControllerClassRegistry.h"
#include "kit/ui/ImageView.h"
#include "kit/ui/KeyEvent.h"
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
#include "views/Chainable.h"
#include "views/DesignableButton.h"
#include "views/DesignableView.h"

#include <any>
#include <cmath>
#include <string>
#include <vector>

namespace prisel {

namespace {

// Every control of the screen plays this one feedback.
void controlFeedback() {
    uilib::Feedback::execution(uilib::Feedback::FeedbackType::impact(0));
}

constexpr const char* multiplicationSign = "\u00D7";

// How strongly the last frame shows over the live preview.
constexpr double ghostAlpha = 0.35;

} // namespace

std::shared_ptr<CameraViewController> CameraViewController::create() {
    return create(Services{});
}

std::shared_ptr<CameraViewController> CameraViewController::create(Services services) {
    registerConnections();
    return std::shared_ptr<CameraViewController>(new CameraViewController(std::move(services)));
}

std::shared_ptr<CameraViewController> CameraViewController::createWithCoder() {
    kit::fatal("init(coder:) has not been implemented");
}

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
      m_background(services.background ? std::move(services.background)
                                       : [](std::function<void()> work) {
                                             kit::DispatchQueue::global().async(std::move(work));
                                         }) {}

CameraViewController::~CameraViewController() = default;

void CameraViewController::registerConnections() {
    static const bool registered = [] {
        registerOverlayViews();
        using C = CameraViewController;
        auto& r = kit::ControllerClassRegistry::shared();
        r.addOutlet("topSafeArea", &C::topSafeArea);
        r.addOutlet("headerView", &C::headerView);
        r.addOutlet("undoButton", &C::undoButton);
        r.addOutlet("flashButton", &C::flashButton);
        r.addOutlet("gridButton", &C::gridButton);
        r.addOutlet("settingsButton", &C::settingsButton);
        r.addOutlet("contentView", &C::contentView);
        r.addOutlet("cameraBaseView", &C::cameraBaseView);
        r.addOutlet("previewBaseView", &C::previewBaseView);
        r.addOutlet("filterView", &C::filterView);
        r.addOutlet("cyanImageView", &C::cyanImageView);
        r.addOutlet("magentaImageView", &C::magentaImageView);
        r.addOutlet("yellowImageView", &C::yellowImageView);
        r.addOutlet("gridView", &C::gridView);
        r.addOutlet("ultraWideCameraButton", &C::m_ultraWideCameraButton);
        r.addOutlet("wideCameraButton", &C::m_wideCameraButton);
        r.addOutlet("telephotoButton", &C::telephotoButton);
        r.addOutlet("zoomBaseView", &C::zoomBaseView);
        r.addOutlet("footerView", &C::footerView);
        r.addOutlet("cyanIndicatorView", &C::cyanIndicatorView);
        r.addOutlet("magentaIndicatorView", &C::magentaIndicatorView);
        r.addOutlet("yellowIndicatorView", &C::yellowIndicatorView);
        r.addOutlet("shutterButton", &C::shutterButton);
        r.addOutlet("photoImageView", &C::photoImageView);
        r.addOutlet("flipButton", &C::flipButton);
        r.addOutlet("bottomSafeArea", &C::bottomSafeArea);
        r.addAction("shutterButtonDidTap", &C::shutterButtonDidTap);
        r.addAction("undoButtonDidTap", &C::undoButtonDidTap);
        r.addAction("flashButtonDidTap", &C::flashButtonDidTap);
        r.addAction("gridButtonDidTap", &C::gridButtonDidTap);
        r.addAction("settingsButtonDidTap", &C::settingsButtonDidTap);
        r.addAction("flipButtonDidTap", &C::flipButtonDidTap);
        r.addAction("ultraWideCameraButton", &C::ultraWideCameraButton);
        r.addAction("wideCameraButton", &C::wideCameraButton);
        r.addAction("telephotoCameraButton", &C::telephotoCameraButton);
        return true;
    }();
    (void)registered;
}

const CameraViewController::CatalogItems& CameraViewController::catalog() {
    if (!m_catalog) {
        namespace C = AssetCatalog::Color;
        namespace I = AssetCatalog::Images;
        m_catalog =
            CatalogItems{C::priselCyan.color(),   C::priselMagenta.color(), C::priselYellow.color(),
                         C::prislPrimary.color(), I::flip.image(),          I::grid.image(),
                         I::undo.image(),         I::flashOn.image(),       I::flashOff.image(),
                         I::settings.image(),     I::plus.image()};
    }
    return *m_catalog;
}

void CameraViewController::setGridOn(bool isGridOn) {
    m_isGridOn = isGridOn;
    if (gridView)
        gridView->setGridOn(m_isGridOn);
}

VolumeButtonDetector& CameraViewController::volumeButtonDetector() {
    if (!m_volumeButtonDetector) {
        m_volumeButtonDetector = m_makeVolumeButtonDetector ? m_makeVolumeButtonDetector()
                                                            : VolumeButtonDetector::create();
        m_volumeButtonDetector->onDetect = [weak = weakSelf<CameraViewController>()](bool) {
            if (auto self = weak.lock())
                self->volumeShutter();
        };
    }
    return *m_volumeButtonDetector;
}

void CameraViewController::volumeShutter() {
    shutterPressed();
}

// MARK: Lifecycle

void CameraViewController::viewDidLoad() {
    kit::ViewController::viewDidLoad();
    m_camera->setupPreview(*previewBaseView);
    if (!m_camera->hasTelephotoCamera()) {
        telephotoButton->setHidden(true);
        if (!m_camera->hasUltraWideCamera()) {
            m_ultraWideCameraButton->setHidden(true);
            zoomBaseView->setHidden(true);
        }
    } else if (!m_camera->hasUltraWideCamera()) {
        m_ultraWideCameraButton->setHidden(true);
    }
    resetShutterState();
    observeAndUpdateStyle();
    updateStyle();
    resetZoomButtons();

    // Above the live preview, below the tint and every control.
    m_ghostView = kit::ImageView::create();
    m_ghostView->setContentMode(kit::ContentMode::scaleAspectFill);
    m_ghostView->setUserInteractionEnabled(false);
    m_ghostView->setAlpha(ghostAlpha);
    m_ghostView->setHidden(true);
    previewBaseView->addSubview(m_ghostView);
    m_countdownView = std::make_shared<CountdownView>();
    m_countdownView->setRingColor(catalog().accent);
    shutterButton->addSubview(m_countdownView);
    m_shutterTimer.onFire = [weak = weakSelf<CameraViewController>()] {
        if (auto self = weak.lock())
            self->takePass();
    };
    m_shutterTimer.onTick = [weak = weakSelf<CameraViewController>()] {
        if (auto self = weak.lock())
            self->updateCountdown();
    };

    previewBaseView->setUserInteractionEnabled(true);
    previewBaseView->addGestureRecognizer(kit::TapGestureRecognizer::create(
        weakSelf<CameraViewController>(),
        [this](kit::TapGestureRecognizer& r) { previewBaseViewDidTap(r); }));
    cameraBaseView->addSubview(m_focusView);

    kit::NotificationCenter::defaultCenter().addObserver(
        weakSelf<CameraViewController>(), kit::Application::didBecomeActiveNotification,
        [this](const kit::Notification&) { didBecomeActive(); });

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
    m_camera->layoutPreview(previewBaseView->bounds());
    m_ghostView->setFrame(previewBaseView->bounds());
    m_countdownView->setFrame(shutterButton->bounds());
}

void CameraViewController::viewWillAppear(bool animated) {
    kit::ViewController::viewWillAppear(animated);
    m_camera->startCamera();
    volumeButtonDetector().start();
    // The ghost setting may have changed on a screen shown over this one.
    updateGhost();
}

void CameraViewController::viewDidAppear(bool animated) {
    kit::ViewController::viewDidAppear(animated);
    checkCameraAccess();
}

namespace {
// Whether an access alert for `cause` is due: once per distinct cause, again only when the
// cause changes or comes back after access was granted in between (no cause).
bool alertIsDue(std::optional<std::string>& shownCause, std::optional<std::string> cause) {
    if (!cause) {
        shownCause.reset();
        return false;
    }
    if (shownCause == cause)
        return false;
    shownCause = std::move(cause);
    return true;
}
} // namespace

void CameraViewController::checkCameraAccess() {
    camlib::Privacy::videoPrivacy([weak = weakSelf<CameraViewController>()](bool granted) {
        auto self = weak.lock();
        if (!self)
            return;
        if (alertIsDue(self->m_cameraAlertCause,
                       granted ? std::nullopt
                               : std::optional(camlib::Privacy::cameraAlertMessage())))
            camlib::Privacy::showCameraAlert(*self);
    });
}

void CameraViewController::viewWillDisappear(bool animated) {
    kit::ViewController::viewWillDisappear(animated);
    cancelTimedRun();
    m_camera->stopCamera();
    volumeButtonDetector().stop();
}

void CameraViewController::didBecomeActive() {
    checkCameraAccess();
    camlib::Privacy::photoPrivacy([weak = weakSelf<CameraViewController>()](bool granted) {
        auto self = weak.lock();
        if (!self)
            return;
        if (granted) {
            self->m_libraryAlertCause.reset();
            self->refreshThumbnail();
            return;
        }
        const auto context = camlib::Privacy::Context::current();
        const auto alert = camlib::Privacy::libraryAlert(context);
        if (alertIsDue(self->m_libraryAlertCause, alert.title + "\n" + alert.message))
            camlib::Privacy::showLibraryAlert(*self, context);
    });
}

bool CameraViewController::keyPressed(const kit::KeyEvent& event) {
    if (event.key == kit::Key::escape && m_shutterTimer.isRunning()) {
        cancelTimedRun();
        return true;
    }
    // Desktops often keep the volume keys for themselves; Space and Return take their place.
    if ((event.key == kit::Key::space || event.key == kit::Key::enter) && !event.control &&
        !event.alt) {
        volumeShutter();
        return true;
    }
    if (event.key == kit::Key::f1) {
        showShortcuts();
        return true;
    }
    if (event.key != kit::Key::character || event.alt)
        return false;
    // Each shortcut presses its button, so the button's own rules (enabled, shown, feedback)
    // apply unchanged.
    const auto press = [](kit::Button* button) {
        if (button && button->isEnabled() && button->isUserInteractionEnabled() &&
            !button->isHidden() && button->alpha() > 0.01 && button->superview() &&
            !button->superview()->isHidden() && button->superview()->alpha() > 0.01)
            button->sendActions(kit::ControlEvent::touchUpInside);
    };
    if (event.control) {
        switch (event.character) {
        case U'z':
            press(undoButton);
            return true;
        case U'o':
            importFromLibrary();
            return true;
        case U',':
            press(settingsButton);
            return true;
        case U'?':
        case U'/':
            if (event.character == U'?' || event.shift)
                showShortcuts();
            return true;
        default:
            return false;
        }
    }
    switch (event.character) {
    case U'f':
        press(flashButton);
        return true;
    case U'g':
        press(gridButton);
        return true;
    case U'c':
        press(flipButton);
        return true;
    case U'1':
        press(m_ultraWideCameraButton);
        return true;
    case U'2':
        press(m_wideCameraButton);
        return true;
    case U'3':
        press(telephotoButton);
        return true;
    default:
        return false;
    }
}

void CameraViewController::showShortcuts() {
    auto help = kit::AlertController::create(kit::tr("Keyboard shortcuts"), shortcutsText());
    help->addAction({kit::tr("Close"), kit::AlertAction::Style::cancel, {}});
    present(help, true);
}

std::string CameraViewController::shortcutsText() {
    return kit::tr("Space, Return, volume keys: shutter\n"
                   "Ctrl+Z: undo the last pass\n"
                   "F: flash    G: grid    C: flip camera\n"
                   "1 / 2 / 3: ultra-wide / wide / telephoto\n"
                   "Ctrl+O: import from the library\n"
                   "Ctrl+,: settings\n"
                   "F1 or Ctrl+?: these shortcuts\n"
                   "Ctrl+Q: quit");
}

// MARK: Shutter sequence

void CameraViewController::shutterButtonDidTap(kit::Button&) {
    shutterPressed();
}

void CameraViewController::shutterPressed() {
    if (m_shutterTimer.isRunning()) {
        controlFeedback();
        cancelTimedRun();
        return;
    }
    if (m_priselShutterState == PriselShutterState::finish)
        return;
    const uilib::Config& config = uilib::Config::shared();
    const ShutterTimer::Settings settings{static_cast<double>(config.startDelay()),
                                          config.captureInterval()};
    if (!ShutterTimer::isTimed(settings)) {
        takePass();
        return;
    }
    const auto passesLeft =
        static_cast<int>(PriselShutterState::finish - m_priselShutterState.rawValue());
    m_shutterTimer.start(settings, passesLeft);
}

void CameraViewController::cancelTimedRun() {
    m_shutterTimer.cancel();
    updateCountdown();
}

void CameraViewController::updateCountdown() {
    if (!m_countdownView)
        return;
    m_countdownView->setCountdown(m_shutterTimer.secondsLeft(), m_shutterTimer.fractionLeft());
    const bool running = m_shutterTimer.isRunning();
    if (running == m_countdownShown)
        return;
    m_countdownShown = running;
    // Undo cancels a run, so it takes taps while one waits, even before the first pass.
    const bool undoable = running || m_canDelete;
    undoButton->setUserInteractionEnabled(undoable);
    undoButton->setAlpha(undoable ? 1.0 : 0.3);
}

void CameraViewController::updateGhost() {
    if (!m_ghostView)
        return;
    // The frame before the pass that is next: cyan's while magenta is next, magenta's while
    // yellow is.
    std::optional<kit::Image> frame;
    if (m_priselShutterState == PriselShutterState::magenta)
        frame = m_passFrames[0];
    else if (m_priselShutterState == PriselShutterState::yellow)
        frame = m_passFrames[1];
    const bool shown = uilib::Config::shared().ghostOverlay() && frame && !frame->isEmpty();
    m_ghostView->setHidden(!shown);
    m_ghostView->setImage(shown ? frame : std::nullopt);
    m_ghostView->setTransform(m_camera->isFrontCamera() ? kit::AffineTransform::scale(-1, 1)
                                                        : kit::AffineTransform::identity());
}

void CameraViewController::takePass() {
    // A capture still running keeps the shutter off: keys and volume presses wait for it as a
    // tap on the disabled button would.
    if (m_priselShutterState == PriselShutterState::finish || !shutterButton->isEnabled())
        return;
    controlFeedback();
    shutterButton->setEnabled(false);
    m_camera->capture([weak = weakSelf<CameraViewController>()](std::optional<kit::Image> image) {
        // A failed capture ends a timed run: its later passes would not be the ones meant.
        if (auto self = weak.lock(); self && !image)
            self->cancelTimedRun();
        if (auto self = weak.lock())
            self->handleImage(std::move(image));
        if (auto self = weak.lock()) {
            self->shutterButton->setEnabled(true);
            self->m_shutterTimer.passCompleted();
        }
    });
}

void CameraViewController::handleImage(std::optional<kit::Image> image) {
    if (!image)
        return;
    if (m_priselShutterState == PriselShutterState::finish) {
        // Nothing to fill: the passes start over.
        m_priselShutterState.next();
        updateStateViews();
        m_canDelete = true;
        undoButton->setUserInteractionEnabled(m_canDelete);
        undoButton->setAlpha(1.0);
        return;
    }
    fillPass(m_priselShutterState, slotCopy(*image), image);
}

kit::ImageView& CameraViewController::slotView(PriselShutterState pass) const {
    switch (pass.value()) {
    case PriselShutterState::cyan:
        return *cyanImageView;
    case PriselShutterState::magenta:
        return *magentaImageView;
    case PriselShutterState::yellow:
    case PriselShutterState::finish:
        break;
    }
    return *yellowImageView;
}

kit::PixelSize CameraViewController::slotPixels() const {
    const kit::Size size = cyanImageView ? cyanImageView->bounds().size : kit::Size{};
    const double scale = kit::Screen::main().scale();
    if (!(size.width > 0 && size.height > 0 && size.width < 1e5 && size.height < 1e5))
        return {};
    return {static_cast<int>(std::ceil(size.width * scale)),
            static_cast<int>(std::ceil(size.height * scale))};
}

kit::Image CameraViewController::slotCopy(const kit::Image& frame) const {
    const kit::PixelSize bound = slotPixels();
    const kit::PixelSize stored = frame.pixelSize();
    const kit::PixelSize shown =
        kit::swapsAxes(frame.orientation()) ? kit::PixelSize{stored.height, stored.width} : stored;
    const int factor = kit::coveringReduction(shown, bound);
    if (bound.isEmpty() || factor < 2)
        return frame;
    auto small = kit::reducedCrop(frame, kit::Rect(0, 0, stored.width, stored.height), factor,
                                  frame.orientation());
    return small ? *small : frame;
}

void CameraViewController::fillPass(PriselShutterState pass, const kit::Image& shown,
                                    const std::optional<kit::Image>& frame) {
    const auto index = static_cast<std::size_t>(pass.rawValue());
    kit::ImageView& view = slotView(pass);
    view.setTransform(m_camera->isFrontCamera() ? kit::AffineTransform::scale(-1, 1)
                                                : kit::AffineTransform::identity());
    view.setImage(shown);
    m_passTokens[index] = ++m_tokenCount;
    m_passPending[index] = !frame;
    m_passFrames[index] = frame ? *frame : shown;
    if (frame)
        setModelFrame(pass, *frame);
    if (pass == PriselShutterState::yellow) {
        // The overlay covers the wait for the merge (and for the full pictures) at once.
        uilib::HUD::show();
        m_mergeDue = true;
    }
    m_priselShutterState = pass;
    m_priselShutterState.next();
    updateStateViews();
    m_canDelete = true;
    undoButton->setUserInteractionEnabled(m_canDelete);
    undoButton->setAlpha(1.0);
    mergeWhenReady();
}

void CameraViewController::mergeWhenReady() {
    if (!m_mergeDue || m_merging || m_priselShutterState != PriselShutterState::finish)
        return;
    for (const bool pending : m_passPending)
        if (pending)
            return;
    m_mergeDue = false;
    m_merging = true;
    // Frames the merge has to use as they are, told on the global queue before the
    // completion; shown once the editor is up, so that it does not cover them.
    auto notices = std::make_shared<std::vector<std::string>>();
    m_priselModel->setAlignsPasses(
        uilib::Config::shared().alignPasses(),
        [notices](std::string notice) { notices->push_back(std::move(notice)); });
    m_priselModel->mergeImages(
        [weak = weakSelf<CameraViewController>(), notices](std::optional<kit::Image> merged) {
            kit::DispatchQueue::main().async([weak, notices, merged = std::move(merged)] {
                auto self = weak.lock();
                if (self) {
                    self->m_merging = false;
                    if (merged)
                        self->m_router->showEditViewController(
                            self, *merged, uilib::EditViewController::SourceType::camera, {});
                }
                // Gone in the same turn as the editor comes up: no frame shows neither.
                uilib::HUD::dismiss();
                if (!merged)
                    uilib::HUD::showError("");
                for (auto& notice : *notices)
                    uilib::HUD::showNotice(std::move(notice));
                if (self)
                    self->resetShutterState();
            });
        });
}

// One import between its Done and its full picture, on the main thread only. The small copy
// and the full picture are made apart and may arrive in either order.
struct CameraViewController::ImportTicket {
    PriselShutterState pass = PriselShutterState::cyan;
    std::uint64_t tokenAtDone = 0;
    bool previewArrived = false;
    // The token the pass got when the small copy showed; none when the import was dropped.
    std::optional<std::uint64_t> landed;
    bool frameArrived = false;
    std::optional<kit::Image> frame;
};

void CameraViewController::importPass(kit::ImageCropViewController::CropPlan plan) {
    if (m_priselShutterState == PriselShutterState::finish) {
        handleImage(plan.render());
        return;
    }
    auto ticket = std::make_shared<ImportTicket>();
    ticket->pass = m_priselShutterState;
    ticket->tokenAtDone = m_passTokens[static_cast<std::size_t>(ticket->pass.rawValue())];
    // The last pass's overlay shows from this Done until the editor.
    if (ticket->pass == PriselShutterState::yellow)
        uilib::HUD::show();
    // As during a capture: no other pass starts until this one shows.
    shutterButton->setEnabled(false);
    ++m_importsInFlight;
    auto shared = std::make_shared<const kit::ImageCropViewController::CropPlan>(std::move(plan));
    const auto weak = weakSelf<CameraViewController>();
    m_background([weak, shared, ticket, bound = slotPixels()] {
        std::optional<kit::Image> preview = shared->preview(bound);
        kit::DispatchQueue::main().async([weak, ticket, preview = std::move(preview)] {
            if (auto self = weak.lock())
                self->importedPreviewArrived(*ticket, preview);
        });
    });
    m_background([weak, shared, ticket] {
        std::optional<kit::Image> frame = shared->render();
        kit::DispatchQueue::main().async([weak, ticket, frame = std::move(frame)]() mutable {
            if (auto self = weak.lock())
                self->importedFrameArrived(*ticket, std::move(frame));
        });
    });
}

void CameraViewController::importedPreviewArrived(ImportTicket& ticket,
                                                  const std::optional<kit::Image>& preview) {
    const PriselShutterState pass = ticket.pass;
    const auto index = static_cast<std::size_t>(pass.rawValue());
    ticket.previewArrived = true;
    shutterButton->setEnabled(true);
    // Undone or filled otherwise meanwhile: this import is no longer wanted.
    if (!preview || m_priselShutterState != pass || m_passTokens[index] != ticket.tokenAtDone) {
        if (pass == PriselShutterState::yellow && !m_merging && !m_mergeDue)
            uilib::HUD::dismiss();
        if (!preview)
            uilib::HUD::showError("");
    } else {
        fillPass(pass, *preview, std::nullopt);
        ticket.landed = m_passTokens[index];
    }
    if (ticket.frameArrived)
        finishImport(ticket);
}

void CameraViewController::importedFrameArrived(ImportTicket& ticket,
                                                std::optional<kit::Image> frame) {
    ticket.frameArrived = true;
    ticket.frame = std::move(frame);
    if (ticket.previewArrived)
        finishImport(ticket);
}

void CameraViewController::finishImport(ImportTicket& ticket) {
    --m_importsInFlight;
    const PriselShutterState pass = ticket.pass;
    const auto index = static_cast<std::size_t>(pass.rawValue());
    if (!ticket.landed || m_passTokens[index] != *ticket.landed || !m_passPending[index])
        return;
    m_passPending[index] = false;
    if (!ticket.frame) {
        // No memory for the full picture: the pass is taken back, as if undone.
        m_mergeDue = false;
        m_passTokens[index] = ++m_tokenCount;
        m_passFrames[index].reset();
        m_priselShutterState = pass;
        updateStateViews();
        m_canDelete = m_priselShutterState != PriselShutterState::cyan;
        undoButton->setUserInteractionEnabled(m_canDelete);
        undoButton->setAlpha(m_canDelete ? 1.0 : 0.3);
        uilib::HUD::dismiss();
        uilib::HUD::showError("");
        return;
    }
    m_passFrames[index] = ticket.frame;
    setModelFrame(pass, *ticket.frame);
    ticket.frame.reset();
    updateGhost();
    mergeWhenReady();
}

void CameraViewController::setModelFrame(PriselShutterState pass, const kit::Image& frame) {
    switch (pass.value()) {
    case PriselShutterState::cyan:
        m_priselModel->setCyanImage(frame);
        break;
    case PriselShutterState::magenta:
        m_priselModel->setMagentaImage(frame);
        break;
    case PriselShutterState::yellow:
        m_priselModel->setYellowImage(frame);
        break;
    case PriselShutterState::finish:
        break;
    }
}

void CameraViewController::undoButtonDidTap(kit::Button&) {
    controlFeedback();
    if (m_shutterTimer.isRunning()) {
        cancelTimedRun();
        return;
    }
    undo();
}

void CameraViewController::undo() {
    m_priselShutterState.previous();
    if (m_priselShutterState != PriselShutterState::finish) {
        const auto index = static_cast<std::size_t>(m_priselShutterState.rawValue());
        m_passTokens[index] = ++m_tokenCount;
        m_passPending[index] = false;
        m_passFrames[index].reset();
    }
    // A merge still waiting for full pictures is off, and so is its overlay.
    if (m_mergeDue)
        uilib::HUD::dismiss();
    m_mergeDue = false;
    updateStateViews();
    m_canDelete = m_priselShutterState != PriselShutterState::cyan;
    undoButton->setUserInteractionEnabled(m_canDelete);
    undoButton->setAlpha(m_canDelete ? 1.0 : 0.3);
}

void CameraViewController::resetShutterState() {
    m_priselShutterState = PriselShutterState::cyan;
    for (auto& frame : m_passFrames)
        frame.reset();
    updateStateViews();
    m_canDelete = false;
    undoButton->setUserInteractionEnabled(false);
    undoButton->setAlpha(0.3);
}

void CameraViewController::updateStateViews() {
    const kit::Color off = uilib::palette::imageIcon();
    const auto& s = m_priselShutterState;
    cyanIndicatorView->setBackgroundColor(s.isCyanIndicatorOn() ? catalog().cyan : off);
    magentaIndicatorView->setBackgroundColor(s.isMagentaIndicatorOn() ? catalog().magenta : off);
    yellowIndicatorView->setBackgroundColor(s.isYellowIndicatorOn() ? catalog().yellow : off);
    cyanImageView->setHidden(s.isCyanImageHidden());
    magentaImageView->setHidden(s.isMagentaImageHidden());
    yellowImageView->setHidden(s.isYellowImageHidden());
    filterView->setBackgroundColor(s.filterColor());
    updateGhost();
}

// MARK: Controls

void CameraViewController::flashButtonDidTap(kit::Button&) {
    controlFeedback();
    m_camera->toggleFlash();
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
    updateGhost();
    uilib::animate(0.2, 0,
                   [self = std::static_pointer_cast<CameraViewController>(shared_from_this())] {
                       self->zoomBaseView->setAlpha(self->m_camera->isFrontCamera() ? 0 : 1);
                   });
    resetZoomButtons();
}

void CameraViewController::ultraWideCameraButton(kit::Button&) {
    controlFeedback();
    m_camera->switchToUltraWideCamera();
    const kit::Color accent = catalog().accent;
    chain(*telephotoButton).title("2").titleColor(kit::Color::white());
    chain(*m_wideCameraButton).title("1").titleColor(kit::Color::white());
    chain(*m_ultraWideCameraButton)
        .title(std::string("0.5") + multiplicationSign)
        .titleColor(accent);
}

void CameraViewController::wideCameraButton(kit::Button&) {
    controlFeedback();
    m_camera->switchToWideCamera();
    resetZoomButtons();
}

void CameraViewController::telephotoCameraButton(kit::Button&) {
    controlFeedback();
    m_camera->switchToTelephotoCamera();
    const kit::Color accent = catalog().accent;
    chain(*telephotoButton).title(std::string("2") + multiplicationSign).titleColor(accent);
    chain(*m_wideCameraButton).title("1").titleColor(kit::Color::white());
    chain(*m_ultraWideCameraButton).title(".5").titleColor(kit::Color::white());
}

void CameraViewController::resetZoomButtons() {
    chain(*telephotoButton).title("2").titleColor(kit::Color::white());
    chain(*m_wideCameraButton)
        .title(std::string("1") + multiplicationSign)
        .titleColor(catalog().accent);
    chain(*m_ultraWideCameraButton).title(".5").titleColor(kit::Color::white());
}

// MARK: Appearance

void CameraViewController::updateStyle() {
    kit::DispatchQueue::main().async([weak = weakSelf<CameraViewController>()] {
        auto self = weak.lock();
        if (!self)
            return;
        const kit::Color appBar = uilib::palette::appBar();
        const kit::Color imageIcon = uilib::palette::imageIcon();
        const CatalogItems& items = self->catalog();
        const kit::Color accent = items.accent;
        self->topSafeArea->setBackgroundColor(appBar);
        self->headerView->setBackgroundColor(appBar);
        self->footerView->setBackgroundColor(appBar);
        self->bottomSafeArea->setBackgroundColor(appBar);
        self->contentView->setBackgroundColor(uilib::palette::background());
        chain(*self->shutterButton)
            .border(imageIcon, 1)
            .background(uilib::Config::shared().isDarkTheme() ? imageIcon : appBar);
        chain(*self->flipButton).image(items.flip, imageIcon).background(appBar);
        chain(*self->gridButton).image(items.grid, self->m_isGridOn ? accent : imageIcon);
        chain(*self->undoButton).image(items.undo, imageIcon);
        const bool flashOn = self->m_camera->isFlashOn();
        chain(*self->flashButton)
            .image(flashOn ? items.flashOn : items.flashOff, flashOn ? accent : imageIcon);
        chain(*self->settingsButton).image(items.settings, imageIcon);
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
    const auto asset = m_assetLoader->latestAsset();
    if (!asset) {
        // An empty library: a plus invites the import instead of an empty square.
        photoImageView->setImage(catalog().plus);
        return;
    }
    const double scale = kit::Screen::main().scale();
    m_imageLoader->requestImage(
        *asset, kit::Size{48 * scale, 48 * scale},
        [weak = weakSelf<CameraViewController>()](std::optional<kit::Image> image) {
            auto self = weak.lock();
            if (self && image)
                self->photoImageView->setImage(*image);
        });
}

void CameraViewController::photoDidTap(kit::TapGestureRecognizer&) {
    importFromLibrary();
}

void CameraViewController::importFromLibrary() {
    auto picker = std::make_shared<kit::ImagePickerController>();
    picker->setSourceType(kit::ImagePickerController::SourceType::photoLibrary);
    picker->setAllowsEditing(false);
    picker->setDelegate(std::static_pointer_cast<CameraViewController>(shared_from_this()));
    present(picker, true);
}

void CameraViewController::imagePickerControllerDidFinishPickingMediaWithInfo(
    kit::ImagePickerController&, const kit::ImagePickerController::MediaInfo& info) {
    const auto entry = info.find(std::string(kit::ImagePickerController::originalImageKey));
    if (entry == info.end())
        return;
    const auto* picked = std::any_cast<kit::Image>(&entry->second);
    if (!picked || picked->isEmpty())
        return;
    // A new image over the same pixels, keeping the picked one's scale and orientation.
    kit::Image image = kit::Image(*picked);
    dismiss(true, [weak = weakSelf<CameraViewController>(), image] {
        if (auto self = weak.lock())
            self->presentCropScreen(image);
    });
}

void CameraViewController::imagePickerControllerDidCancel(kit::ImagePickerController& picker) {
    if (auto* presenter = picker.presentingViewController())
        presenter->dismiss(true);
}

void CameraViewController::presentCropScreen(const kit::Image& image) {
    auto crop = kit::ImageCropViewController::create(kit::CroppingStyle::defaultStyle, image);
    crop->setResetAspectRatioEnabled(true);
    crop->setAspectRatioLockEnabled(true);
    crop->setAspectRatioPickerButtonHidden(true);
    crop->setAspectRatioLockDimensionSwapEnabled(false);
    crop->setCancelButtonTitle(camlib::localized("cancel"));
    crop->setDoneButtonTitle(camlib::localized("done"));
    crop->setAspectRatioPreset(kit::AspectRatioPreset::custom);
    crop->setCustomAspectRatio(m_camera->previewSize());
    crop->setResetButtonHidden(true);
    crop->setRotateButtonsHidden(false);
    crop->setRotateClockwiseButtonHidden(false);
    // Done hands over the crop before any pixel is copied: the full-size work runs off the
    // main thread while the cropper goes away and the pass shows a small copy.
    crop->onDidChooseCrop =
        [weak = weakSelf<CameraViewController>()](kit::ImageCropViewController::CropPlan plan) {
            if (auto self = weak.lock())
                self->dismiss(true);
            if (auto self = weak.lock())
                self->importPass(std::move(plan));
        };
    crop->onDidFinishCancelled = [weak = weakSelf<CameraViewController>()](bool) {
        if (auto self = weak.lock())
            self->dismiss(true);
    };
    present(crop, true);
}

} // namespace prisel
