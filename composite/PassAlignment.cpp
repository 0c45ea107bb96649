#include "composite/PassAlignment.h"

#include "kit/dispatch/ConcurrentPerform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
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
#include <optional>
#include <vector>

// How a frame is lined up with the reference:
//  1. Each frame becomes a grey "fine" level (halved to at most 1024 pixels a side) and a
//     "coarse" level (halved again to at most 640 pixels a side).
//  2. ORB features of the coarse levels are matched, and RANSAC picks the similarity that most
//     matches agree on: matches on something that moved disagree with the still background and
//     drop out. A homography is fitted to the same matches too and taken instead when it
//     explains them clearly better (the camera tilted between the passes).
//  3. On the fine level, the frame is resampled by that estimate onto the reference, corners
//     spread over the whole reference are tracked into it with pyramidal Lucas-Kanade, and a
//     robust fit of the tracks (RANSAC, then least squares over the tracks that agree to within
//     a few times their typical error) gives the small remaining correction, again ignoring
//     what moved; it too is a homography only where that is clearly better.
//  4. The fine level resampled by the result is compared with the reference on patches spread
//     over the whole picture; a fit that leaves still parts apart is refused.
//  5. The frame's full-size pixels are resampled once, by the combined transform.
//
// Transforms are kept as maps from reference points to frame points in "corner" coordinates:
// the origin at the top-left corner of the top-left pixel, so that a level reduced by a factor f
// has coordinates exactly 1/f of the full-size ones. OpenCV places pixel centres on whole
// numbers; the conversions below add or take away that half pixel.

namespace prisel {

namespace {

// The fine level has at most about this many pixels on its longer side.
constexpr int fineSideLimit = 1024;
// The coarse level is halved from the fine one until its longer side is at most this.
constexpr int coarseSideLimit = 640;

// Feature matching.
constexpr int featureCount = 1000;
constexpr int featureLevels = 5;
constexpr float ratioTest = 0.8f;
constexpr int minimumKeypoints = 40;
constexpr int minimumFeatureInliers = 16;
constexpr double featureInlierDistance = 3.0; // coarse pixels

// Tracking on the fine level: up to this many corners in each cell of a grid with cells of
// this many pixels a side.
constexpr int cornersPerCell = 2;
constexpr int cornerCell = 40;
constexpr int trackWindow = 21;
constexpr int trackLevels = 1;
constexpr double trackInlierDistance = 0.5; // fine pixels, for RANSAC
constexpr double tightestTrackDistance = 0.08;
constexpr int minimumTrackInliers = 12;

// What a hand-held camera may drift between two passes of one photograph: besides the turn and
// zoom, a tilt may make the far side of the frame up to this much larger than the near one.
constexpr double maxTurnDegrees = 15;
constexpr double maxZoom = 1.25;
constexpr double maxTiltStretch = 1.25;

// A homography is kept over the similarity only when the drop in squared residuals for its four
// further parameters stands out this many times over the residuals that remain (an F-test; the
// 99.9 % point for hundreds of matches is below 5), and when it also takes the typical residual
// down by a clear factor: on hundreds of precise tracks, the test alone notices the resampling's
// own small systematic errors. Residuals are taken to be at least residualFloor pixels, so that
// a perfect fit on few points does not pass for a clear improvement.
constexpr double homographyTest = 20;
constexpr double clearGain = 1.2;
constexpr double residualFloor = 0.01;

// The check of a fit: in each cell of a grid over the reference, a distinct corner's
// neighbourhood is found in the resampled frame. Where it is the same content (correlation at
// least sameContent) it should lie where it is; a fit that leaves more than misfitShare of those
// patches more than misfitDistance full-size pixels apart is refused.
constexpr int checkColumns = 8;
constexpr int checkRows = 6;
constexpr int checkWindow = 31;
constexpr int checkLevels = 2;
constexpr double sameContent = 0.7;
constexpr double misfitDistance = 1.0;
constexpr double misfitShare = 0.2;
constexpr int minimumCheckedPatches = 6;

// A map that moves no point of the frame further than this many full-size pixels is no motion:
// the frame is used exactly as it was, so that a camera on a tripod merges as without alignment.
constexpr double stillDistance = 0.05;

// A map from reference points to frame points, x' ~ m * (x, y, 1), as a 3 x 3 matrix: a
// similarity while its last row is (0, 0, 1), a homography otherwise.
struct Map {
    double m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    [[nodiscard]] bool isAffine() const { return m[2][0] == 0 && m[2][1] == 0 && m[2][2] == 1; }
    [[nodiscard]] cv::Point2d apply(cv::Point2d p) const {
        const double w = m[2][0] * p.x + m[2][1] * p.y + m[2][2];
        return {(m[0][0] * p.x + m[0][1] * p.y + m[0][2]) / w,
                (m[1][0] * p.x + m[1][1] * p.y + m[1][2]) / w};
    }
    // First `first`, then this.
    [[nodiscard]] Map after(const Map& first) const {
        Map r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r.m[i][j] =
                    m[i][0] * first.m[0][j] + m[i][1] * first.m[1][j] + m[i][2] * first.m[2][j];
        return r.normalised();
    }
    // Scaled so that m22 is 1, and exactly affine when the perspective terms vanish.
    [[nodiscard]] Map normalised() const {
        Map r = *this;
        const double w = m[2][2];
        for (auto& row : r.m)
            for (double& v : row)
                v /= w;
        if (m[2][0] == 0 && m[2][1] == 0)
            r.m[2][2] = 1;
        return r;
    }
    // The same map between coordinates scaled by `from` (reference side) and `to` (frame side):
    // if x' = M x, then (x' * to) = M' (x * from).
    [[nodiscard]] Map rescaled(double from, double to) const {
        const double out[3] = {to, to, 1};
        const double in[3] = {from, from, 1};
        Map r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r.m[i][j] = m[i][j] * out[i] / in[j];
        return r.normalised();
    }
    [[nodiscard]] static Map shift(double dx, double dy) {
        Map r;
        r.m[0][2] = dx;
        r.m[1][2] = dy;
        return r;
    }
    // Between corner coordinates and OpenCV's pixel-centre coordinates (the same for both
    // directions of the map: x_c = x_cv + 1/2 on either side).
    [[nodiscard]] Map toCentres() const {
        return shift(-0.5, -0.5).after(*this).after(shift(0.5, 0.5));
    }
    [[nodiscard]] Map toCorners() const {
        return shift(0.5, 0.5).after(*this).after(shift(-0.5, -0.5));
    }
    // From OpenCV's 2 x 3 or 3 x 3 matrix of doubles.
    [[nodiscard]] static Map fromMat(const cv::Mat& mat) {
        Map r;
        for (int i = 0; i < mat.rows; ++i)
            for (int j = 0; j < 3; ++j)
                r.m[i][j] = mat.at<double>(i, j);
        return r.normalised();
    }
    // OpenCV's 2 x 3 matrix for an affine map, 3 x 3 for a homography.
    [[nodiscard]] cv::Mat toMat() const {
        const int rows = isAffine() ? 2 : 3;
        cv::Mat mat(rows, 3, CV_64F);
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < 3; ++j)
                mat.at<double>(i, j) = m[i][j];
        return mat;
    }
    [[nodiscard]] Map inverted() const {
        Map r;
        const cv::Matx33d inverse = cv::Matx33d(&m[0][0]).inv();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r.m[i][j] = inverse(i, j);
        if (isAffine()) {
            r.m[2][0] = r.m[2][1] = 0;
            r.m[2][2] = 1;
        }
        return r.normalised();
    }
    // The local linear part (Jacobian) at `p`: how the map turns and zooms near that point.
    [[nodiscard]] cv::Matx22d localLinear(cv::Point2d p) const {
        const double w = m[2][0] * p.x + m[2][1] * p.y + m[2][2];
        const cv::Point2d q = apply(p);
        return {(m[0][0] - q.x * m[2][0]) / w, (m[0][1] - q.x * m[2][1]) / w,
                (m[1][0] - q.y * m[2][0]) / w, (m[1][1] - q.y * m[2][1]) / w};
    }
    [[nodiscard]] double zoom(cv::Point2d at = {}) const {
        const cv::Matx22d j = localLinear(at);
        return std::sqrt(std::abs(cv::determinant(j)));
    }
    [[nodiscard]] double turnDegrees(cv::Point2d at = {}) const {
        const cv::Matx22d j = localLinear(at);
        return std::atan2(j(1, 0) - j(0, 1), j(0, 0) + j(1, 1)) * 180 / std::numbers::pi;
    }
};

// Thrown inside a step to end the alignment of one frame with a problem.
struct Unaligned {
    AlignmentProblem problem;
};

// Runs `tasks` side by side on the global queue and the calling thread (kit::concurrentPerform)
// and returns when all have run, rethrowing the first exception any of them threw.
void runSideBySide(const std::vector<std::function<void()>>& tasks) {
    std::mutex mutex;
    std::exception_ptr failure;
    kit::concurrentPerform(tasks.size(), [&](std::size_t index) {
        try {
            tasks[index]();
        } catch (...) {
            std::lock_guard lock(mutex);
            if (!failure)
                failure = std::current_exception();
        }
    });
    if (failure)
        std::rethrow_exception(failure);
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

// `picture` halved: each output pixel the mean of a 2 x 2 block. An odd last column or row is
// left out, so that coordinates halve exactly.
cv::Mat halved(const cv::Mat& picture) {
    cv::Mat half;
    cv::resize(picture(cv::Rect(0, 0, picture.cols / 2 * 2, picture.rows / 2 * 2)), half,
               cv::Size(picture.cols / 2, picture.rows / 2), 0, 0, cv::INTER_AREA);
    return half;
}

// The grey picture of a premultiplied ARGB bitmap halved until reduced `factor` times (a power
// of two), each output pixel the mean of a factor x factor block; a remainder at the right and
// bottom is left out. It goes in bands of rows, so that the halved colour copies stay small.
cv::Mat greyLevel(const kit::Image& image, int factor) {
    const kit::PixelSize size = image.pixelSize();
    // OpenCV only reads the source; its Mat has no read-only form. Native-endian ARGB is
    // B, G, R, A in memory.
    const cv::Mat whole(size.height, size.width, CV_8UC4,
                        const_cast<std::uint32_t*>(image.pixels()));
    const int width = size.width / factor;
    const int height = size.height / factor;
    cv::Mat grey(height, width, CV_8U);
    constexpr int bandRows = 16;
    std::array<cv::Mat, 2> halves;
    for (int y = 0; y < height; y += bandRows) {
        const int rows = std::min(bandRows, height - y);
        cv::Mat level = whole(cv::Rect(0, y * factor, width * factor, rows * factor));
        for (int f = factor, next = 0; f > 1; f /= 2, next = 1 - next) {
            cv::resize(level, halves[static_cast<std::size_t>(next)],
                       cv::Size(level.cols / 2, level.rows / 2), 0, 0, cv::INTER_AREA);
            level = halves[static_cast<std::size_t>(next)];
        }
        cv::Mat band = grey.rowRange(y, y + rows);
        cv::cvtColor(level, band, cv::COLOR_BGRA2GRAY);
    }
    return grey;
}

// What alignment needs to know of one frame.
struct Analysis {
    kit::Image image; // upright
    kit::PixelSize size;
    int fineFactor = 1;   // full-size pixels per fine pixel, a power of two
    int coarseFactor = 1; // fine pixels per coarse pixel
    cv::Mat fine;
    std::vector<cv::KeyPoint> keypoints; // on the coarse level
    cv::Mat descriptors;
    // The reference only: corners to track and its tracking pyramid, on the fine level.
    std::vector<cv::Point2f> corners;
    std::vector<cv::Mat> pyramid;
    AlignmentProblem problem = AlignmentProblem::none;
};

// The strongest FAST corners of each cell of a grid over `grey`, so that the whole picture, not
// only its busiest part, has a say in the fit.
std::vector<cv::Point2f> spreadCorners(const cv::Mat& grey) {
    std::vector<cv::KeyPoint> found;
    cv::FAST(grey, found, 8, true);
    const int columns = (grey.cols + cornerCell - 1) / cornerCell;
    const int rows = (grey.rows + cornerCell - 1) / cornerCell;
    std::vector<std::vector<const cv::KeyPoint*>> cells(static_cast<std::size_t>(columns * rows));
    const int edge = trackWindow / 2 + 2;
    for (const cv::KeyPoint& k : found) {
        if (k.pt.x < edge || k.pt.y < edge || k.pt.x >= grey.cols - edge ||
            k.pt.y >= grey.rows - edge)
            continue;
        const int cell =
            static_cast<int>(k.pt.y) / cornerCell * columns + static_cast<int>(k.pt.x) / cornerCell;
        cells[static_cast<std::size_t>(cell)].push_back(&k);
    }
    std::vector<cv::Point2f> corners;
    for (auto& cell : cells) {
        const std::size_t keep = std::min<std::size_t>(cell.size(), cornersPerCell);
        std::partial_sort(
            cell.begin(), cell.begin() + static_cast<std::ptrdiff_t>(keep), cell.end(),
            [](const cv::KeyPoint* a, const cv::KeyPoint* b) { return a->response > b->response; });
        for (std::size_t i = 0; i < keep; ++i)
            corners.push_back(cell[i]->pt);
    }
    return corners;
}

void analyse(Analysis& a, const kit::Image& frame, bool isReference) {
    a.problem = guarded([&] {
        if (frame.isEmpty())
            throw Unaligned{AlignmentProblem::emptyFrame};
        if (frame.orientation() == kit::Orientation::up) {
            a.image = frame;
        } else {
            auto upright = frame.upright();
            if (!upright)
                throw Unaligned{AlignmentProblem::outOfMemory};
            a.image = std::move(upright).value();
        }
        a.size = a.image.pixelSize();
        const int side = std::max(a.size.width, a.size.height);
        while (side > fineSideLimit * a.fineFactor)
            a.fineFactor *= 2;
        if (a.size.width < a.fineFactor * 32 || a.size.height < a.fineFactor * 32)
            throw Unaligned{AlignmentProblem::tooLittleDetail};
        a.fine = greyLevel(a.image, a.fineFactor);

        cv::Mat coarse = a.fine;
        while (std::max(coarse.cols, coarse.rows) > coarseSideLimit) {
            coarse = halved(coarse);
            a.coarseFactor *= 2;
        }
        auto orb = cv::ORB::create(featureCount, 1.2f, featureLevels, 31, 0, 2,
                                   cv::ORB::HARRIS_SCORE, 31, 10);
        orb->detectAndCompute(coarse, cv::noArray(), a.keypoints, a.descriptors);
        if (static_cast<int>(a.keypoints.size()) < minimumKeypoints)
            throw Unaligned{AlignmentProblem::tooLittleDetail};

        if (isReference) {
            a.corners = spreadCorners(a.fine);
            // One pyramid serves the tracking and the check of the fit.
            cv::buildOpticalFlowPyramid(a.fine, a.pyramid, cv::Size(checkWindow, checkWindow),
                                        std::max(trackLevels, checkLevels));
        }
    });
}

// The similarity (x' = a x - b y + tx, y' = b x + a y + ty) that best fits `from` -> `to` in
// the least-squares sense, over the pairs whose flag is set; none when they do not fix one.
std::optional<Map> leastSquaresSimilarity(const std::vector<cv::Point2f>& from,
                                          const std::vector<cv::Point2f>& to,
                                          const std::vector<std::uint8_t>& use) {
    // Centred on the means, the shift drops out and a, b follow from two sums.
    double n = 0, fx = 0, fy = 0, tx = 0, ty = 0;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (!use[i])
            continue;
        n += 1;
        fx += from[i].x;
        fy += from[i].y;
        tx += to[i].x;
        ty += to[i].y;
    }
    if (n < 2)
        return std::nullopt;
    fx /= n;
    fy /= n;
    tx /= n;
    ty /= n;
    double dot = 0, cross = 0, norm = 0;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (!use[i])
            continue;
        const double ux = from[i].x - fx, uy = from[i].y - fy;
        const double vx = to[i].x - tx, vy = to[i].y - ty;
        dot += ux * vx + uy * vy;
        cross += ux * vy - uy * vx;
        norm += ux * ux + uy * uy;
    }
    if (norm <= 0)
        return std::nullopt;
    const double a = dot / norm;
    const double b = cross / norm;
    Map m;
    m.m[0][0] = a;
    m.m[0][1] = -b;
    m.m[1][0] = b;
    m.m[1][1] = a;
    m.m[0][2] = tx - (a * fx - b * fy);
    m.m[1][2] = ty - (b * fx + a * fy);
    return m;
}

// The homography that best fits `from` -> `to` over the pairs whose flag is set (OpenCV's
// least squares, refined on the distances in the frame); none when they do not fix one.
std::optional<Map> leastSquaresHomography(const std::vector<cv::Point2f>& from,
                                          const std::vector<cv::Point2f>& to,
                                          const std::vector<std::uint8_t>& use) {
    std::vector<cv::Point2f> f;
    std::vector<cv::Point2f> t;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (use[i]) {
            f.push_back(from[i]);
            t.push_back(to[i]);
        }
    }
    if (f.size() < 8)
        return std::nullopt;
    const cv::Mat found = cv::findHomography(f, t, 0);
    if (found.empty() || std::abs(found.at<double>(2, 2)) < 1e-12)
        return std::nullopt;
    return Map::fromMat(found);
}

// The sum of squared distances between `map`'s image of `from` and `to` over the flagged pairs.
double squaredResiduals(const Map& map, const std::vector<cv::Point2f>& from,
                        const std::vector<cv::Point2f>& to, const std::vector<std::uint8_t>& use) {
    double sum = 0;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (!use[i])
            continue;
        const cv::Point2d q = map.apply(from[i]);
        sum += (q.x - to[i].x) * (q.x - to[i].x) + (q.y - to[i].y) * (q.y - to[i].y);
    }
    return sum;
}

// Whether `homography` explains the flagged pairs clearly better than the best similarity over
// the same pairs: an F-test of what its four further parameters take off the squared residuals
// against what is left per remaining degree of freedom.
bool clearlyBetter(const Map& homography, const std::vector<cv::Point2f>& from,
                   const std::vector<cv::Point2f>& to, const std::vector<std::uint8_t>& use) {
    const auto similarity = leastSquaresSimilarity(from, to, use);
    const double n = static_cast<double>(std::count(use.begin(), use.end(), 1));
    if (!similarity || n < 12)
        return false;
    const double left = squaredResiduals(homography, from, to, use);
    const double taken = squaredResiduals(*similarity, from, to, use) - left;
    const double freedom = 2 * n - 8;
    const double noise = std::max(left / freedom, residualFloor * residualFloor);
    return taken / 4 > homographyTest * noise && taken + left >= clearGain * clearGain * left;
}

// The homography that RANSAC finds for `from` -> `to`, refitted over its inliers, when at least
// `minimumInliers` pairs agree with it and it explains them clearly better than a similarity.
std::optional<Map> homographyIfClearlyBetter(const std::vector<cv::Point2f>& from,
                                             const std::vector<cv::Point2f>& to, double distance,
                                             int iterations, int minimumInliers) {
    std::vector<std::uint8_t> use;
    const cv::Mat first = cv::findHomography(from, to, cv::RANSAC, distance, use, iterations);
    if (first.empty() || std::count(use.begin(), use.end(), 1) < minimumInliers)
        return std::nullopt;
    const auto refitted = leastSquaresHomography(from, to, use);
    if (!refitted || !clearlyBetter(*refitted, from, to, use))
        return std::nullopt;
    return refitted;
}

// The rough map from reference fine-level corner coordinates to the frame's, from matched
// features and RANSAC: the similarity, or the homography where it explains the matches clearly
// better.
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
    Map chosen = Map::fromMat(estimate);
    if (const auto tilted =
            homographyIfClearlyBetter(from, to, featureInlierDistance, 5000, minimumFeatureInliers))
        chosen = *tilted;
    return chosen.toCorners().rescaled(reference.coarseFactor, frame.coarseFactor);
}

// The gain and offset that map `frame`'s brightness onto `reference`'s (reference ~ gain *
// frame + offset), fitted on a sparse grid of pixel pairs with Tukey's weights, so that a
// subject that moved, or a border without data, does not tilt it. Lucas-Kanade assumes equal
// brightness, and even an offset of a few levels pushes each track a fraction of a pixel.
std::pair<double, double> brightnessMatch(const cv::Mat& reference, const cv::Mat& frame,
                                          const cv::Rect& shared) {
    constexpr int step = 4;
    std::vector<float> r;
    std::vector<float> f;
    for (int y = shared.y; y < shared.br().y; y += step) {
        const auto* rr = reference.ptr<std::uint8_t>(y);
        const auto* fr = frame.ptr<std::uint8_t>(y);
        for (int x = shared.x; x < shared.br().x; x += step) {
            r.push_back(rr[x]);
            f.push_back(fr[x]);
        }
    }
    double gain = 1;
    double offset = 0;
    if (r.size() < 64)
        return {gain, offset};
    std::vector<float> residuals(r.size());
    for (int round = 0; round < 6; ++round) {
        for (std::size_t i = 0; i < r.size(); ++i)
            residuals[i] = std::abs(r[i] - static_cast<float>(gain * f[i] + offset));
        const auto middle = residuals.begin() + static_cast<std::ptrdiff_t>(residuals.size() / 2);
        std::nth_element(residuals.begin(), middle, residuals.end());
        const double c = 4.685 * std::max(1.0, 1.4826 * *middle);
        double sw = 0, sf = 0, sr = 0, sff = 0, sfr = 0;
        for (std::size_t i = 0; i < r.size(); ++i) {
            const double e = (r[i] - (gain * f[i] + offset)) / c;
            if (std::abs(e) >= 1)
                continue;
            const double w = (1 - e * e) * (1 - e * e);
            sw += w;
            sf += w * f[i];
            sr += w * r[i];
            sff += w * f[i] * f[i];
            sfr += w * f[i] * r[i];
        }
        const double spread = sw * sff - sf * sf;
        if (sw <= 0 || spread <= 1e-9 * sw * sw)
            break;
        gain = (sw * sfr - sf * sr) / spread;
        offset = (sr - gain * sf) / sw;
    }
    if (!(gain > 0.25 && gain < 4))
        return {1, 0};
    return {gain, offset};
}

// `source` resampled by `centred` (a map from target to source points, in OpenCV's pixel-centre
// coordinates) onto `target`, whose size it has; the edge repeats where the source has no data.
void warp(const cv::Mat& source, cv::Mat& target, const Map& centred) {
    constexpr int flags = cv::INTER_LINEAR | cv::WARP_INVERSE_MAP;
    if (centred.isAffine())
        cv::warpAffine(source, target, centred.toMat(), target.size(), flags, cv::BORDER_REPLICATE);
    else
        cv::warpPerspective(source, target, centred.toMat(), target.size(), flags,
                            cv::BORDER_REPLICATE);
}

// The gain and offset that bring the frame's brightness to the reference's.
using Brightness = std::pair<double, double>;

// The frame's fine level resampled onto the reference's fine grid by `map`, with its
// brightness matched to the reference's: by `brightness` when it is known, else by a match that
// is then kept there.
cv::Mat resampledFine(const Analysis& reference, const Analysis& frame, const Map& map,
                      std::optional<Brightness>& brightness) {
    cv::Mat warped(reference.fine.size(), CV_8U);
    warp(frame.fine, warped, map.toCentres());
    if (!brightness) {
        // Pairs from where the frame has data, with a little room for the map's error.
        const Map back = map.inverted();
        const double w = frame.fine.cols, h = frame.fine.rows;
        const auto corner = [&](double x, double y) { return back.apply({x, y}); };
        const cv::Point2d a = corner(0, 0), b = corner(w, 0), c = corner(0, h), d = corner(w, h);
        const double x0 = std::max({0.0, a.x, c.x});
        const double y0 = std::max({0.0, a.y, b.y});
        const double x1 = std::min({double(warped.cols), b.x, d.x});
        const double y1 = std::min({double(warped.rows), c.y, d.y});
        const int margin = 4;
        const cv::Rect shared(cv::Point(static_cast<int>(std::ceil(x0)) + margin,
                                        static_cast<int>(std::ceil(y0)) + margin),
                              cv::Point(static_cast<int>(std::floor(x1)) - margin,
                                        static_cast<int>(std::floor(y1)) - margin));
        if (shared.width <= 0 || shared.height <= 0)
            return warped;
        brightness = brightnessMatch(reference.fine, warped, shared);
    }
    warped.convertTo(warped, CV_8U, brightness->first, brightness->second);
    return warped;
}

// The map that the tracks `from` -> `to` agree on, a similarity or a homography: RANSAC's
// choice, then refitted a few times over the tracks within three typical errors of it (never
// fewer than a tightest bound), so that tracks on something that moved, even a little, have no
// say. None when too few agree. `use` flags the tracks of the last fit.
std::optional<Map> robustFit(const std::vector<cv::Point2f>& from,
                             const std::vector<cv::Point2f>& to, bool homography,
                             std::vector<std::uint8_t>& use) {
    const cv::Mat first =
        homography ? cv::findHomography(from, to, cv::RANSAC, trackInlierDistance, use, 4000)
                   : cv::estimateAffinePartial2D(from, to, use, cv::RANSAC, trackInlierDistance,
                                                 4000, 0.999, 0);
    if (first.empty())
        return std::nullopt;
    Map map = Map::fromMat(first);
    std::vector<double> errors(from.size());
    for (int round = 0; round < 4; ++round) {
        for (std::size_t i = 0; i < from.size(); ++i) {
            const cv::Point2d q = map.apply(from[i]);
            errors[i] = std::hypot(q.x - to[i].x, q.y - to[i].y);
        }
        std::vector<double> sorted = errors;
        const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
        std::nth_element(sorted.begin(), middle, sorted.end());
        const double limit =
            std::clamp(3 * 1.4826 * *middle, tightestTrackDistance, trackInlierDistance);
        int count = 0;
        for (std::size_t i = 0; i < from.size(); ++i) {
            use[i] = errors[i] <= limit;
            count += use[i];
        }
        if (count < minimumTrackInliers)
            return std::nullopt;
        const auto refitted = homography ? leastSquaresHomography(from, to, use)
                                         : leastSquaresSimilarity(from, to, use);
        if (!refitted)
            return std::nullopt;
        map = *refitted;
    }
    return map;
}

// The correction that the tracks agree on: the similarity, or the homography where it explains
// the tracks it keeps clearly better.
std::optional<Map> robustCorrection(const std::vector<cv::Point2f>& from,
                                    const std::vector<cv::Point2f>& to) {
    std::vector<std::uint8_t> use;
    const auto similarity = robustFit(from, to, false, use);
    const auto homography = robustFit(from, to, true, use);
    if (homography && (!similarity || clearlyBetter(*homography, from, to, use)))
        return homography;
    return similarity;
}

// `rough` corrected by tracking the reference's corners into the frame resampled by it;
// `rough` itself when too few of them track well. `brightness` keeps the brightness match.
Map trackCorners(const Analysis& reference, const Analysis& frame, const Map& rough,
                 std::optional<Brightness>& brightness) {
    // Only corners whose window lies on the frame's own pixels, not on a repeated edge.
    std::vector<cv::Point2f> from;
    for (const cv::Point2f& c : reference.corners) {
        const cv::Point2d p{c.x + 0.5, c.y + 0.5};
        const cv::Point2d q = rough.apply(p);
        const double margin = trackWindow * rough.zoom(p);
        if (q.x >= margin && q.y >= margin && q.x <= frame.fine.cols - margin &&
            q.y <= frame.fine.rows - margin)
            from.push_back(c);
    }
    if (static_cast<int>(from.size()) < minimumTrackInliers)
        return rough;

    const cv::Mat warped = resampledFine(reference, frame, rough, brightness);
    std::vector<cv::Mat> pyramid;
    const cv::Size window(trackWindow, trackWindow);
    // Lucas-Kanade takes gradients of the first picture only.
    cv::buildOpticalFlowPyramid(warped, pyramid, window, trackLevels, false);
    const cv::TermCriteria stop(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.001);
    std::vector<cv::Point2f> to;
    std::vector<std::uint8_t> status;
    std::vector<float> error;
    cv::calcOpticalFlowPyrLK(reference.pyramid, pyramid, from, to, status, error, window,
                             trackLevels, stop);
    std::vector<cv::Point2f> kept;
    std::vector<cv::Point2f> keptTo;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (!status[i])
            continue;
        kept.push_back(from[i]);
        keptTo.push_back(to[i]);
    }
    if (static_cast<int>(kept.size()) < minimumTrackInliers)
        return rough;
    const auto correction = robustCorrection(kept, keptTo);
    if (!correction)
        return rough;
    return rough.after(correction->toCorners());
}

// Ends the alignment unless the full-size map turns or zooms no more than a hand-held camera
// drifts between passes (for frames of another size, the zoom may also make up for the
// difference), and tilts no more than it does either.
void requirePlausible(const Map& full, const Analysis& reference, const Analysis& frame) {
    const cv::Point2d centre(reference.size.width / 2.0, reference.size.height / 2.0);
    const double zoom = full.zoom(centre);
    const double zoomLimit = reference.size == frame.size ? maxZoom : 4 * maxZoom;
    bool plausible = std::abs(full.turnDegrees(centre)) <= maxTurnDegrees && zoom <= zoomLimit &&
                     zoom >= 1 / zoomLimit;
    // The homography's denominator is the relative depth of the scene plane: over the frame it
    // stays positive and within the tilt's stretch of its value at the centre.
    const auto depth = [&](double x, double y) { return full.m[2][0] * x + full.m[2][1] * y + 1; };
    const double middle = depth(centre.x, centre.y);
    plausible = plausible && middle > 0;
    for (const auto& [x, y] :
         {std::pair{0.0, 0.0}, std::pair{2 * centre.x, 0.0}, std::pair{0.0, 2 * centre.y},
          std::pair{2 * centre.x, 2 * centre.y}}) {
        const double ratio = depth(x, y) / middle;
        plausible = plausible && ratio <= maxTiltStretch && ratio >= 1 / maxTiltStretch;
    }
    if (!plausible)
        throw Unaligned{AlignmentProblem::implausibleMotion};
}

// Ends the alignment unless `fine` (on the fine levels) lines the still parts up over the whole
// picture: around a distinct corner in each cell of a grid over the reference, the frame
// resampled by it should show the same content at the same place. Patches whose content differs
// (something moved there, or the frames' colours differ too much) have no say; where too few
// have, the fit stands on its tracks alone. The brightness match of the tracking serves here
// too (it hardly depends on the small correction since).
void requireFit(const Analysis& reference, const Analysis& frame, const Map& fine,
                std::optional<Brightness>& brightness) {
    const cv::Mat warped = resampledFine(reference, frame, fine, brightness);
    const int reach = checkWindow * 2;
    // The reference's corners (the strongest of each small cell) that fall into each cell of
    // the grid; the first that has the frame's own data around it is checked.
    std::vector<cv::Point2f> centres;
    std::vector<std::uint8_t> taken(static_cast<std::size_t>(checkColumns * checkRows), 0);
    for (const cv::Point2f& c : reference.corners) {
        if (c.x < reach || c.y < reach || c.x >= warped.cols - reach || c.y >= warped.rows - reach)
            continue;
        const int column = static_cast<int>(c.x) * checkColumns / warped.cols;
        const int row = static_cast<int>(c.y) * checkRows / warped.rows;
        std::uint8_t& cell = taken[static_cast<std::size_t>(row * checkColumns + column)];
        if (cell)
            continue;
        const cv::Point2d p{c.x + 0.5, c.y + 0.5};
        const cv::Point2d q = fine.apply(p);
        const double margin = reach * fine.zoom(p);
        if (q.x >= margin && q.y >= margin && q.x <= frame.fine.cols - margin &&
            q.y <= frame.fine.rows - margin) {
            centres.push_back(c);
            cell = 1;
        }
    }
    if (static_cast<int>(centres.size()) < minimumCheckedPatches)
        return;
    const cv::Size window(checkWindow, checkWindow);
    std::vector<cv::Mat> framePyramid;
    cv::buildOpticalFlowPyramid(warped, framePyramid, window, checkLevels, false);
    const cv::TermCriteria stop(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.001);
    std::vector<cv::Point2f> found;
    std::vector<std::uint8_t> status;
    std::vector<float> error;
    cv::calcOpticalFlowPyrLK(reference.pyramid, framePyramid, centres, found, status, error, window,
                             checkLevels, stop);
    const double limit = misfitDistance / reference.fineFactor;
    int checked = 0;
    int apart = 0;
    for (std::size_t i = 0; i < centres.size(); ++i) {
        if (!status[i])
            continue;
        cv::Mat mine;
        cv::Mat theirs;
        cv::getRectSubPix(reference.fine, window, centres[i], mine, CV_32F);
        cv::getRectSubPix(warped, window, found[i], theirs, CV_32F);
        cv::Mat correlation;
        cv::matchTemplate(mine, theirs, correlation, cv::TM_CCOEFF_NORMED);
        if (!(correlation.at<float>(0, 0) >= sameContent))
            continue;
        ++checked;
        const cv::Point2f off = found[i] - centres[i];
        apart += std::hypot(off.x, off.y) > limit;
    }
    if (checked >= minimumCheckedPatches && apart > misfitShare * checked)
        throw Unaligned{AlignmentProblem::misfit};
}

// The reference-to-frame map in full-size corner coordinates.
Map estimate(const Analysis& reference, const Analysis& frame) {
    const auto fullSize = [&](const Map& fine) {
        return fine.rescaled(reference.fineFactor, frame.fineFactor);
    };
    const Map rough = matchFeatures(reference, frame);
    requirePlausible(fullSize(rough), reference, frame);
    std::optional<Brightness> brightness;
    const Map fine = trackCorners(reference, frame, rough, brightness);
    const Map full = fullSize(fine);
    requirePlausible(full, reference, frame);
    requireFit(reference, frame, fine, brightness);
    return full;
}

// Whether `map` moves no point of a frame of `size` noticeably: it is checked at the corners,
// which a turn, zoom or tilt moves furthest.
bool isStill(const Map& map, kit::PixelSize size) {
    const double w = size.width, h = size.height;
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, std::pair{w, 0.0}, std::pair{0.0, h},
                               std::pair{w, h}, std::pair{w / 2, h / 2}}) {
        const cv::Point2d q = map.apply({x, y});
        if (std::hypot(q.x - x, q.y - y) > stillDistance)
            return false;
    }
    return true;
}

// The frame's full-size pixels resampled onto the reference's grid by `map`, in bands of rows
// side by side.
kit::Image resampled(const Analysis& reference, const Analysis& frame, const Map& map) {
    auto out = kit::PixelBuffer::allocate(reference.size, kit::PixelBuffer::Fill::uninitialized);
    if (!out)
        throw Unaligned{AlignmentProblem::outOfMemory};
    // OpenCV only reads the source; its Mat has no read-only form.
    const cv::Mat source(frame.size.height, frame.size.width, CV_8UC4,
                         const_cast<std::uint32_t*>(frame.image.pixels()));
    cv::Mat target(out->height(), out->width(), CV_8UC4, out->data());
    const Map centred = map.toCentres();
    constexpr int bandRows = 256;
    std::vector<std::function<void()>> bands;
    for (int y0 = 0; y0 < target.rows; y0 += bandRows) {
        bands.emplace_back([&, y0] {
            cv::Mat band = target.rowRange(y0, std::min(target.rows, y0 + bandRows));
            // The band's row 0 is the target's row y0.
            Map shifted = centred;
            for (int i = 0; i < 3; ++i)
                shifted.m[i][2] += centred.m[i][1] * y0;
            warp(source, band, shifted);
        });
    }
    runSideBySide(bands);
    return kit::Image(std::move(*out), reference.image.scale());
}

// One frame on its way to being aligned.
struct Job {
    explicit Job(kit::Image frame) : given(std::move(frame)) {}

    kit::Image given;
    Analysis analysis;
    Map map;
    AlignmentProblem problem = AlignmentProblem::none;
};

void estimateJob(const Analysis& reference, Job& job) {
    job.problem =
        reference.problem != AlignmentProblem::none ? reference.problem : job.analysis.problem;
    if (job.problem == AlignmentProblem::none)
        job.problem = guarded([&] { job.map = estimate(reference, job.analysis); });
    // What only the estimate needed goes now, before the full-size frames are resampled.
    job.analysis.fine.release();
    job.analysis.keypoints = {};
    job.analysis.descriptors.release();
}

// The job's result. The frame as given and the job's hold on it go once the resampled frame
// exists, so that its pixels are released unless the caller still holds them.
AlignedFrame finish(const Analysis& reference, Job& job) {
    AlignedFrame result{std::move(job.given), std::nullopt, job.problem};
    if (result.problem != AlignmentProblem::none)
        return result;
    // A frame that did not move is used exactly as it was (upright), so that a camera on a
    // tripod merges exactly as without alignment.
    if (job.analysis.size == reference.size && isStill(job.map, reference.size)) {
        result.image = job.analysis.image.withScale(reference.image.scale());
        job.analysis.image = {};
        result.transform = Homography{};
        return result;
    }
    kit::Image image;
    result.problem = guarded([&] { image = resampled(reference, job.analysis, job.map); });
    if (result.problem != AlignmentProblem::none)
        return result;
    job.analysis.image = {};
    Homography found;
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            found.h[i][j] = job.map.m[i][j];
    return {std::move(image), found, AlignmentProblem::none};
}

// OpenCV's own worker threads are left out: the work is spread over the global queue here
// already, and both would only compete for the same cores. Nothing else in the app uses OpenCV.
void leaveOutOpenCvThreads() {
    static const bool done = [] {
        cv::setNumThreads(1);
        return true;
    }();
    (void)done;
}

void releaseTracking(Analysis& reference) {
    reference.pyramid = {};
    reference.corners = {};
    reference.fine.release();
}

} // namespace

AlignedFrame alignFrame(const kit::Image& reference, kit::Image frame) {
    leaveOutOpenCvThreads();
    Analysis ref;
    Job job(std::move(frame));
    runSideBySide(
        {[&] { analyse(ref, reference, true); }, [&] { analyse(job.analysis, job.given, false); }});
    estimateJob(ref, job);
    releaseTracking(ref);
    return finish(ref, job);
}

AlignedPasses alignPasses(const kit::Image& cyan, kit::Image magenta, kit::Image yellow) {
    leaveOutOpenCvThreads();
    Analysis ref;
    Job second(std::move(magenta));
    Job third(std::move(yellow));
    runSideBySide({[&] { analyse(ref, cyan, true); },
                   [&] { analyse(second.analysis, second.given, false); },
                   [&] { analyse(third.analysis, third.given, false); }});
    runSideBySide({[&] { estimateJob(ref, second); }, [&] { estimateJob(ref, third); }});
    releaseTracking(ref);
    // One after the other, each over both cores, so that the first frame as taken can go
    // before the second is resampled.
    AlignedPasses result;
    result.magenta = finish(ref, second);
    result.yellow = finish(ref, third);
    return result;
}

} // namespace prisel
