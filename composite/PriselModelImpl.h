#pragma once

#include "composite/PriselModel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace prisel {

// The composite model. When set to, it first lines the magenta and yellow frames up with the
// cyan one (composite/PassAlignment.h); a frame that cannot be lined up is merged as it is.
// Frames are then reduced to their channel by the UI library's channel filter and merged by
// the merge kernel (composite/MergeKernel.h), which `prisel merge` uses too: the cyan channel
// normally, magenta and yellow with the difference blend, which places each pass's channel
// unchanged beside the others. A frame of another size or orientation than the merged picture
// is first scaled to it, upright.
//
// The slots are guarded by a lock, so frames may be stored from any thread, also while a merge
// runs. A merge empties a slot after drawing its frame only if the slot still holds that frame;
// a frame stored meanwhile stays for the next merge.
class PriselModelImpl final : public PriselModel,
                              public std::enable_shared_from_this<PriselModelImpl> {
    struct Token {
        explicit Token() = default;
    };

  public:
    // A merge holds the model weakly, so the model must be shared; hence no public constructor
    // that could make one on the stack.
    [[nodiscard]] static std::shared_ptr<PriselModelImpl> create();
    explicit PriselModelImpl(Token);

    void setCyanImage(kit::Image image) override;
    void setMagentaImage(kit::Image image) override;
    void setYellowImage(kit::Image image) override;
    void setAlignsPasses(bool aligns, AlignmentNotice notice) override;
    void mergeImages(MergeCompletion completion) override;

    void mergeImagesWithOutcome(MergeOutcomeCompletion completion) override;

    // The frame stored for each pass, or none. Any thread.
    [[nodiscard]] std::optional<kit::Image> cyanImage() const;
    [[nodiscard]] std::optional<kit::Image> magentaImage() const;
    [[nodiscard]] std::optional<kit::Image> yellowImage() const;

  private:
    // A stored frame and the count of stores into its slot, which tells a merge whether the
    // frame it drew is still the one stored.
    struct Slot {
        std::optional<kit::Image> image;
        std::uint64_t stores = 0;
    };
    struct Taken {
        kit::Image image;
        std::uint64_t stores;
    };

    void store(Slot& slot, kit::Image image);
    [[nodiscard]] std::optional<Taken> take(const Slot& slot) const;
    [[nodiscard]] std::optional<kit::Image> peek(const Slot& slot) const;
    void emptyIfUnchanged(Slot& slot, std::uint64_t stores);
    // The merge itself, on the global queue.
    [[nodiscard]] MergeOutcome merge();

    mutable std::mutex m_mutex;
    Slot m_cyanImage;
    Slot m_magentaImage;
    Slot m_yellowImage;
    bool m_alignsPasses = false;
    AlignmentNotice m_alignmentNotice;
};

} // namespace prisel
