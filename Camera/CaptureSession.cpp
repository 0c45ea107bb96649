/*
 * Runs the three colour passes of one photograph: cyan, then magenta, then yellow. A pass is
 * filled by a camera capture, by an image handed in, or by an import whose small copy and full
 * picture are made off the main thread. Once yellow is filled the phase becomes merging, and the
 * model merges as soon as no pass still waits for its full picture. The phase gates all work:
 * anything that arrives while the session is not ready is queued in m_waiting, and startWaiting
 * replays it once ready returns. Every filling, undo or reset stamps a pass record with a fresh
 * token, so a late result can tell whether its pass has changed since. Results hop back to the
 * main queue, and every callback holds the session weakly.
 */
#include "Camera/CaptureSession.h"

#include "composite/PriselModel.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ImageTransforms.h"

#include <utility>

namespace prisel {

// One import from its Done until both halves are back. The small copy and the full picture are
// made apart and may arrive in either order.
struct CaptureSession::ImportTicket {
    PriselShutterState pass = PriselShutterState::cyan;
    bool cancelled = false;
    // finishImport runs when both the small copy and the full picture are back, from whichever of
    // the two arrives second.
    bool previewArrived = false;
    // The token the pass got when the small copy showed; none when it did not show.
    std::optional<std::uint64_t> landed;
    bool frameArrived = false;
    std::optional<kit::Image> frame;
};

// Construction goes through create so the session is always owned by a shared_ptr, which the
// weak_from_this captures in the capture, import and merge callbacks need. The timer's fire takes
// a pass; its tick only republishes state.
std::shared_ptr<CaptureSession> CaptureSession::create(Services services) {
    auto session = std::shared_ptr<CaptureSession>(new CaptureSession(std::move(services)));
    const std::weak_ptr<CaptureSession> weak = session;
    session->m_shutterTimer.onFire = [weak] {
        if (auto self = weak.lock())
            self->takePass();
    };
    session->m_shutterTimer.onTick = [weak] {
        if (auto self = weak.lock())
            self->notifyChanged();
    };
    return session;
}

CaptureSession::CaptureSession(Services services) : m_services(std::move(services)) {
    // An empty background service falls back to the global dispatch queue.
    if (!m_services.background)
        m_services.background = [](std::function<void()> work) {
            kit::DispatchQueue::global().async(std::move(work));
        };
}

// Records are indexed by the pass's raw value. finish has no record of its own and reads the
// yellow one.
const CaptureSession::PassRecord& CaptureSession::record(PriselShutterState pass) const {
    return m_records[static_cast<std::size_t>(
        pass == PriselShutterState::finish ? PriselShutterState::yellow : pass.rawValue())];
}

CaptureSession::PassRecord& CaptureSession::recordOf(PriselShutterState pass) {
    // The mutable lookup casts the const one's result, so the index rule lives in one place.
    return const_cast<PassRecord&>(std::as_const(*this).record(pass));
}

void CaptureSession::notifyChanged() const {
    if (m_listener.changed)
        m_listener.changed();
}

bool CaptureSession::showsProgress() const {
    // The overlay spans the import of the last (yellow) pass and the whole merge.
    return m_phase == CapturePhase::merging || (m_phase == CapturePhase::importing && m_import &&
                                                m_import->pass == PriselShutterState::yellow);
}

std::optional<kit::Image> CaptureSession::ghostFrame() const {
    if (!m_settings.ghostOverlay)
        return std::nullopt;
    std::optional<kit::Image> frame;
    // While magenta is next, the cyan frame shows; while yellow is next, the magenta frame. Cyan
    // or finish next, the setting off or an empty image give nothing.
    if (m_pass == PriselShutterState::magenta)
        frame = m_records[0].frame;
    else if (m_pass == PriselShutterState::yellow)
        frame = m_records[1].frame;
    if (frame && frame->isEmpty())
        return std::nullopt;
    return frame;
}

// MARK: The shutter

void CaptureSession::press() {
    // A press during a timed run cancels it rather than taking a pass.
    if (m_shutterTimer.isRunning()) {
        if (m_listener.feedback)
            m_listener.feedback();
        cancelTimedRun();
        return;
    }
    // Nothing to take while the merge holds the passes, not even a timed run to start.
    if (m_pass == PriselShutterState::finish || m_phase == CapturePhase::merging)
        return;
    if (!ShutterTimer::isTimed(m_settings.timer)) {
        takePass();
        return;
    }
    // Counts the passes from the one next up to finish. For example, with magenta next the timer
    // is told to run for magenta and yellow.
    const auto passesLeft = static_cast<int>(PriselShutterState::finish - m_pass.rawValue());
    m_shutterTimer.start(m_settings.timer, passesLeft);
    notifyChanged();
}

void CaptureSession::cancelTimedRun() {
    m_shutterTimer.cancel();
    notifyChanged();
}

// Reached from a direct press and from the timer's fire.
void CaptureSession::takePass() {
    // One capture at a time, and none while an import or the merge holds the passes.
    if (m_phase != CapturePhase::ready || m_pass == PriselShutterState::finish)
        return;
    if (m_listener.feedback)
        m_listener.feedback();
    m_phase = CapturePhase::capturing;
    // The orientation is read at the press, not when the image arrives, so each captured pass
    // records how the phone was held when it was taken.
    m_captureUpright =
        kit::pictureOrientation(m_services.deviceOrientation ? m_services.deviceOrientation()
                                                             : kit::DeviceOrientation::normal,
                                m_services.camera->isFrontCamera());
    notifyChanged();
    m_services.camera->capture([weak = weak_from_this()](std::optional<kit::Image> image) {
        if (auto self = weak.lock())
            self->captureArrived(std::move(image));
    });
}

void CaptureSession::captureArrived(std::optional<kit::Image> image) {
    // Only a result for the capture in flight is taken.
    if (m_phase != CapturePhase::capturing)
        return;
    m_phase = CapturePhase::ready;
    // A failed capture ends a timed run: its later passes would not be the ones meant.
    if (!image)
        m_shutterTimer.cancel();
    else
        acceptFrame(*image, true);
    m_shutterTimer.passCompleted();
    notifyChanged();
    // Replays whatever queued up while the capture was in flight.
    startWaiting();
}

void CaptureSession::handleImage(std::optional<kit::Image> image) {
    if (!image)
        return;
    // In ready or merging the image is taken at once. While a capture or an import is in flight it
    // is queued, and handleImage runs again when the queue is replayed.
    switch (m_phase) {
    case CapturePhase::ready:
    case CapturePhase::merging:
        acceptFrame(*image, false);
        notifyChanged();
        return;
    case CapturePhase::capturing:
    case CapturePhase::importing:
        m_waiting.push_back([weak = weak_from_this(), frame = std::move(*image)] {
            if (auto self = weak.lock())
                self->handleImage(frame);
        });
        notifyChanged();
        return;
    }
}

void CaptureSession::acceptFrame(const kit::Image& image, bool captured) {
    // The image itself is dropped; only the pass counter returns to cyan. If the model already
    // runs the merge, the phase stays merging until mergeDone, which clears the passes again.
    if (m_phase == CapturePhase::merging) {
        // Nothing to fill while the merge holds the passes: they start over, and a merge that
        // still waited for full pictures is off.
        m_pass = PriselShutterState::cyan;
        m_canDelete = true;
        if (!m_mergeRequested)
            m_phase = CapturePhase::ready;
        return;
    }
    fillPass(m_pass, slotCopy(image), image, captured);
}

void CaptureSession::fillPass(PriselShutterState pass, const kit::Image& shown,
                              const std::optional<kit::Image>& frame, bool captured) {
    // Without a full frame (an import's small copy), the record is pending, keeps the small copy
    // as its frame, and the model is not set until finishImport. A new token marks this filling.
    PassRecord& record = recordOf(pass);
    record.shown = shown;
    record.captured = captured;
    record.upright = captured ? m_captureUpright : kit::Orientation::up;
    record.mirrored = m_services.camera->isFrontCamera();
    record.token = ++m_tokenCount;
    record.pending = !frame;
    record.frame = frame ? *frame : shown;
    if (frame)
        setModelFrame(pass, *frame);
    if (captured)
        checkTurnedMidSet(pass);
    // Advances from the pass that was filled, not from the current counter, because an import
    // fills the pass it was started for.
    m_pass = pass;
    m_pass.next();
    m_canDelete = true;
    if (m_pass == PriselShutterState::finish) {
        m_phase = CapturePhase::merging;
        mergeWhenReady();
    }
}

// Compares the frame, at its displayed axes, against the slot size. With no slot size, a factor
// below 2 or a failed reduction, the frame itself is returned. The crop covers the whole stored
// image.
kit::Image CaptureSession::slotCopy(const kit::Image& frame) const {
    const kit::PixelSize bound = m_services.slotPixels ? m_services.slotPixels() : kit::PixelSize{};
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

void CaptureSession::setModelFrame(PriselShutterState pass, const kit::Image& frame) {
    switch (pass.value()) {
    case PriselShutterState::cyan:
        m_services.priselModel->setCyanImage(frame);
        break;
    case PriselShutterState::magenta:
        m_services.priselModel->setMagentaImage(frame);
        break;
    case PriselShutterState::yellow:
        m_services.priselModel->setYellowImage(frame);
        break;
    case PriselShutterState::finish:
        break;
    }
}

// Warns at most once per set, keyed by the cyan record's token, so refilling cyan starts a new
// set. It warns only when an earlier pass of this set came from the camera; imports and handed-in
// images do not count.
void CaptureSession::cameraChanged() {
    // Only a set still being taken has passes to come that will not line up with its first.
    if (m_pass == PriselShutterState::cyan || m_pass == PriselShutterState::finish)
        return;
    bool capturedBefore = false;
    for (auto pass = PriselShutterState(PriselShutterState::cyan); pass != m_pass; pass.next())
        capturedBefore = capturedBefore || (record(pass).frame && record(pass).captured);
    const std::uint64_t set = record(PriselShutterState::cyan).token;
    if (!capturedBefore || m_cameraChangeToldFor == set)
        return;
    m_cameraChangeToldFor = set;
    if (m_listener.cameraChangedMidSet)
        m_listener.cameraChangedMidSet();
}

void CaptureSession::checkTurnedMidSet(PriselShutterState pass) {
    const std::uint64_t set = record(PriselShutterState::cyan).token;
    // Each set is warned only once.
    if (m_turnToldFor == set)
        return;
    // Any earlier captured pass held another way than this one counts as a turn.
    const kit::Orientation upright = record(pass).upright;
    bool turned = false;
    for (auto earlier = PriselShutterState(PriselShutterState::cyan); earlier != pass;
         earlier.next()) {
        const PassRecord& other = record(earlier);
        turned = turned || (other.frame && other.captured && other.upright != upright);
    }
    if (!turned)
        return;
    m_turnToldFor = set;
    if (m_listener.phoneTurnedMidSet)
        m_listener.phoneTurnedMidSet();
}

// MARK: Imports

void CaptureSession::importPass(ImportJob job) {
    // Queued while a capture, import or merge is in progress, and replayed by startWaiting.
    if (m_phase != CapturePhase::ready) {
        m_waiting.push_back([weak = weak_from_this(), job = std::move(job)]() mutable {
            if (auto self = weak.lock())
                self->importPass(std::move(job));
        });
        notifyChanged();
        return;
    }
    startImport(std::move(job));
}

void CaptureSession::startImport(ImportJob job) {
    // The ticket records the pass next up at the start. Both halves then run in parallel on the
    // background service, and m_liveImports counts the import until finishImport.
    auto ticket = std::make_shared<ImportTicket>();
    ticket->pass = m_pass;
    m_import = ticket;
    m_phase = CapturePhase::importing;
    ++m_liveImports;
    notifyChanged();
    const std::weak_ptr<CaptureSession> weak = weak_from_this();
    m_services.background([weak, ticket, make = std::move(job.makePreview)] {
        std::optional<kit::Image> preview = make();
        kit::DispatchQueue::main().async([weak, ticket, preview = std::move(preview)]() mutable {
            if (auto self = weak.lock())
                self->previewArrived(ticket, std::move(preview));
        });
    });
    m_services.background([weak, ticket, make = std::move(job.makeFrame)] {
        std::optional<kit::Image> frame = make();
        kit::DispatchQueue::main().async([weak, ticket, frame = std::move(frame)]() mutable {
            if (auto self = weak.lock())
                self->frameArrived(ticket, std::move(frame));
        });
    });
}

void CaptureSession::previewArrived(const std::shared_ptr<ImportTicket>& ticket,
                                    std::optional<kit::Image> preview) {
    ticket->previewArrived = true;
    // A cancelled or superseded ticket still records its arrival, so finishImport can balance
    // m_liveImports.
    const bool current = !ticket->cancelled && m_import == ticket;
    if (current) {
        m_import.reset();
        m_phase = CapturePhase::ready;
        // Without a small copy the pass stays unfilled and landed stays empty, so finishImport
        // later drops the full picture.
        if (preview) {
            fillPass(ticket->pass, *preview, std::nullopt, false);
            ticket->landed = record(ticket->pass).token;
        }
        notifyChanged();
        if (!preview && m_listener.importFailed)
            m_listener.importFailed();
    }
    if (ticket->frameArrived)
        finishImport(*ticket);
    // Queued work resumes only once this import's pass is settled.
    if (current)
        startWaiting();
}

void CaptureSession::frameArrived(const std::shared_ptr<ImportTicket>& ticket,
                                  std::optional<kit::Image> frame) {
    ticket->frameArrived = true;
    ticket->frame = std::move(frame);
    if (ticket->previewArrived)
        finishImport(*ticket);
}

void CaptureSession::finishImport(ImportTicket& ticket) {
    --m_liveImports;
    PassRecord& record = recordOf(ticket.pass);
    // The full picture is dropped if its small copy never showed, if the pass was undone or
    // refilled since (its token changed), or if the pass is no longer pending.
    if (!ticket.landed || record.token != *ticket.landed || !record.pending) {
        notifyChanged();
        return;
    }
    record.pending = false;
    if (!ticket.frame) {
        // No memory for the full picture: the pass is taken back, as if undone.
        if (m_phase == CapturePhase::merging && !m_mergeRequested)
            m_phase = CapturePhase::ready;
        // A new token makes any other result still aimed at this filling stale.
        record.token = ++m_tokenCount;
        record.frame.reset();
        m_pass = ticket.pass;
        m_canDelete = m_pass != PriselShutterState::cyan;
        notifyChanged();
        if (m_listener.importFailed)
            m_listener.importFailed();
        return;
    }
    record.frame = std::move(ticket.frame);
    ticket.frame.reset();
    setModelFrame(ticket.pass, *record.frame);
    notifyChanged();
    // The yellow pass may have filled while this picture was pending, and a merge held back by it
    // can start now.
    mergeWhenReady();
}

// MARK: Undo and reset

void CaptureSession::undo() {
    // Undo takes back, in order: a timed run, then the newest queued action, then the import in
    // flight, then the last filled pass.
    if (m_shutterTimer.isRunning()) {
        cancelTimedRun();
        return;
    }
    // The newest import not yet shown is what the user did last: take it back alone.
    if (!m_waiting.empty()) {
        m_waiting.pop_back();
        notifyChanged();
        return;
    }
    if (m_phase == CapturePhase::importing) {
        // The cancelled flag keeps the small copy from filling the pass when it arrives, while its
        // arrival still reaches finishImport.
        m_import->cancelled = true;
        m_import.reset();
        m_phase = CapturePhase::ready;
        notifyChanged();
        return;
    }
    stepBack();
    notifyChanged();
    startWaiting();
}

void CaptureSession::stepBack() {
    m_pass.previous();
    if (m_pass != PriselShutterState::finish) {
        // The new token and cleared frame make finishImport drop a full picture still on its way
        // for this pass.
        PassRecord& record = recordOf(m_pass);
        record.token = ++m_tokenCount;
        record.pending = false;
        record.frame.reset();
    }
    // A merge still waiting for full pictures is off; one the model runs comes back anyway.
    if (m_phase == CapturePhase::merging && !m_mergeRequested)
        m_phase = CapturePhase::ready;
    m_canDelete = m_pass != PriselShutterState::cyan;
}

void CaptureSession::reset() {
    m_pass = PriselShutterState::cyan;
    for (PassRecord& record : m_records) {
        record.frame.reset();
        // Fresh tokens on every record turn all outstanding import results stale.
        record.token = ++m_tokenCount;
        record.pending = false;
    }
    m_canDelete = false;
    // In the importing phase m_import is always set; startImport sets both together, and every
    // path that clears one clears the other.
    if (m_phase == CapturePhase::importing) {
        m_import->cancelled = true;
        m_import.reset();
        m_phase = CapturePhase::ready;
    }
    if (m_phase == CapturePhase::merging && !m_mergeRequested)
        m_phase = CapturePhase::ready;
    notifyChanged();
    startWaiting();
}

// MARK: The merge

void CaptureSession::mergeWhenReady() {
    // Merges only once: in the merging phase, with yellow filled and no merge already requested.
    if (m_phase != CapturePhase::merging || m_mergeRequested ||
        m_pass != PriselShutterState::finish)
        return;
    for (const PassRecord& record : m_records)
        if (record.pending)
            return;
    // Set before the model call, so a later finishImport or mergeWhenReady cannot start a second
    // merge.
    m_mergeRequested = true;
    // Frames the merge has to use as they are, told on the global queue before the completion.
    auto notices = std::make_shared<std::vector<std::string>>();
    m_services.priselModel->setAlignsPasses(m_settings.alignPasses, [notices](std::string notice) {
        notices->push_back(std::move(notice));
    });
    m_services.priselModel->mergeImagesWithOutcome(
        [weak = weak_from_this(), notices](PriselModel::MergeOutcome merged) {
            kit::DispatchQueue::main().async([weak, notices, merged = std::move(merged)] {
                if (auto self = weak.lock())
                    self->mergeDone(merged, std::move(*notices));
            });
        });
}

void CaptureSession::mergeDone(PriselModel::MergeOutcome merged, std::vector<std::string> notices) {
    m_mergeRequested = false;
    m_phase = CapturePhase::ready;
    m_pass = PriselShutterState::cyan;
    m_mergedFromCamera = true;
    for (PassRecord& record : m_records) {
        // The result counts as from the camera only if all three passes were captured.
        m_mergedFromCamera = m_mergedFromCamera && record.captured;
        record.frame.reset();
    }
    m_canDelete = false;
    // The merge ran on the frames as the camera delivered them; the picture shows upright as
    // the phone was held for the cyan pass.
    if (auto* picture = std::get_if<kit::Image>(&merged);
        picture && m_records[0].upright != kit::Orientation::up)
        *picture = picture->withOrientation(m_records[0].upright);
    notifyChanged();
    if (m_listener.merged)
        m_listener.merged(std::move(merged), std::move(notices));
    startWaiting();
}

void CaptureSession::startWaiting() {
    // Runs queued steps oldest first. A step that leaves ready, such as starting a capture or an
    // import, stops the loop, and the rest waits for the next call.
    while (m_phase == CapturePhase::ready && !m_waiting.empty()) {
        auto next = std::move(m_waiting.front());
        m_waiting.pop_front();
        next();
    }
}

} // namespace prisel
