#include "composite/PassAlignment.h"

#include "kit/dispatch/DispatchQueue.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <vector>

// How a frame is lined up with the reference:
//  1. Each frame becomes a grey "fine" level (box-averaged to at most about 2000 pixels a side)
//     and a "coarse" level of about 1000 pixels a side.
//  2. ORB features of the coarse levels are matched, and RANSAC picks the similarity that most
//     matches agree on: matches on something that moved disagree with the still background and
//     drop out.
//  3. On the fine level, the frame is resampled by that estimate onto the reference, corners of
//     the reference are tracked into it with pyramidal Lucas-Kanade, and a second RANSAC fit of
//     the tracks gives the small remaining correction, again ignoring what moved.
//  4. The frame's full-size pixels are resampled once, by the combined transform.
//
// Transforms are kept as maps from reference points to frame points in "corner" coordinates:
// the origin at the top-left corner of the top-left pixel, so that a level reduced by a factor f
// has coordinates exactly 1/f of the full-size ones. OpenCV places pixel centres on whole
// numbers; the conversions below add or take away that half pixel.

namespace prisel {

std::string_view describe(AlignmentProblem problem) {
    switch (problem) {
    case AlignmentProblem::none:
        return "aligned";
    case AlignmentProblem::emptyFrame:
        return "the frame is empty";
    case AlignmentProblem::tooLittleDetail:
        return "too little detail to line up";
    case AlignmentProblem::noCommonDetail:
        return "no detail in common with the cyan frame";
    case AlignmentProblem::implausibleMotion:
        return "the frames differ by more than a small shift, turn or zoom";
    case AlignmentProblem::outOfMemory:
        return "not enough memory";
    }
    return "not aligned";
}

namespace {

// The fine level has at most about this many pixels on its longer side.
constexpr int fineSideLimit = 2048;
// The coarse level is halved from the fine one until its longer side is at most this.
constexpr int coarseSideLimit = 1100;

// Feature matching.
constexpr int featureCount = 3000;
constexpr float ratioTest = 0.8f;
constexpr int minimumKeypoints = 40;
constexpr int minimumFeatureInliers = 16;
constexpr double featureInlierDistance = 3.0; // coarse pixels

// Tracking on the fine level.
constexpr int trackedCorners = 1500;
constexpr int trackWindow = 21;
constexpr int trackLevels = 3;
constexpr double roundTripLimit = 0.15;     // fine pixels
constexpr double trackInlierDistance = 0.5; // fine pixels
constexpr int minimumTrackInliers = 12;

// What a hand-held camera may drift between two passes of one photograph.
constexpr double maxTurnDegrees = 15;
constexpr double maxZoom = 1.25;

// A map from reference points to frame points, x' = m * (x, y, 1), as a 2 x 3 matrix.
struct Map {
    double m[2][3] = {{1, 0, 0}, {0, 1, 0}};

    [[nodiscard]] cv::Point2d apply(cv::Point2d p) const {
        return {m[0][0] * p.x + m[0][1] * p.y + m[0][2], m[1][0] * p.x + m[1][1] * p.y + m[1][2]};
    }
    // First `first`, then this.
    [[nodiscard]] Map after(const Map& first) const {
        Map r;
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 3; ++j)
                r.m[i][j] = m[i][0] * first.m[0][j] + m[i][1] * first.m[1][j];
            r.m[i][2] += m[i][2];
        }
        return r;
    }
    // The same map between coordinates scaled by `from` (reference side) and `to` (frame side):
    // if x' = M x, then (x' * to) = M' (x * from).
    [[nodiscard]] Map rescaled(double from, double to) const {
        Map r;
        for (int i = 0; i < 2; ++i) {
            r.m[i][0] = m[i][0] * to / from;
            r.m[i][1] = m[i][1] * to / from;
            r.m[i][2] = m[i][2] * to;
        }
        return r;
    }
    // Between corner coordinates and OpenCV's pixel-centre coordinates (the same for both
    // directions of the map: x_c = x_cv + 1/2 on either side).
    [[nodiscard]] Map toCentres() const {
        Map r = *this;
        for (int i = 0; i < 2; ++i)
            r.m[i][2] = m[i][2] + 0.5 * (m[i][0] + m[i][1]) - 0.5;
        return r;
    }
    [[nodiscard]] Map toCorners() const {
        Map r = *this;
        for (int i = 0; i < 2; ++i)
            r.m[i][2] = m[i][2] - 0.5 * (m[i][0] + m[i][1]) + 0.5;
        return r;
    }
    [[nodiscard]] static Map fromMat(const cv::Mat& mat) {
        Map r;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 3; ++j)
                r.m[i][j] = mat.at<double>(i, j);
        return r;
    }
    [[nodiscard]] cv::Mat toMat() const {
        cv::Mat mat(2, 3, CV_64F);
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 3; ++j)
                mat.at<double>(i, j) = m[i][j];
        return mat;
    }
    [[nodiscard]] double zoom() const { return std::hypot(m[0][0], m[1][0]); }
    [[nodiscard]] double turnDegrees() const {
        return std::atan2(m[1][0], m[0][0]) * 180 / std::numbers::pi;
    }
};

// Thrown inside a step to end the alignment of one frame with a problem.
struct Unaligned {
    AlignmentProblem problem;
};

// Runs `tasks` on the calling thread and the global queue's workers and returns when all have
// run. The caller takes tasks too, and waits only for tasks that a worker has started, so it
// never waits on work that is merely queued (it may itself be a worker of the global queue).
void runSideBySide(std::vector<std::function<void()>> tasks) {
    struct Shared {
        std::vector<std::function<void()>> tasks;
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        std::condition_variable finished;
        std::size_t done = 0;

        void work() {
            std::size_t ran = 0;
            for (std::size_t i = next++; i < tasks.size(); i = next++) {
                tasks[i]();
                ++ran;
            }
            if (ran == 0)
                return;
            std::lock_guard lock(mutex);
            done += ran;
            if (done == tasks.size())
                finished.notify_all();
        }
    };
    auto shared = std::make_shared<Shared>();
    shared->tasks = std::move(tasks);
    kit::GlobalQueue& pool = kit::DispatchQueue::global();
    const std::size_t helpers = std::min<std::size_t>(shared->tasks.size(), pool.threadCount()) - 1;
    for (std::size_t i = 0; i < helpers; ++i)
        pool.async([shared] { shared->work(); });
    shared->work();
    std::unique_lock lock(shared->mutex);
    shared->finished.wait(lock, [&] { return shared->done == shared->tasks.size(); });
}

// Runs `step`, turning what it throws into a problem.
AlignmentProblem guarded(const std::function<void()>& step) {
    try {
        step();
        return AlignmentProblem::none;
    } catch (const Unaligned& unaligned) {
        return unaligned.problem;
    } catch (const std::bad_alloc&) {
        return AlignmentProblem::outOfMemory;
    } catch (const cv::Exception& e) {
        return e.code == cv::Error::StsNoMem ? AlignmentProblem::outOfMemory
                                             : AlignmentProblem::noCommonDetail;
    }
}

// The grey picture of a premultiplied ARGB bitmap, each output pixel the mean of a
// factor x factor block (a remainder at the right and bottom is left out).
cv::Mat greyLevel(const std::uint32_t* pixels, kit::PixelSize size, int factor) {
    const int width = size.width / factor;
    const int height = size.height / factor;
    cv::Mat grey(height, width, CV_8U);
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(width));
    const std::uint32_t divisor = 256u * static_cast<std::uint32_t>(factor * factor);
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int dy = 0; dy < factor; ++dy) {
            const std::uint32_t* row =
                pixels + static_cast<std::size_t>(y * factor + dy) * size.width;
            for (int x = 0; x < width; ++x) {
                std::uint32_t sum = 0;
                for (int dx = 0; dx < factor; ++dx) {
                    const std::uint32_t p = row[x * factor + dx];
                    sum += 77 * ((p >> 16) & 0xff) + 150 * ((p >> 8) & 0xff) + 29 * (p & 0xff);
                }
                sums[static_cast<std::size_t>(x)] += sum;
            }
        }
        auto* out = grey.ptr<std::uint8_t>(y);
        for (int x = 0; x < width; ++x)
            out[x] = static_cast<std::uint8_t>((sums[static_cast<std::size_t>(x)] + divisor / 2) /
                                               divisor);
    }
    return grey;
}

// What alignment needs to know of one frame.
struct Analysis {
    kit::Image image; // upright
    kit::PixelSize size;
    int fineFactor = 1;   // full-size pixels per fine pixel
    int coarseFactor = 1; // fine pixels per coarse pixel
    cv::Mat fine;
    std::vector<cv::KeyPoint> keypoints; // on the coarse level
    cv::Mat descriptors;
    // The reference only: corners to track and its tracking pyramid, both on the fine level.
    std::vector<cv::Point2f> corners;
    std::vector<cv::Mat> pyramid;
    AlignmentProblem problem = AlignmentProblem::none;
};

void analyse(Analysis& a, const kit::Image& frame, bool isReference) {
    a.problem = guarded([&] {
        if (frame.isEmpty())
            throw Unaligned{AlignmentProblem::emptyFrame};
        a.image = frame.orientation() == kit::Orientation::up ? frame : frame.upright();
        a.size = a.image.pixelSize();
        const int side = std::max(a.size.width, a.size.height);
        a.fineFactor = std::max(1, (side + fineSideLimit - 1) / fineSideLimit);
        if (a.size.width < a.fineFactor * 32 || a.size.height < a.fineFactor * 32)
            throw Unaligned{AlignmentProblem::tooLittleDetail};
        a.fine = greyLevel(a.image.pixels(), a.size, a.fineFactor);

        cv::Mat coarse = a.fine;
        while (std::max(coarse.cols, coarse.rows) > coarseSideLimit) {
            cv::Mat half;
            cv::resize(coarse, half, cv::Size(coarse.cols / 2, coarse.rows / 2), 0, 0,
                       cv::INTER_AREA);
            coarse = half;
            a.coarseFactor *= 2;
        }
        auto orb = cv::ORB::create(featureCount, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 10);
        orb->detectAndCompute(coarse, cv::noArray(), a.keypoints, a.descriptors);
        if (static_cast<int>(a.keypoints.size()) < minimumKeypoints)
            throw Unaligned{AlignmentProblem::tooLittleDetail};

        if (isReference) {
            const double spacing = std::max(a.fine.cols, a.fine.rows) / 80.0;
            cv::goodFeaturesToTrack(a.fine, a.corners, trackedCorners, 0.005,
                                    std::max(6.0, spacing), cv::noArray(), 7);
            cv::buildOpticalFlowPyramid(a.fine, a.pyramid, cv::Size(trackWindow, trackWindow),
                                        trackLevels);
        }
    });
}

// The rough map from reference fine-level corner coordinates to the frame's, from matched
// features and RANSAC.
Map matchFeatures(const Analysis& reference, const Analysis& frame) {
    cv::BFMatcher matcher(cv::NORM_HAMMING);
    std::vector<std::vector<cv::DMatch>> pairs;
    matcher.knnMatch(reference.descriptors, frame.descriptors, pairs, 2);
    std::vector<cv::Point2f> from;
    std::vector<cv::Point2f> to;
    for (const auto& pair : pairs) {
        if (pair.size() < 2 || pair[0].distance >= ratioTest * pair[1].distance)
            continue;
        from.push_back(reference.keypoints[static_cast<std::size_t>(pair[0].queryIdx)].pt);
        to.push_back(frame.keypoints[static_cast<std::size_t>(pair[0].trainIdx)].pt);
    }
    if (static_cast<int>(from.size()) < minimumFeatureInliers)
        throw Unaligned{AlignmentProblem::noCommonDetail};
    std::vector<std::uint8_t> inliers;
    const cv::Mat estimate = cv::estimateAffinePartial2D(from, to, inliers, cv::RANSAC,
                                                         featureInlierDistance, 5000, 0.999, 10);
    if (estimate.empty() || std::count(inliers.begin(), inliers.end(), 1) < minimumFeatureInliers)
        throw Unaligned{AlignmentProblem::noCommonDetail};
    return Map::fromMat(estimate).toCorners().rescaled(reference.coarseFactor, frame.coarseFactor);
}

// The frame's fine level resampled onto the reference's fine grid by `map`, with its
// brightness and contrast matched to the reference's over the part they share.
cv::Mat resampledFine(const Analysis& reference, const Analysis& frame, const Map& map) {
    cv::Mat warped;
    cv::warpAffine(frame.fine, warped, map.toCentres().toMat(), reference.fine.size(),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    cv::Scalar refMean, refDev, mean, dev;
    cv::meanStdDev(reference.fine, refMean, refDev);
    cv::meanStdDev(warped, mean, dev);
    if (dev[0] > 1 && refDev[0] > 1) {
        const double gain = refDev[0] / dev[0];
        warped.convertTo(warped, CV_8U, gain, refMean[0] - gain * mean[0]);
    }
    return warped;
}

// The correction of `rough` (fine-level corner coordinates) from reference corners tracked
// into the frame resampled by it; `rough` itself when too few corners track well.
Map trackCorners(const Analysis& reference, const Analysis& frame, const Map& rough) {
    const cv::Mat warped = resampledFine(reference, frame, rough);
    std::vector<cv::Mat> pyramid;
    const cv::Size window(trackWindow, trackWindow);
    cv::buildOpticalFlowPyramid(warped, pyramid, window, trackLevels);

    // Only corners whose window lies on the frame's own pixels, not on a repeated edge.
    const double margin = trackWindow;
    std::vector<cv::Point2f> from;
    for (const cv::Point2f& c : reference.corners) {
        const cv::Point2d q = rough.apply({c.x + 0.5, c.y + 0.5});
        const double m = margin * rough.zoom();
        if (q.x >= m && q.y >= m && q.x <= frame.fine.cols - m && q.y <= frame.fine.rows - m)
            from.push_back(c);
    }
    if (static_cast<int>(from.size()) < minimumTrackInliers)
        return rough;

    const cv::TermCriteria stop(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 40, 0.001);
    std::vector<cv::Point2f> to;
    std::vector<cv::Point2f> back;
    std::vector<std::uint8_t> status;
    std::vector<std::uint8_t> backStatus;
    std::vector<float> error;
    cv::calcOpticalFlowPyrLK(reference.pyramid, pyramid, from, to, status, error, window,
                             trackLevels, stop);
    cv::calcOpticalFlowPyrLK(pyramid, reference.pyramid, to, back, backStatus, error, window,
                             trackLevels, stop);
    std::vector<cv::Point2f> kept;
    std::vector<cv::Point2f> keptTo;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (!status[i] || !backStatus[i] || cv::norm(back[i] - from[i]) > roundTripLimit)
            continue;
        kept.push_back(from[i]);
        keptTo.push_back(to[i]);
    }
    if (static_cast<int>(kept.size()) < minimumTrackInliers)
        return rough;
    std::vector<std::uint8_t> inliers;
    const cv::Mat correction = cv::estimateAffinePartial2D(kept, keptTo, inliers, cv::RANSAC,
                                                           trackInlierDistance, 4000, 0.999, 20);
    if (correction.empty() || std::count(inliers.begin(), inliers.end(), 1) < minimumTrackInliers)
        return rough;
    return rough.after(Map::fromMat(correction).toCorners());
}

// The reference-to-frame map in full-size corner coordinates.
Map estimate(const Analysis& reference, const Analysis& frame) {
    const Map rough = matchFeatures(reference, frame);
    const Map fine = trackCorners(reference, frame, rough);
    const Map full = fine.rescaled(reference.fineFactor, frame.fineFactor);

    const double turn = std::abs(full.turnDegrees());
    const bool sameSize = reference.size == frame.size;
    const double zoom = full.zoom();
    const bool zoomOk = sameSize ? zoom <= maxZoom && zoom >= 1 / maxZoom
                                 : zoom <= 4 * maxZoom && zoom >= 1 / (4 * maxZoom);
    if (turn > maxTurnDegrees || !zoomOk)
        throw Unaligned{AlignmentProblem::implausibleMotion};
    return full;
}

// The frame's full-size pixels resampled onto the reference's grid by `map`.
kit::Image resampled(const Analysis& reference, const Analysis& frame, const Map& map) {
    auto out = kit::PixelBuffer::allocate(reference.size, kit::PixelBuffer::Fill::uninitialized);
    if (!out)
        throw Unaligned{AlignmentProblem::outOfMemory};
    // OpenCV only reads the source; its Mat has no read-only form.
    const cv::Mat source(frame.size.height, frame.size.width, CV_8UC4,
                         const_cast<std::uint32_t*>(frame.image.pixels()));
    cv::Mat target(out->height(), out->width(), CV_8UC4, out->data());
    cv::warpAffine(source, target, map.toCentres().toMat(), target.size(),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    return kit::Image(std::move(*out), reference.image.scale());
}

AlignedFrame align(const Analysis& reference, const Analysis& frame, const kit::Image& given) {
    AlignedFrame result{given, std::nullopt, reference.problem};
    if (result.problem == AlignmentProblem::none)
        result.problem = frame.problem;
    if (result.problem != AlignmentProblem::none)
        return result;
    Map map;
    kit::Image image;
    result.problem = guarded([&] {
        map = estimate(reference, frame);
        image = resampled(reference, frame, map);
    });
    if (result.problem != AlignmentProblem::none)
        return result;
    result.image = std::move(image);
    result.transform = kit::AffineTransform{map.m[0][0], map.m[1][0], map.m[0][1],
                                            map.m[1][1], map.m[0][2], map.m[1][2]};
    return result;
}

} // namespace

AlignedFrame alignFrame(const kit::Image& reference, const kit::Image& frame) {
    Analysis ref;
    Analysis other;
    runSideBySide({[&] { analyse(ref, reference, true); }, [&] { analyse(other, frame, false); }});
    return align(ref, other, frame);
}

AlignedPasses alignPasses(const kit::Image& cyan, const kit::Image& magenta,
                          const kit::Image& yellow) {
    Analysis ref;
    Analysis second;
    Analysis third;
    runSideBySide({[&] { analyse(ref, cyan, true); }, [&] { analyse(second, magenta, false); },
                   [&] { analyse(third, yellow, false); }});
    AlignedPasses result;
    runSideBySide({[&] { result.magenta = align(ref, second, magenta); },
                   [&] { result.yellow = align(ref, third, yellow); }});
    return result;
}

} // namespace prisel
