#include "composite/PriselModelImpl.h"

#include "composite/PassAlignment.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ImageContext.h"
#include "kit/image/ImageContextScope.h"
#include "ui-library/ImageFilters.h"

namespace prisel {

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

void PriselModelImpl::store(Slot& slot, kit::Image image) {
    // The frame replaced is released outside the lock.
    std::optional<kit::Image> replaced = std::move(image);
    std::lock_guard lock(m_mutex);
    slot.image.swap(replaced);
    ++slot.stores;
}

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

void PriselModelImpl::mergeImages(MergeCompletion completion) {
    kit::DispatchQueue::global().async(
        [weakModel = weak_from_this(), completion = std::move(completion)] {
            const auto model = weakModel.lock();
            if (!model) {
                if (completion)
                    completion(std::nullopt);
                return;
            }
            model->merge(completion);
        });
}

void PriselModelImpl::merge(const MergeCompletion& completion) {
    const auto fail = [&] {
        if (completion)
            completion(std::nullopt);
    };

    // Every channel image is made before anything is drawn, so a missing frame or a failing
    // filter leaves all slots as they were.
    const auto cyan = take(m_cyanImage);
    const auto magenta = take(m_magentaImage);
    const auto yellow = take(m_yellowImage);
    if (!cyan || !magenta || !yellow)
        return fail();
    bool aligns = false;
    AlignmentNotice notice;
    {
        std::lock_guard lock(m_mutex);
        aligns = m_alignsPasses;
        notice = m_alignmentNotice;
    }

    const auto cyanChannel = uilib::colorChannel(cyan->image, 1, 0, 0);
    if (!cyanChannel)
        return fail();
    std::optional<kit::Image> magentaChannel;
    std::optional<kit::Image> yellowChannel;
    if (aligns) {
        AlignedPasses aligned = alignPasses(cyan->image, magenta->image, yellow->image);
        for (const auto& [pass, frame] :
             {std::pair<AlignedPass, const AlignedFrame*>{AlignedPass::magenta, &aligned.magenta},
              {AlignedPass::yellow, &aligned.yellow}}) {
            if (!frame->isAligned() && notice)
                notice(usedAsItIsNotice(pass, frame->problem));
        }
        magentaChannel = uilib::colorChannel(aligned.magenta.image, 0, 1, 0);
        yellowChannel = uilib::colorChannel(aligned.yellow.image, 0, 0, 1);
    } else {
        magentaChannel = uilib::colorChannel(magenta->image, 0, 1, 0);
        if (magentaChannel)
            yellowChannel = uilib::colorChannel(yellow->image, 0, 0, 1);
    }
    if (!magentaChannel || !yellowChannel)
        return fail();

    // Every draw fills the cyan channel image's rectangle, so other sizes are scaled into it.
    const kit::Size size = cyanChannel->size();
    const kit::Rect rect(kit::Point{}, size);
    kit::ImageContextScope scope(size, false, 1.0);

    kit::drawImage(*cyanChannel, rect, kit::BlendMode::normal, 1.0);
    emptyIfUnchanged(m_cyanImage, cyan->stores);
    kit::drawImage(*magentaChannel, rect, kit::BlendMode::difference, 1.0);
    emptyIfUnchanged(m_magentaImage, magenta->stores);
    kit::drawImage(*yellowChannel, rect, kit::BlendMode::difference, 1.0);
    emptyIfUnchanged(m_yellowImage, yellow->stores);

    // The completion runs while the context is still open; the scope ends it afterwards.
    if (completion)
        completion(kit::imageFromCurrentImageContext());
}

} // namespace prisel
