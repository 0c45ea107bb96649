/*
 * Implements the camera screen's Camera interface by choosing one source (PipeWire, a V4L2 webcam
 * or the built-in scene) on first use, keeping it, and passing each control on to it. The
 * constructor links a preview channel to the preview view and registers background, foreground and
 * orientation observers, which the destructor removes. m_running and m_paused track
 * startCamera/stopCamera and the background pause, so the source streams only while both allow it.
 * Cameras made without options take their choice from one process-wide value.
 */
#include "camera-library/CameraImpl.h"

#include "camera-library/CameraPortal.h"
#include "camera-library/CaptureRequest.h"
#include "camera-library/DeviceProbe.h"
#include "camera-library/PipeWireCameras.h"
#include "camera-library/PipeWireSource.h"
#include "camera-library/PreviewView.h"
#include "camera-library/SceneSource.h"
#include "camera-library/V4l2DeviceFactory.h"
#include "camera-library/WebcamSource.h"
#include "kit/dispatch/Clock.h"
#include "kit/ui/Application.h"
#include "kit/ui/Device.h"
#include "kit/ui/NotificationCenter.h"
#include "kit/ui/Screen.h"

#include <cmath>

namespace camlib {

namespace {

// A function-local static, so the shared choice exists before any camera reads it; it starts
// default-constructed until setSourceChoice runs.
SourceChoice& processChoice() {
    static SourceChoice choice;
    return choice;
}

// Reads the process-wide choice at construction time, so a later setSourceChoice does not affect
// cameras already made.
CameraImpl::Options defaultOptions() {
    CameraImpl::Options options;
    options.choice = CameraImpl::sourceChoice();
    return options;
}

} // namespace

void CameraImpl::setSourceChoice(SourceChoice choice) {
    processChoice() = std::move(choice);
}

SourceChoice CameraImpl::sourceChoice() {
    return processChoice();
}

CameraImpl::CameraImpl() : CameraImpl(defaultOptions()) {}

// The delivery callback holds only a weak pointer, so the channel does not keep the preview view
// alive; once the view is gone, frames are dropped.
CameraImpl::CameraImpl(Options options)
    : m_options(std::move(options)), m_preview(PreviewView::create()),
      m_channel(PreviewChannel::create(
          [preview = std::weak_ptr<PreviewView>(m_preview)](PreviewChannel::Delivery delivery) {
              if (auto view = preview.lock())
                  view->apply(std::move(delivery));
          })) {
    // Empty options are filled in here, so source() and pipewireSource() can dereference devices,
    // sceneClock and pipewire without checks.
    if (!m_options.devices)
        m_options.devices = std::make_shared<V4l2DeviceFactory>();
    if (!m_options.sceneClock)
        m_options.sceneClock = std::make_shared<kit::SteadyClock>();
    if (!m_options.pipewire)
        m_options.pipewire = PipeWireRemote::current();
    auto& center = kit::NotificationCenter::defaultCenter();
    m_observers.push_back(
        center.addObserver(kit::Application::didEnterBackgroundNotification,
                           [this](const kit::Notification&) { enterBackground(); }));
    m_observers.push_back(
        center.addObserver(kit::Application::willEnterForegroundNotification,
                           [this](const kit::Notification&) { enterForeground(); }));
    m_observers.push_back(center.addObserver(
        kit::Device::orientationDidChangeNotification, [this](const kit::Notification&) {
            // Before the first source() call there is no source yet; the orientation is then
            // passed on by startCamera instead.
            if (m_source)
                m_source->setDeviceOrientation(kit::Device::current().orientation());
        }));
}

CameraImpl::~CameraImpl() {
    // Observers are removed first, so no notification can reach this object while it is being torn
    // down.
    for (const auto token : m_observers)
        kit::NotificationCenter::defaultCenter().removeObserver(token);
    // The source's thread ends before the channel it publishes into closes.
    m_source.reset();
    m_channel->close();
}

std::string CameraImpl::cameraName() const {
    return source().name();
}

// Const but fills the mutable cache; each getter below goes through it, so any of them may make
// the source. PipeWire is tried before the V4L2 devices.
CameraSource& CameraImpl::source() const {
    if (m_source)
        return *m_source;
    if (auto pipewire = pipewireSource()) {
        m_source = std::move(pipewire);
        m_sourceKind = SourceChoice::Kind::pipewire;
        // The current lens is applied to a new source, so a lens chosen before the source existed
        // still takes effect.
        m_source->setLens(m_lens);
        return *m_source;
    }
    std::vector<DeviceProbe> probes;
    WebcamSource::Settings settings;
    settings.captureTimeout = m_options.captureTimeout;
    settings.torchWarmUp = m_options.torchWarmUp;
    switch (m_options.choice.kind) {
    case SourceChoice::Kind::scene:
        break;
    // An explicit device probes only its own path; if that probe finds nothing, a WebcamSource is
    // still made and reports the failure rather than falling back to the scene.
    case SourceChoice::Kind::device:
        settings.paths = {m_options.choice.devicePath};
        probes = probeDevices(*m_options.devices, settings.paths);
        break;
    case SourceChoice::Kind::automatic:
        probes = probeDevices(*m_options.devices, m_options.devices->devicePaths());
        break;
    case SourceChoice::Kind::pipewire:
        break; // made above
    }
    // The scene stands in only where no device node is there at all; a camera the user may
    // not open is reported as such instead of being hidden behind the scene.
    if (m_options.choice.kind == SourceChoice::Kind::scene ||
        (m_options.choice.kind == SourceChoice::Kind::automatic && probes.empty())) {
        m_source = std::make_unique<SceneSource>(m_channel, m_options.sceneClock,
                                                 m_options.scenePreviewFrameRate);
    } else {
        m_source = std::make_unique<WebcamSource>(m_channel, m_options.devices, std::move(probes),
                                                  std::move(settings));
        m_sourceKind = SourceChoice::Kind::device;
    }
    m_source->setLens(m_lens);
    return *m_source;
}

std::unique_ptr<CameraSource> CameraImpl::pipewireSource() const {
    const PipeWireRemote& remote = *m_options.pipewire;
    const bool chosen = m_options.choice.kind == SourceChoice::Kind::pipewire;
    // Returns none unless PipeWire was chosen, or the choice is automatic and the remote is not
    // empty.
    if (!chosen && (m_options.choice.kind != SourceChoice::Kind::automatic || remote.isEmpty()))
        return nullptr;
    // Through the socket the cameras are listed now, which answers the automatic choice and
    // the side before the first start; the portal tells only whether there is a camera.
    std::vector<PipeWireCamera> cameras;
    if (!remote.socket.empty())
        cameras = listCameras(remote.socket, m_options.pipewireTimeout).cameras;
    // An explicit PipeWire choice is made even when no camera is listed. An automatic choice needs
    // a listed camera or a portal that reports one.
    if (!chosen && cameras.empty() && !(remote.portal && remote.portal->isCameraPresent()))
        return nullptr;
    PipeWireSource::Settings settings;
    settings.remote = remote;
    settings.nodeName = m_options.choice.nodeName;
    settings.captureTimeout = m_options.captureTimeout;
    return std::make_unique<PipeWireSource>(m_channel, std::move(settings), std::move(cameras));
}

SourceChoice::Kind CameraImpl::sourceKind() const {
    // Called only to make the source, so m_sourceKind is settled; the scene keeps the field's
    // default kind.
    source();
    return m_sourceKind;
}

const Availability& CameraImpl::availability() const {
    return m_preview->availability();
}

bool CameraImpl::isFrontCamera() const {
    return source().isFront();
}

void CameraImpl::setFrontCamera(bool isFrontCamera) {
    if (isFrontCamera != source().isFront())
        flipCamera();
}

bool CameraImpl::hasTelephotoCamera() const {
    return source().hasTelephotoLens();
}

bool CameraImpl::hasUltraWideCamera() const {
    return source().hasUltraWideLens();
}

void CameraImpl::setupPreview(kit::View& view) {
    m_preview->setMirrored(source().isFront());
    m_preview->removeFromSuperview();
    view.insertSubview(m_preview, 0);
    layoutPreview(view.bounds());
}

// For example, a 390 x 844 point frame at scale 3 gives 1170 x 2532 pixels. Non-finite or empty
// frames leave the pixel size default-constructed. The 1e6 cap keeps the int conversion in range.
void CameraImpl::layoutPreview(kit::Rect frame) {
    m_preview->setFrame(frame);
    m_previewSize = frame.size;
    const double scale = kit::Screen::main().scale();
    kit::PixelSize pixels;
    if (std::isfinite(frame.width()) && std::isfinite(frame.height()) && !frame.isEmpty())
        pixels = {static_cast<int>(std::lround(std::min(frame.width() * scale, 1e6))),
                  static_cast<int>(std::lround(std::min(frame.height() * scale, 1e6)))};
    source().setPreviewSize(pixels, scale);
}

void CameraImpl::startCamera() {
    m_preview->setMirrored(source().isFront());
    source().setDeviceOrientation(kit::Device::current().orientation());
    m_running = true;
    // While hidden, the camera is marked running but paused, and enterForeground starts the source
    // later.
    m_paused = !kit::Application::shared().isVisible();
    if (!m_paused)
        source().start();
}

void CameraImpl::stopCamera() {
    // Uses m_source directly, so stopping never makes a source. Clearing m_paused keeps a later
    // foreground event from restarting the camera.
    if (m_source)
        m_source->stop();
    m_running = false;
    m_paused = false;
}

void CameraImpl::enterBackground() {
    if (!m_running || m_paused)
        return;
    m_paused = true;
    if (m_source)
        m_source->stop();
}

void CameraImpl::enterForeground() {
    if (!m_running || !m_paused)
        return;
    m_paused = false;
    source().start();
}

void CameraImpl::focus(kit::Point point) {
    // Before any layout the preview size is empty; returning here avoids dividing by zero. For
    // example, a tap at (195, 422) on a 390 x 844 preview becomes (0.5, 0.5).
    if (m_previewSize.isEmpty())
        return;
    source().focus({point.x / m_previewSize.width, point.y / m_previewSize.height});
}

void CameraImpl::capture(CaptureCompletion completion) {
    auto request = std::make_shared<CaptureRequest>(std::move(completion));
    CameraSource& camera = source();
    // The white preview flash stands in for a lamp only on a front camera without a torch that is
    // actually streaming.
    if (m_flashOn && camera.isFront() && !camera.hasTorch() && isStreaming())
        m_preview->flash();
    camera.capture(std::move(request), m_flashOn);
}

void CameraImpl::flipCamera() {
    source().flip();
    // isFront is read after the flip, so the mirroring follows the side now active.
    m_preview->setMirrored(source().isFront());
    // Each side starts on its wide lens.
    setLens(Lens::wide);
}

void CameraImpl::switchToTelephotoCamera() {
    if (hasTelephotoCamera())
        setLens(Lens::telephoto);
}

void CameraImpl::switchToUltraWideCamera() {
    if (hasUltraWideCamera())
        setLens(Lens::ultraWide);
}

void CameraImpl::switchToWideCamera() {
    setLens(Lens::wide);
}

void CameraImpl::setLens(Lens lens) {
    // The lens is kept here too, so a source made later starts on it.
    m_lens = lens;
    source().setLens(lens);
}

} // namespace camlib
