#pragma once

#include "Camera/CaptureSettings.h"
#include "Camera/PriselShutterState.h"
#include "Camera/ShutterTimer.h"
#include "composite/PriselModel.h"
#include "device/Camera.h"
#include "kit/image/Image.h"
#include "kit/ui/Device.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace prisel {

// What the session is doing. Exactly one at a time; the calls a phase does not accept are
// ignored (or queued, for frames and imports), as the table in CaptureSessionTests sets out.
enum class CapturePhase {
    // Waiting for the user: a press, an import or an undo.
    ready,
    // A capture is with the camera; its frame fills the pass current when it comes back.
    capturing,
    // An import's Done came; the pass waits for the import's small copy.
    importing,
    // The three passes are in: the merge waits for the imports' full pictures, or runs.
    merging,
};

// One photograph in the making, without any view: the current pass, a record per pass, the
// camera capture in flight, the imports (one made at a time, further ones queued behind it),
// the timed run of the shutter and the merge request to the model. The capture screen renders
// it and forwards the user's actions to it. Made with create(); main thread only, and every
// callback that can outlive a call holds the session weakly.
class CaptureSession final : public std::enable_shared_from_this<CaptureSession> {
  public:
    struct Services {
        std::shared_ptr<Camera> camera;
        std::shared_ptr<PriselModel> priselModel;
        // Runs an import's work off the main thread; empty means the global queue.
        std::function<void(std::function<void()>)> background;
        // The size in pixels a pass preview needs, which the small copy of a captured frame
        // still covers; empty or an empty size means previews are the frames themselves.
        std::function<kit::PixelSize()> slotPixels;
        // How the phone is held, read as each pass is taken; empty means upright.
        std::function<kit::DeviceOrientation()> deviceOrientation = {};
    };

    // What the owner hears, all on the main thread, each right after the change it reports.
    struct Listener {
        // Anything the screen shows changed: the pass, a record, the phase, the countdown.
        std::function<void()> changed;
        // A pass is being taken, or the shutter ended a timed run: the press to feel.
        std::function<void()> feedback;
        // The merge came back with the picture or why there is none; the session is back in
        // cyan. The notices say which frames the merge had to use as they are.
        std::function<void(PriselModel::MergeOutcome merged, std::vector<std::string> notices)>
            merged;
        // An import could not be made (no memory for it); its pass is empty again.
        std::function<void()> importFailed;
        // The camera or its lens changed after the camera had taken a pass of this set, so the
        // passes will not line up. Heard once per set.
        std::function<void()> cameraChangedMidSet = {};
        // The camera took a pass of this set with the phone held another way than for an
        // earlier pass still in, so the passes will not line up; they are merged as taken.
        // Heard once per set.
        std::function<void()> phoneTurnedMidSet = {};
    };

    // One pass as it stands.
    struct PassRecord {
        // What the model has (or, while the full picture is being made, the small copy): the
        // ghost shows it. Empty once the pass is undone or the photograph starts over.
        std::optional<kit::Image> frame;
        // What the pass preview shows; kept after an undo, as the preview only hides.
        std::optional<kit::Image> shown;
        // Whether the preview is mirrored (the front camera took it).
        bool mirrored = false;
        // Changes whenever the pass is filled or undone, so late work lands only where meant.
        std::uint64_t token = 0;
        // The full picture of an import is still being made.
        bool pending = false;
        // The camera took it; an import or a crop was made with no lens.
        bool captured = false;
        // How the frame shows upright: for a capture, how the phone was held when it was
        // taken; an import's picture is upright as it is.
        kit::Orientation upright = kit::Orientation::up;
    };

    // An import's two halves, each run once on the background runner: the small copy for the
    // pass preview and the full picture for the model. None means no memory for it.
    struct ImportJob {
        std::function<std::optional<kit::Image>()> makePreview;
        std::function<std::optional<kit::Image>()> makeFrame;
    };

    [[nodiscard]] static std::shared_ptr<CaptureSession> create(Services services);
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    void setListener(Listener listener) { m_listener = std::move(listener); }
    // Read by the next press, the next merge and the ghost.
    void setSettings(const CaptureSettings& settings) { m_settings = settings; }
    [[nodiscard]] const CaptureSettings& settings() const { return m_settings; }

    // The shutter (button, volume keys, Space, Return): ends a timed run in progress, else
    // starts one when the settings ask for it, else takes the current pass.
    void press();
    // A frame for the current pass from outside the camera (a crop made at once). Waits behind
    // a capture or an import in progress; while merging it starts the passes over.
    void handleImage(std::optional<kit::Image> image);
    // An import's Done for the current pass. Waits behind a capture, an import or a merge in
    // progress and then fills the pass current at that time.
    void importPass(ImportJob job);
    // Ends a timed run, else takes back the newest frame or import not yet shown (one waiting
    // its turn, or the import waiting for its small copy), else steps the pass back.
    void undo();
    // Ends a timed run; the passes it took stay.
    void cancelTimedRun();
    // The user switched the camera or its lens. Tells the listener when the camera took a pass
    // of this set that is still in, unless it has been told for this set already; the set goes
    // on either way. A set starts over each time the cyan pass is filled again.
    void cameraChanged();
    // Back to cyan with nothing to undo; the model keeps its frames. A capture in flight still
    // fills the pass current when it comes back; an import waiting for its small copy is off.
    void reset();

    [[nodiscard]] CapturePhase phase() const { return m_phase; }
    [[nodiscard]] PriselShutterState pass() const { return m_pass; }
    [[nodiscard]] bool canDelete() const { return m_canDelete; }
    // Whether the camera took all three passes of the last merge (none was imported), so that the
    // merged picture may carry the camera's name.
    [[nodiscard]] bool mergedFromCamera() const { return m_mergedFromCamera; }
    [[nodiscard]] const PassRecord& record(PriselShutterState pass) const;
    // Whether the shutter shows as ready: it takes a pass only when ready, and in finish it
    // stays as it was, its presses ignored. A pass undone while the model merges cannot be
    // taken before the merge comes back.
    [[nodiscard]] bool isShutterReady() const {
        return m_phase == CapturePhase::ready || m_pass == PriselShutterState::finish;
    }
    // Whether the undo button takes taps: a pass to undo, a timed run to end or an import to
    // take back.
    [[nodiscard]] bool isUndoable() const {
        return m_canDelete || m_shutterTimer.isRunning() || m_phase == CapturePhase::importing ||
               !m_waiting.empty();
    }
    // Whether the progress overlay is due: from the last pass's Done or frame until the merge
    // comes back.
    [[nodiscard]] bool showsProgress() const;
    // Whether a frame or an import waits its turn, an import is being made (either half) or
    // a merge runs.
    [[nodiscard]] bool isPassWorkPending() const {
        return m_liveImports > 0 || !m_waiting.empty() || m_mergeRequested;
    }
    // The frame taken before the pass that is next, while the ghost setting is on.
    [[nodiscard]] std::optional<kit::Image> ghostFrame() const;
    [[nodiscard]] const ShutterTimer& shutterTimer() const { return m_shutterTimer; }

  private:
    struct ImportTicket;

    explicit CaptureSession(Services services);
    void takePass();
    void captureArrived(std::optional<kit::Image> image);
    void acceptFrame(const kit::Image& image, bool captured);
    void fillPass(PriselShutterState pass, const kit::Image& shown,
                  const std::optional<kit::Image>& frame, bool captured);
    // Tells the listener, once per set, when `pass` was taken with the phone held otherwise
    // than an earlier captured pass of the set.
    void checkTurnedMidSet(PriselShutterState pass);
    void startImport(ImportJob job);
    void previewArrived(const std::shared_ptr<ImportTicket>& ticket,
                        std::optional<kit::Image> preview);
    void frameArrived(const std::shared_ptr<ImportTicket>& ticket, std::optional<kit::Image> frame);
    void finishImport(ImportTicket& ticket);
    void stepBack();
    void mergeWhenReady();
    void mergeDone(PriselModel::MergeOutcome merged, std::vector<std::string> notices);
    // Starts the oldest waiting frame or import once the session is ready for it.
    void startWaiting();
    void setModelFrame(PriselShutterState pass, const kit::Image& frame);
    [[nodiscard]] kit::Image slotCopy(const kit::Image& frame) const;
    [[nodiscard]] PassRecord& recordOf(PriselShutterState pass);
    void notifyChanged() const;

    Services m_services;
    Listener m_listener;
    CaptureSettings m_settings;
    CapturePhase m_phase = CapturePhase::ready;
    PriselShutterState m_pass = PriselShutterState::cyan;
    bool m_canDelete = false;
    bool m_mergedFromCamera = false;
    std::array<PassRecord, 3> m_records;
    std::uint64_t m_tokenCount = 0;
    ShutterTimer m_shutterTimer;
    // The import whose small copy the current pass waits for.
    std::shared_ptr<ImportTicket> m_import;
    // Frames and imports that came while the session was busy, oldest first.
    std::deque<std::function<void()>> m_waiting;
    // Imports from Done until both halves are back.
    int m_liveImports = 0;
    // The model is merging; its completion brings the session back to cyan.
    bool m_mergeRequested = false;
    // The token of the cyan pass of the set whose camera change has been told, if any.
    std::optional<std::uint64_t> m_cameraChangeToldFor;
    std::optional<std::uint64_t> m_turnToldFor;
    // How the frame of the capture in flight will show upright, as the phone was held at the
    // press.
    kit::Orientation m_captureUpright = kit::Orientation::up;
};

} // namespace prisel
