/*
 * Tests PendingCaptures, the list of outstanding capture requests, and completeAll, which answers
 * them. It covers taking expired captures by deadline, taking by wanted frame and putting unused
 * captures back in front. It also checks that completions run only when the main dispatch queue is
 * drained. Captures are told apart by comparing request pointers against the order they were made
 * in.
 */
#include "camera-library/CaptureRequest.h"
#include "camera-library/PendingCaptures.h"
#include "kit/dispatch/DispatchQueue.h"
#include "tests/support/Pixels.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

using camlib::PendingCapture;
using camlib::PendingCaptures;
using camlib::WantedFrame;
using std::chrono::milliseconds;
using TimePoint = PendingCaptures::TimePoint;

// A fixed, nonzero origin. Every deadline and every "now" below is an offset from it, so the tests
// never read a clock.
const TimePoint start{std::chrono::seconds(100)};

// Captures told apart by a number, recording how each completed once the main queue runs. The
// record is shared with the completions, which a request dropped at the end of a test posts.
struct Completions {
    using Record = std::vector<std::pair<int, std::optional<kit::Image>>>;
    // Held by shared_ptr because each completion lambda keeps its own copy. A completion posted
    // after a Completions object is gone still writes into a live record.
    std::shared_ptr<Record> done = std::make_shared<Record>();

    // The id lives only in the completion lambda. The deadline is start plus `deadline`, e.g.
    // make(1, 100ms) falls due at start + 100ms.
    PendingCapture make(int id, milliseconds deadline, WantedFrame frame = WantedFrame::next) {
        auto request = std::make_shared<camlib::CaptureRequest>(
            [done = done, id](std::optional<kit::Image> image) { done->emplace_back(id, image); });
        return {std::move(request), start + deadline, frame};
    }
};

// Maps each capture to its index in `made` by request pointer identity, keeping the order of
// `captures`. A capture not in `made` adds nothing.
std::vector<int> idsOf(const std::vector<PendingCapture>& captures,
                       const std::vector<PendingCapture>& made) {
    std::vector<int> ids;
    for (const PendingCapture& capture : captures)
        for (std::size_t i = 0; i < made.size(); ++i)
            if (capture.request == made[i].request)
                ids.push_back(static_cast<int>(i));
    return ids;
}

// Copies the container that captures() returns into a vector so that the overload above can be
// reused.
std::vector<int> idsOf(const PendingCaptures& pending, const std::vector<PendingCapture>& made) {
    const auto captures = pending.captures();
    return idsOf(std::vector<PendingCapture>(captures.begin(), captures.end()), made);
}

} // namespace

// Deadlines are 300, 100, 200, 500 and 400 ms, added as ids 0 to 4, so the earliest deadline is
// 100 ms, that of id 1.
TEST(PendingCaptures, TakesTheExpiredInTheOrderTheyCameAndWaitsForTheEarliestOfTheRest) {
    Completions completions;
    const std::vector<PendingCapture> made{
        completions.make(0, milliseconds(300)), completions.make(1, milliseconds(100)),
        completions.make(2, milliseconds(200)), completions.make(3, milliseconds(500)),
        completions.make(4, milliseconds(400))};
    PendingCaptures pending;
    EXPECT_EQ(pending.nextDeadline(), std::nullopt);
    for (const PendingCapture& capture : made)
        pending.add(capture);
    EXPECT_EQ(pending.nextDeadline(), start + milliseconds(100));

    struct Step {
        milliseconds now;
        std::vector<int> expired, left;
        std::optional<TimePoint> next;
    };
    // Each step runs after the one before. At 200 ms ids 1 and 2 expire, and 2 counts because its
    // deadline equals now. At 450 ms ids 0 and 4 come out in the order they were added, not in
    // deadline order. The next deadline is the earliest one still pending.
    const Step steps[] = {
        {milliseconds(99), {}, {0, 1, 2, 3, 4}, start + milliseconds(100)},
        // A deadline reached is a deadline passed.
        {milliseconds(200), {1, 2}, {0, 3, 4}, start + milliseconds(300)},
        {milliseconds(200), {}, {0, 3, 4}, start + milliseconds(300)},
        {milliseconds(450), {0, 4}, {3}, start + milliseconds(500)},
        {milliseconds(10'000), {3}, {}, std::nullopt},
    };
    for (const Step& step : steps) {
        const auto expired = pending.takeExpired(start + step.now);
        EXPECT_EQ(idsOf(expired, made), step.expired) << step.now.count();
        EXPECT_EQ(idsOf(pending, made), step.left) << step.now.count();
        EXPECT_EQ(pending.nextDeadline(), step.next) << step.now.count();
    }
    EXPECT_TRUE(pending.isEmpty());
}

// All five captures share one deadline, so only the wanted frame tells them apart. Id 4 is kept
// out until the end to play the newcomer.
TEST(PendingCaptures, TakesByWantedFrameAndPutsAnUnusedTakingBackAheadOfNewcomers) {
    Completions completions;
    const std::vector<PendingCapture> made{
        completions.make(0, milliseconds(100), WantedFrame::newest),
        completions.make(1, milliseconds(100), WantedFrame::afterTorchWarmUp),
        completions.make(2, milliseconds(100), WantedFrame::next),
        completions.make(3, milliseconds(100), WantedFrame::newest),
        completions.make(4, milliseconds(100), WantedFrame::next)};
    PendingCaptures pending;
    for (std::size_t i = 0; i < 4; ++i)
        pending.add(made[i]);

    // takeIf removes the matching captures (ids 0 and 3) and keeps their order. The rest stay in
    // their order.
    const auto newest = pending.takeIf(
        [](const PendingCapture& capture) { return capture.frame == WantedFrame::newest; });
    EXPECT_EQ(idsOf(newest, made), (std::vector<int>{0, 3}));
    EXPECT_EQ(idsOf(pending, made), (std::vector<int>{1, 2}));

    auto all = pending.takeAll();
    EXPECT_EQ(idsOf(all, made), (std::vector<int>{1, 2}));
    EXPECT_TRUE(pending.isEmpty());
    pending.add(made[4]);
    // After id 4 has been added, putBack puts the taken captures 1 and 2 back ahead of it.
    pending.putBack(std::move(all));
    EXPECT_EQ(idsOf(pending, made), (std::vector<int>{1, 2, 4}));
}

// The first drain clears completions left queued by earlier tests, so the record sees only this
// test's three.
TEST(PendingCaptures, CompletesEveryTakenCaptureWithTheFrameOrWithNone) {
    kit::DispatchQueue::main().drain();
    Completions completions;
    PendingCaptures pending;
    for (int id = 0; id < 3; ++id)
        pending.add(completions.make(id, milliseconds(100 * (id + 1))));
    const kit::Image frame = testsupport::solidImage(2, 1, testsupport::rgb(7, 8, 9));

    // Only id 0 (100 ms) has expired, and it completes with no image. completeAll then gives ids 1
    // and 2 the frame.
    camlib::completeAll(pending.takeExpired(start + milliseconds(100)));
    camlib::completeAll(pending.takeAll(), frame);
    // Completions run on the main queue, never inside the call.
    const Completions::Record& done = *completions.done;
    // completeAll only posts to the main queue, so nothing has been recorded until the drain
    // below.
    EXPECT_TRUE(done.empty());
    kit::DispatchQueue::main().drain();
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[0], (std::pair{0, std::optional<kit::Image>()}));
    EXPECT_EQ(done[1], (std::pair{1, std::optional(frame)}));
    EXPECT_EQ(done[2], (std::pair{2, std::optional(frame)}));
}
