/*
 * Keeps the three pass frames in slots guarded by one mutex, each slot counting its stores, and
 * merges them on the global queue. A merge copies all three frames with their store counts,
 * optionally lines up magenta and yellow with cyan, scales each to the cyan frame's pixel size,
 * turns each into a colour channel and hands the channels to mergeFrames. Only after that succeeds
 * are the slots emptied, and only those not stored into again while the merge ran.
 */
#include "composite/PriselModelImpl.h"

#include "composite/MergeKernel.h"
#include "composite/PassAlignment.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/PixelBuffer.h"
#include "ui-library/ImageFilters.h"

#include <cmath>
#include <string>

namespace prisel {

// mergeImagesWithOutcome calls weak_from_this, which yields a live model only when a shared_ptr
// owns it, so create makes one.
std::shared_ptr<PriselModelImpl> PriselModelImpl::create() {
    return std::make_shared<PriselModelImpl>(Token{});
}

PriselModelImpl::PriselModelImpl(Token) {}

void PriselModelImpl::setCyanImage(kit::Image image) {
    store(m_cyanImage, std::move(image));
}
void PriselModelImpl::setMagentaImage(kit::Image image) {
    store(m_magentaImage, std::move(image));
}
void PriselModelImpl::setYellowImage(kit::Image image) {
    store(m_yellowImage, std::move(image));
}

std::optional<kit::Image> PriselModelImpl::cyanImage() const {
    return peek(m_cyanImage);
}
std::optional<kit::Image> PriselModelImpl::magentaImage() const {
    return peek(m_magentaImage);
}
std::optional<kit::Image> PriselModelImpl::yellowImage() const {
    return peek(m_yellowImage);
}

// `replaced` is declared before the lock, so it is destroyed after the lock is released. The
// counter grows on every store, even of an equal frame, so emptyIfUnchanged can tell a newer store
// apart.
void PriselModelImpl::store(Slot& slot, kit::Image image) {
    // The frame replaced is released outside the lock.
    std::optional<kit::Image> replaced = std::move(image);
    std::lock_guard lock(m_mutex);
    slot.image.swap(replaced);
    ++slot.stores;
}

// The frame and its store count are read under the same lock, so the count belongs to exactly that
// frame.
std::optional<PriselModelImpl::Taken> PriselModelImpl::take(const Slot& slot) const {
    std::lock_guard lock(m_mutex);
    if (!slot.image)
        return std::nullopt;
    return Taken{*slot.image, slot.stores};
}

std::optional<kit::Image> PriselModelImpl::peek(const Slot& slot) const {
    std::lock_guard lock(m_mutex);
    return slot.image;
}

// If another store came in after take (take saw 3 stores, a set during the merge made 4), the
// newer frame is kept. Otherwise the frame moves into `released`, which is destroyed after
// unlocking.
void PriselModelImpl::emptyIfUnchanged(Slot& slot, std::uint64_t stores) {
    std::optional<kit::Image> released;
    std::lock_guard lock(m_mutex);
    if (slot.stores == stores)
        slot.image.swap(released);
}

void PriselModelImpl::setAlignsPasses(bool aligns, AlignmentNotice notice) {
    // The notice replaced is released outside the lock.
    AlignmentNotice replaced = std::move(notice);
    std::lock_guard lock(m_mutex);
    m_alignsPasses = aligns;
    m_alignmentNotice.swap(replaced);
}

// Only the image is passed on; a failure's frame and reason are dropped and become nullopt.
void PriselModelImpl::mergeImages(MergeCompletion completion) {
    mergeImagesWithOutcome([completion = std::move(completion)](MergeOutcome outcome) {
        if (!completion)
            return;
        if (auto* image = std::get_if<kit::Image>(&outcome))
            completion(std::move(*image));
        else
            completion(std::nullopt);
    });
}

// The queued work holds only a weak pointer, so a pending merge does not keep the model alive; if
// it is gone by then, a failure is reported instead.
void PriselModelImpl::mergeImagesWithOutcome(MergeOutcomeCompletion completion) {
    kit::DispatchQueue::global().async(
        [weakModel = weak_from_this(), completion = std::move(completion)] {
            const auto model = weakModel.lock();
            MergeOutcome outcome =
                model ? model->merge()
                      : MergeOutcome(MergeFailure{MergeFailure::Frame::cyan,
                                                  "the model was released before the merge ran"});
            if (completion)
                completion(std::move(outcome));
        });
}

namespace {

// For example, {4000, 3000} gives "4000 x 3000 pixels".
std::string sizeText(kit::PixelSize size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height) + " pixels";
}

// The frame as it is drawn: `size` pixels, upright. A frame that is so already is used as it
// is; any other is scaled, which also turns it.
kit::Result<kit::Image> preparedFrame(const kit::Image& frame, kit::PixelSize size) {
    if (frame.isEmpty())
        return kit::Error{"the frame is empty"};
    if (frame.pixelSize() == size && frame.orientation() == kit::Orientation::up)
        return frame;
    // Any failure of the scaling is reported as a lack of memory.
    auto scaled = frame.scaled(size);
    if (!scaled)
        return kit::Error{"not enough memory to scale it from " + sizeText(frame.pixelSize()) +
                          " to " + sizeText(size)};
    return std::move(*scaled);
}

} // namespace

PriselModelImpl::MergeOutcome PriselModelImpl::merge() {
    using Frame = MergeFailure::Frame;
    struct Pass {
        Slot& slot;
        Frame frame;
        int red, green, blue;
        std::optional<Taken> taken;
        std::optional<kit::Image> channel;
    };
    // The three numbers are the red, green and blue weights handed to colorChannel.
    Pass passes[] = {{m_cyanImage, Frame::cyan, 1, 0, 0, {}, {}},
                     {m_magentaImage, Frame::magenta, 0, 1, 0, {}, {}},
                     {m_yellowImage, Frame::yellow, 0, 0, 1, {}, {}}};

    // Every slot is read before anything else, and every channel image is made before the
    // merge, so a missing frame or a failing filter leaves all slots as they were.
    for (Pass& pass : passes) {
        // take only copies, so returning here leaves every slot as it was.
        pass.taken = take(pass.slot);
        if (!pass.taken)
            return MergeFailure{pass.frame, "no frame is stored for it"};
    }
    bool aligns = false;
    AlignmentNotice notice;
    {
        // Both values are read under one lock so they come from the same setAlignsPasses call; the
        // notice runs after the lock is released.
        std::lock_guard lock(m_mutex);
        aligns = m_alignsPasses;
        notice = m_alignmentNotice;
    }
    if (aligns) {
        AlignedPasses aligned =
            alignPasses(passes[0].taken->image, passes[1].taken->image, passes[2].taken->image);
        if (notice)
            for (auto& text : aligned.notices())
                notice(std::move(text));
        // The slots keep the frames as taken; only what is drawn is lined up.
        passes[1].taken->image = std::move(aligned.magenta.image);
        passes[2].taken->image = std::move(aligned.yellow.image);
    }
    // The merged picture has the cyan frame's size in points, drawn at scale 1.
    const kit::Size size = passes[0].taken->image.size();
    // The small subtraction keeps floating-point noise from adding a pixel: a width of
    // 1000.0000001 points gives 1000 pixels, one of 1000.2 gives 1001.
    const kit::PixelSize pixels{static_cast<int>(std::ceil(size.width - 1e-6)),
                                static_cast<int>(std::ceil(size.height - 1e-6))};
    if (!kit::isWithinPixelLimits(pixels))
        return MergeFailure{Frame::cyan,
                            "a merged picture of " + sizeText(pixels) + " is over the size limit"};
    for (Pass& pass : passes) {
        // Cyan too is scaled when its pixel size differs from its size in points or it is not
        // upright.
        auto prepared = preparedFrame(pass.taken->image, pixels);
        if (!prepared)
            return MergeFailure{pass.frame, prepared.error().message};
        pass.channel = uilib::colorChannel(prepared.value(), pass.red, pass.green, pass.blue);
        if (!pass.channel)
            return MergeFailure{pass.frame, "the channel filter refused the frame"};
    }
    // The channel images are masks over their frames, which the kernel reads directly.
    auto merged = mergeFrames(*passes[0].channel, *passes[1].channel, *passes[2].channel);
    if (!merged)
        return MergeFailure{Frame::cyan, merged.error().message};
    // Slots are emptied only once the merged picture exists, so any earlier failure leaves them
    // full.
    for (Pass& pass : passes)
        emptyIfUnchanged(pass.slot, pass.taken->stores);
    return std::move(merged).value();
}

} // namespace prisel
