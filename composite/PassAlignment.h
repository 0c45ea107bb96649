#pragma once

#include "kit/core/Geometry.h"
#include "kit/image/Image.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace prisel {

// Why a frame could not be aligned and is used as it was taken.
enum class AlignmentProblem {
    none,
    // One of the frames is empty.
    emptyFrame,
    // A frame is too plain (fog, a wall, a lens cap) to find anything to line up.
    tooLittleDetail,
    // Both frames have detail, but not enough of it matches in one consistent way.
    noCommonDetail,
    // The frames match only under a turn or zoom far beyond a hand-held camera's drift.
    implausibleMotion,
    // The best transform found still leaves still parts of the picture apart: the frames differ
    // in a way no turn or tilt of the camera explains.
    misfit,
    // Memory for the aligned frame could not be had.
    outOfMemory,
    // The program's alignment module is missing or cannot be loaded.
    unavailable,
};

// A short lower-case phrase for the problem, translated, ("too little detail to line up"), for a
// one-line message such as "the magenta frame is used as it is: too little detail to line up".
[[nodiscard]] std::string_view describe(AlignmentProblem problem);

// The passes that are lined up with the cyan one.
enum class AlignedPass { magenta, yellow };

// The one line, translated, that says a pass's frame is used as it is, for the merge
// command's stderr and the app's notice: "The magenta frame is used as it is: too little
// detail to line up."
[[nodiscard]] std::string usedAsItIsNotice(AlignedPass pass, AlignmentProblem problem);

// A map of the plane that a camera turning about its centre makes (a homography): a point
// (x, y) goes to ((h00 x + h01 y + h02) / w, (h10 x + h11 y + h12) / w) with
// w = h20 x + h21 y + h22. A shift, turn and zoom is the case h20 = h21 = 0, h22 = 1.
struct Homography {
    std::array<std::array<double, 3>, 3> h{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

    [[nodiscard]] kit::Point apply(kit::Point p) const {
        const double w = h[2][0] * p.x + h[2][1] * p.y + h[2][2];
        return {(h[0][0] * p.x + h[0][1] * p.y + h[0][2]) / w,
                (h[1][0] * p.x + h[1][1] * p.y + h[1][2]) / w};
    }
    // Whether it keeps parallel lines parallel (no tilt).
    [[nodiscard]] bool isAffine() const { return h[2][0] == 0 && h[2][1] == 0 && h[2][2] == 1; }
};

// One frame lined up with a reference frame.
struct AlignedFrame {
    // The frame resampled onto the reference's pixel grid: the reference's pixel size and scale,
    // orientation up, and where the frame has no data the nearest edge pixel repeated. When no
    // reliable transform was found, the frame exactly as it was given.
    kit::Image image;
    // Maps a point of the reference (pixels of its upright bitmap, origin at the top-left
    // corner) to the point of the frame (likewise) that shows the same part of a still scene:
    // a turn, a uniform zoom and a shift, or where the camera also tilted, a homography. None
    // when the frame is used as it is.
    std::optional<Homography> transform;
    AlignmentProblem problem = AlignmentProblem::none;

    [[nodiscard]] bool isAligned() const { return transform.has_value(); }
};

// Lines `frame` up with `reference` by the similarity transform (shift, turn, small zoom) that
// best explains the whole picture, or by a homography where the camera also tilted and the
// similarity leaves the picture clearly apart, so that what stood still falls on the same
// pixels while whatever moved between the exposures does not sway the estimate. Before it is
// used, the fit is checked on patches spread over the whole picture: one that leaves still parts
// more than about a pixel apart is refused (AlignmentProblem::misfit). A frame that did not move
// is handed back as it was, and counts as aligned. Frames of another size are taken as the same
// scene at another resolution or crop. A frame moved in has its pixels
// released as soon as the aligned frame exists (unless other copies hold them), which keeps
// the peak memory low.
//
// Any thread but the main one: on 12-megapixel frames it takes about as long as decoding,
// merging and encoding them. Its parts run on the global queue and the calling thread, and it
// never waits on work that is only queued, so it may run on the global queue itself.
[[nodiscard]] AlignedFrame alignFrame(const kit::Image& reference, kit::Image frame);

// The magenta and yellow frames lined up with the cyan frame, as alignFrame does for each, with
// the cyan frame analysed once and the two frames worked on side by side. With both frames
// moved in, at most four frames' pixels are held at once (besides small working copies): the
// two frames are resampled one after the other, and each as taken goes once it is aligned.
struct AlignedPasses {
    AlignedFrame magenta;
    AlignedFrame yellow;
    // One usedAsItIsNotice for each frame that is used as it is, magenta first.
    [[nodiscard]] std::vector<std::string> notices() const;
};
[[nodiscard]] AlignedPasses alignPasses(const kit::Image& cyan, kit::Image magenta,
                                        kit::Image yellow);

} // namespace prisel
