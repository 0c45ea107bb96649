#pragma once

#include "kit/image/Image.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace prisel {

// Why a merge made no picture: the frame concerned (the cyan frame also for the merged picture
// itself, whose size it sets) and a reason a user can act on.
struct MergeFailure {
    enum class Frame { cyan, magenta, yellow };
    Frame frame;
    std::string reason;
};

// The three frames of one photograph, one per colour pass, and their merge into one picture
// that takes red from the cyan frame, green from the magenta frame and blue from the yellow
// frame.
class PriselModel {
  public:
    // Receives the merged picture, or none when it could not be made. Called exactly once per
    // mergeImages call, on the global queue, never on the main thread: hop to the main queue
    // before touching views.
    using MergeCompletion = std::function<void(std::optional<kit::Image>)>;
    // Receives one line saying that a merge used a frame as it was taken because it could not
    // be lined up. Called on the global queue during the merge, before its completion, once
    // for each such frame.
    using AlignmentNotice = std::function<void(std::string notice)>;

    virtual ~PriselModel() = default;

    // Store the frame of one pass, replacing (and releasing) the one stored before. They
    // return at once and start nothing.
    virtual void setCyanImage(kit::Image image) = 0;
    virtual void setMagentaImage(kit::Image image) = 0;
    virtual void setYellowImage(kit::Image image) = 0;

    // Whether later merges first line the magenta and yellow frames up with the cyan frame
    // (shift, turn and small zoom), so that what stood still falls on the same pixels. Off
    // until set. `notice` (may be empty) hears of frames that could not be lined up. Any
    // thread; a merge already running keeps the choice it started with.
    virtual void setAlignsPasses(bool aligns, AlignmentNotice notice) = 0;

    // Schedules the merge of the stored frames on the global queue and returns at once.
    // A merge that succeeds empties the three slots; one that fails leaves them as they were.
    virtual void mergeImages(MergeCompletion completion) = 0;

    // The merged picture or why there is none. Called as a MergeCompletion is.
    using MergeOutcome = std::variant<kit::Image, MergeFailure>;
    using MergeOutcomeCompletion = std::function<void(MergeOutcome)>;
    // As mergeImages, telling why a merge failed. A model that cannot tell says only that the
    // merge could not be made.
    virtual void mergeImagesWithOutcome(MergeOutcomeCompletion completion) {
        mergeImages([completion = std::move(completion)](std::optional<kit::Image> merged) {
            if (merged)
                completion(std::move(*merged));
            else
                completion(MergeFailure{MergeFailure::Frame::cyan, "the merge could not be made"});
        });
    }
};

} // namespace prisel
