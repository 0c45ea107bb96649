/*
 * Picks a device's stream by scoring every native format and listed size with a chosen interval,
 * keeping the best candidate under isBetter.
 */
#include "camera-library/StreamChoice.h"

#include "kit/image/PixelBuffer.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace camlib {

namespace {

constexpr double targetRate = 29.5; // drivers report 30 a second as, say, 333333/10000000
// Plays the role for 15 frames a second that targetRate plays for 30.
constexpr double usableRate = 14.5;
constexpr kit::PixelSize targetSize{1280, 720};

struct Candidate {
    StreamChoice choice;
    double rate = 0;

    [[nodiscard]] bool reachesTarget() const {
        return choice.size.width >= targetSize.width && choice.size.height >= targetSize.height &&
               rate >= targetRate;
    }
};

// Slowest interval reaching the target rate, else the fastest one.
std::optional<FrameInterval> pickInterval(const std::vector<FrameInterval>& intervals) {
    std::optional<FrameInterval> slowestFastEnough, fastest;
    for (const FrameInterval& interval : intervals) {
        const double rate = interval.rate();
        // Intervals with a zero part give rate 0 and are ignored. If every interval is like that,
        // the result is none.
        if (rate <= 0)
            continue;
        // With 1/60, 1/30 and 1/15 the rates are 60, 30 and 15. 1/30 is the slowest reaching 29.5,
        // so it wins. With only 1/15 and 1/10, the fastest, 1/15, is returned.
        if (rate >= targetRate && (!slowestFastEnough || rate < slowestFastEnough->rate()))
            slowestFastEnough = interval;
        if (!fastest || rate > fastest->rate())
            fastest = interval;
    }
    return slowestFastEnough ? slowestFastEnough : fastest;
}

// True when `a` is the better stream.
bool isBetter(const Candidate& a, const Candidate& b) {
    if (a.reachesTarget() != b.reachesTarget())
        return a.reachesTarget();
    const bool aMjpeg = a.choice.format == mjpegFormat, bMjpeg = b.choice.format == mjpegFormat;
    if (a.reachesTarget()) {
        // Among streams reaching 1280 x 720 at 30, MJPEG comes first, then the smaller area
        // (negated, so it compares larger), then the higher rate.
        return std::make_tuple(aMjpeg, -a.choice.size.area(), a.rate) >
               std::make_tuple(bMjpeg, -b.choice.size.area(), b.rate);
    }
    const bool aUsable = a.rate >= usableRate, bUsable = b.rate >= usableRate;
    // Otherwise a rate of at least 14.5 comes first, then the larger area, the higher rate, and
    // MJPEG last.
    return std::make_tuple(aUsable, a.choice.size.area(), a.rate, aMjpeg) >
           std::make_tuple(bUsable, b.choice.size.area(), b.rate, bMjpeg);
}

} // namespace

std::optional<StreamChoice> chooseStream(VideoDevice& device) {
    std::optional<Candidate> best;
    for (const PixelFormatInfo& format : device.formats()) {
        for (const kit::PixelSize& size : device.frameSizes(format.fourcc)) {
            // Sizes beyond the pixel limits are skipped outright.
            if (!kit::isWithinPixelLimits(size))
                continue;
            Candidate candidate;
            candidate.choice = {format.fourcc, size,
                                pickInterval(device.frameIntervals(format.fourcc, size))};
            // A size with no usable interval is scored as 30 a second, so its rate alone never
            // keeps it from the target.
            candidate.rate = candidate.choice.interval ? candidate.choice.interval->rate() : 30.0;
            // isBetter is strict, so on a tie the candidate met first is kept.
            if (!best || isBetter(candidate, *best))
                best = candidate;
        }
    }
    if (!best)
        return std::nullopt;
    return best->choice;
}

} // namespace camlib
