/*
 * Tests a model that keeps three frames, one per slot (cyan, magenta, yellow), and merges them on
 * the worker pool into one picture whose red comes from cyan, green from magenta and blue from
 * yellow. The result arrives through a completion called off the main thread. MergeProbe turns
 * that callback into a value: it posts each result to the main queue and runs that queue until a
 * result arrives. The tests check that a successful merge empties the slots and a failed one keeps
 * them, as well as failure reasons, scaling into the cyan frame's rectangle, the model's lifetime,
 * stores racing a merge, and optional alignment of moved passes with its notices.
 */
#include "composite/PriselModelImpl.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/ImageCodec.h"
#include "tests/support/Pixels.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using prisel::PriselModel;
using prisel::PriselModelImpl;
using testsupport::makeImage;
using testsupport::rgb;
using testsupport::solidImage;

namespace {

// Hands out a merge completion and waits, draining the main queue, for what it receives.
// It also records how often and on which thread the completion ran.
class MergeProbe {
  public:
    // The closure captures the shared state by value, so it stays usable even if the probe is
    // destroyed before a late call. It counts the call and checks the thread right where it runs,
    // then hops to the main queue so that `received` is only touched there.
    [[nodiscard]] PriselModel::MergeCompletion completion() const {
        return [state = m_state](std::optional<kit::Image> image) {
            // This is counted on the calling thread before the hop, so calls() sees every
            // invocation even while its image is still queued for the main thread.
            ++state->calls;
            if (kit::isMainThread())
                state->calledOnMainThread = true;
            kit::DispatchQueue::main().async(
                [state, image = std::move(image)] { state->received.push_back(image); });
        };
    }

    // Runs the main queue until at least one result has been posted, then returns the first one. A
    // nullopt means either a merge that gave no image or a completion that never ran, and the
    // EXPECT tells these two apart.
    std::optional<kit::Image> wait() const {
        const bool arrived =
            kit::DispatchQueue::main().runUntil([&] { return !m_state->received.empty(); });
        EXPECT_TRUE(arrived) << "the merge completion never ran";
        // Only the first result is returned; any further invocation shows up in calls() rather
        // than here.
        return arrived ? m_state->received.front() : std::nullopt;
    }

    [[nodiscard]] int calls() const { return m_state->calls; }
    [[nodiscard]] bool calledOnMainThread() const { return m_state->calledOnMainThread; }

  private:
    // The state is shared by the probe and every completion it hands out. The counters are atomic
    // because the completion writes them on a worker while the test reads them on the main thread.
    struct State {
        std::atomic<int> calls{0};
        std::atomic<bool> calledOnMainThread{false};
        std::vector<std::optional<kit::Image>> received; // main thread only
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A fresh probe for each merge, so a result from an earlier merge cannot be taken for this one.
std::optional<kit::Image> mergeAndWait(PriselModel& model) {
    MergeProbe probe;
    model.mergeImages(probe.completion());
    return probe.wait();
}

// Reads the byte at bits 16 to 23 of a packed pixel. For example, 0xC85A3C gives red 200, green 90
// and blue 60.
int red(std::uint32_t pixel) {
    return static_cast<int>(pixel >> 16 & 0xff);
}
int green(std::uint32_t pixel) {
    return static_cast<int>(pixel >> 8 & 0xff);
}
int blue(std::uint32_t pixel) {
    return static_cast<int>(pixel & 0xff);
}

} // namespace

// Each pixel takes one channel from each slot. The first pixel takes red 200 from cyan, green 90
// from magenta and blue 60 from yellow, giving (200, 90, 60); the second gives (1, 5, 9) the same
// way.
TEST(PriselModel, MergesRedFromCyanGreenFromMagentaBlueFromYellowAndEmptiesTheSlots) {
    auto model = PriselModelImpl::create();
    model->setCyanImage(makeImage(2, 1, {rgb(200, 10, 30), rgb(1, 2, 3)}));
    model->setMagentaImage(makeImage(2, 1, {rgb(180, 90, 40), rgb(4, 5, 6)}));
    model->setYellowImage(makeImage(2, 1, {rgb(170, 80, 60), rgb(7, 8, 9)}));
    const auto merged = mergeAndWait(*model);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->pixelSize(), (kit::PixelSize{2, 1}));
    EXPECT_EQ(merged->scale(), 1.0);
    EXPECT_EQ(merged->pixel(0, 0), rgb(200, 90, 60));
    EXPECT_EQ(merged->pixel(1, 0), rgb(1, 5, 9));
    EXPECT_FALSE(model->cyanImage());
    EXPECT_FALSE(model->magentaImage());
    EXPECT_FALSE(model->yellowImage());
}

TEST(PriselModel, AMissingFrameGivesNoImageKeepsTheOthersAndAMergeAfterStoringItSucceeds) {
    // Member pointers let one loop store into, and read back, whichever slot a row describes.
    struct Slot {
        void (PriselModelImpl::*store)(kit::Image);
        std::optional<kit::Image> (PriselModelImpl::*stored)() const;
        kit::Image frame;
    };
    const Slot slots[] = {
        {&PriselModelImpl::setCyanImage, &PriselModelImpl::cyanImage,
         solidImage(1, 1, rgb(200, 10, 30))},
        {&PriselModelImpl::setMagentaImage, &PriselModelImpl::magentaImage,
         solidImage(1, 1, rgb(180, 90, 40))},
        {&PriselModelImpl::setYellowImage, &PriselModelImpl::yellowImage,
         solidImage(1, 1, rgb(170, 80, 60))},
    };
    // Each slot is left out in turn, so all three missing-frame cases run against a fresh model.
    for (const Slot& missing : slots) {
        auto model = PriselModelImpl::create();
        for (const Slot& slot : slots)
            if (&slot != &missing)
                ((*model).*slot.store)(slot.frame);
        // With one slot empty, the merge hands the completion no image.
        EXPECT_FALSE(mergeAndWait(*model));
        for (const Slot& slot : slots) {
            const auto stored = ((*model).*slot.stored)();
            if (&slot == &missing) {
                EXPECT_FALSE(stored);
            } else {
                ASSERT_TRUE(stored) << "a failed merge must keep the frames it found";
                // sharesPixelsWith shows the kept frame is the very one stored, not merely an
                // equal-looking image.
                EXPECT_TRUE(stored->sharesPixelsWith(slot.frame));
            }
        }
        ((*model).*missing.store)(missing.frame);
        const auto merged = mergeAndWait(*model);
        ASSERT_TRUE(merged);
        EXPECT_EQ(merged->pixel(0, 0), rgb(200, 90, 60));
    }
}

// mergeImagesWithOutcome reports a variant; on failure it holds a MergeFailure naming the frame at
// fault and a reason text.
TEST(PriselModel, AFailedMergeSaysWhichFrameAndWhy) {
    using Frame = prisel::MergeFailure::Frame;
    const kit::Image frame = solidImage(3, 2, rgb(1, 2, 3));
    struct Case {
        const char* name;
        std::optional<kit::Image> cyan, magenta, yellow;
        Frame frame;
        const char* reason;
    };
    // The merged picture is the cyan frame's size in points at scale 1, so scale 1e-5 turns 3 x 2
    // pixels into 300000 x 200000 points, past the limit.
    const Case cases[] = {
        {"no magenta frame", frame, std::nullopt, frame, Frame::magenta, "no frame"},
        {"an empty yellow frame", frame, frame, kit::Image(), Frame::yellow, "empty"},
        {"a cyan frame sized past the limits", frame.withScale(1e-5), frame, frame, Frame::cyan,
         "limit"},
    };
    for (const Case& c : cases) {
        auto model = PriselModelImpl::create();
        if (c.cyan)
            model->setCyanImage(*c.cyan);
        if (c.magenta)
            model->setMagentaImage(*c.magenta);
        if (c.yellow)
            model->setYellowImage(*c.yellow);
        // A promise lets the test thread block directly, without the main queue. The 30-second
        // bound makes a completion that never comes fail instead of hanging.
        std::promise<PriselModelImpl::MergeOutcome> promise;
        auto outcome = promise.get_future();
        model->mergeImagesWithOutcome(
            [&promise](PriselModelImpl::MergeOutcome o) { promise.set_value(std::move(o)); });
        ASSERT_EQ(outcome.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const auto result = outcome.get();
        const auto* failure = std::get_if<prisel::MergeFailure>(&result);
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->frame, c.frame) << c.name;
        // The reason is matched by a substring, so its full wording may change.
        EXPECT_NE(failure->reason.find(c.reason), std::string::npos)
            << c.name << ": " << failure->reason;
        // Whether the cyan frame was stored or not, a failed merge must leave that slot as it was.
        EXPECT_EQ(model->cyanImage().has_value(), c.cyan.has_value()) << c.name << ": kept";
    }
}

// A success empties all three slots, so an immediate second merge finds nothing to merge.
TEST(PriselModel, ASecondMergeRightAfterASuccessGivesNoImage) {
    auto model = PriselModelImpl::create();
    model->setCyanImage(solidImage(1, 1, rgb(1, 2, 3)));
    model->setMagentaImage(solidImage(1, 1, rgb(1, 2, 3)));
    model->setYellowImage(solidImage(1, 1, rgb(1, 2, 3)));
    EXPECT_TRUE(mergeAndWait(*model));
    EXPECT_FALSE(mergeAndWait(*model));
}

// A later store replaces the earlier frame in its slot, so the merge draws (22, 44, 66) from the
// second frames.
TEST(PriselModel, StoringTwiceForAPassKeepsOnlyTheSecondFrame) {
    auto model = PriselModelImpl::create();
    const kit::Image first = solidImage(1, 1, rgb(11, 0, 0));
    model->setCyanImage(first);
    model->setCyanImage(solidImage(1, 1, rgb(22, 0, 0)));
    model->setMagentaImage(solidImage(1, 1, rgb(0, 33, 0)));
    model->setMagentaImage(solidImage(1, 1, rgb(0, 44, 0)));
    model->setYellowImage(solidImage(1, 1, rgb(0, 0, 55)));
    model->setYellowImage(solidImage(1, 1, rgb(0, 0, 66)));
    EXPECT_FALSE(model->cyanImage()->sharesPixelsWith(first));
    const auto merged = mergeAndWait(*model);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->pixel(0, 0), rgb(22, 44, 66));
}

TEST(PriselModel, FramesOfOtherSizesAreScaledIntoTheCyanChannelImagesRectangle) {
    // The merged picture has the cyan image's size in points, drawn at scale 1.
    struct Case {
        const char* name;
        kit::Image cyan;
        kit::Image magenta;
        kit::Image yellow;
        kit::PixelSize merged;
    };
    // Case one: cyan is 3 x 2 at scale 1, so the merge is 3 x 2, while magenta is scaled down and
    // yellow up. Case two: 4 x 2 pixels at scale 2 is 2 x 1 points. Case three: the right
    // orientation turns 4 x 2 into 2 wide by 4 high. The frames are solid, so every pixel must be
    // (200, 90, 60) however the scaling filters.
    const Case cases[] = {
        {"larger and smaller frames",
         solidImage(3, 2, rgb(200, 10, 30)),
         solidImage(6, 4, rgb(180, 90, 40)),
         solidImage(1, 1, rgb(170, 80, 60)),
         {3, 2}},
        {"cyan at scale 2",
         solidImage(4, 2, rgb(200, 10, 30)).withScale(2),
         solidImage(3, 3, rgb(180, 90, 40)),
         solidImage(4, 2, rgb(170, 80, 60)),
         {2, 1}},
        {"cyan turned by its orientation",
         solidImage(4, 2, rgb(200, 10, 30)).withOrientation(kit::Orientation::right),
         solidImage(2, 4, rgb(180, 90, 40)),
         solidImage(4, 2, rgb(170, 80, 60)),
         {2, 4}},
    };
    for (const Case& c : cases) {
        auto model = PriselModelImpl::create();
        model->setCyanImage(c.cyan);
        model->setMagentaImage(c.magenta);
        model->setYellowImage(c.yellow);
        const auto merged = mergeAndWait(*model);
        ASSERT_TRUE(merged) << c.name;
        EXPECT_EQ(merged->pixelSize(), c.merged) << c.name;
        EXPECT_EQ(merged->scale(), 1.0) << c.name;
        // The merged picture is drawn upright, whatever orientation the cyan frame carried.
        EXPECT_EQ(merged->orientation(), kit::Orientation::up) << c.name;
        for (int y = 0; y < c.merged.height; ++y)
            for (int x = 0; x < c.merged.width; ++x)
                EXPECT_EQ(merged->pixel(x, y), rgb(200, 90, 60))
                    << c.name << " at " << x << "," << y;
    }
}

// The first merge runs with every slot empty and must fail; the second has all three frames and
// must succeed.
TEST(PriselModel, CallsTheCompletionExactlyOnceOffTheMainThreadAlsoOnFailure) {
    auto model = PriselModelImpl::create();
    MergeProbe failing;
    model->mergeImages(failing.completion());
    EXPECT_FALSE(failing.wait());

    model->setCyanImage(solidImage(1, 1, rgb(1, 0, 0)));
    model->setMagentaImage(solidImage(1, 1, rgb(0, 1, 0)));
    model->setYellowImage(solidImage(1, 1, rgb(0, 0, 1)));
    MergeProbe succeeding;
    model->mergeImages(succeeding.completion());
    EXPECT_TRUE(succeeding.wait());

    // Its result is none too, because the success just before emptied the slots.
    EXPECT_FALSE(mergeAndWait(*model)); // one more round trip through the pool
    for (const MergeProbe* probe : {&failing, &succeeding}) {
        EXPECT_EQ(probe->calls(), 1);
        EXPECT_FALSE(probe->calledOnMainThread());
    }
}

TEST(PriselModel, AModelReleasedBeforeItsMergeRunsGivesNoImage) {
    // Every worker of the pool is held until the model is gone, so the merge starts after.
    auto& pool = kit::DispatchQueue::global();
    // The latch counts down once per worker, so the test knows every worker is busy before the
    // merge is requested.
    std::latch started(pool.threadCount());
    std::promise<void> release;
    // Each task holds a copy of one shared future, so a single set_value releases them all.
    const std::shared_future<void> released = release.get_future().share();
    for (unsigned i = 0; i < pool.threadCount(); ++i)
        pool.async([&started, released] {
            started.count_down();
            released.wait();
        });
    // Without this wait, an idle worker could run the merge before the model is released.
    started.wait();

    auto model = PriselModelImpl::create();
    model->setCyanImage(solidImage(1, 1, rgb(1, 0, 0)));
    model->setMagentaImage(solidImage(1, 1, rgb(0, 1, 0)));
    model->setYellowImage(solidImage(1, 1, rgb(0, 0, 1)));
    MergeProbe probe;
    model->mergeImages(probe.completion());
    const std::weak_ptr<PriselModelImpl> weakModel = model;
    // This drops the only strong reference while the merge is still queued. The expired weak
    // pointer shows the queued work does not own the model.
    model.reset();
    EXPECT_TRUE(weakModel.expired()) << "a pending merge must hold the model only weakly";
    // This unblocks the workers; the queued merge then finds no model and must still call the
    // completion once, with no image.
    release.set_value();
    EXPECT_FALSE(probe.wait());
    EXPECT_EQ(probe.calls(), 1);
}

TEST(PriselModel, AFrameStoredWhileAMergeDrawsStaysForTheNextMerge) {
    // The merge has read every slot by the time it empties the cyan one, and magenta and
    // yellow, scaled by the general backend, take a while to draw. Fresh frames stored then
    // must not be emptied by the merge that drew the older ones.
    auto model = PriselModelImpl::create();
    // The cyan frame is large, so the 8 x 8 magenta and yellow frames are scaled up to 512 x 512,
    // which keeps the merge drawing for a while.
    constexpr int side = 512;
    for (int round = 0; round < 10; ++round) {
        // Old values are even and fresh ones odd, so every round uses its own pair: round 0 uses
        // 10 and 11, round 9 uses 28 and 29.
        const std::uint32_t old = 10 + static_cast<std::uint32_t>(round) * 2;
        const std::uint32_t fresh = old + 1;
        const kit::Image freshMagenta = solidImage(8, 8, rgb(0, fresh, 0));
        const kit::Image freshYellow = solidImage(8, 8, rgb(0, 0, fresh));
        model->setCyanImage(solidImage(side, side, rgb(old, 0, 0)));
        model->setMagentaImage(solidImage(8, 8, rgb(0, old, 0)));
        model->setYellowImage(solidImage(8, 8, rgb(0, 0, old)));
        MergeProbe probe;
        model->mergeImages(probe.completion());
        // Spin until the merge has emptied the cyan slot, or has already finished. The fresh
        // stores below then land while it draws, or after it is done.
        while (model->cyanImage() && probe.calls() == 0)
            std::this_thread::yield();
        model->setMagentaImage(freshMagenta);
        model->setYellowImage(freshYellow);
        const auto merged = probe.wait();
        ASSERT_TRUE(merged);
        // The bottom-right pixel shows the merge drew the old frames despite the later stores.
        EXPECT_EQ(merged->pixel(side - 1, side - 1), rgb(old, old, old));
        // Only the slot still holding a frame the merge drew is emptied; magenta and yellow keep
        // the fresh frames.
        EXPECT_FALSE(model->cyanImage());
        ASSERT_TRUE(model->magentaImage()) << "round " << round;
        ASSERT_TRUE(model->yellowImage()) << "round " << round;
        EXPECT_TRUE(model->magentaImage()->sharesPixelsWith(freshMagenta));
        EXPECT_TRUE(model->yellowImage()->sharesPixelsWith(freshYellow));
    }
}

TEST(PriselModel, FramesStoredDuringMergesAreNeitherTornNorLost) {
    // Each round stores three frames, asks for a merge and at once stores fresh frames, which
    // may land before, during or after the merge reads and empties each slot. Whichever frame a
    // merge drew, a slot may only be empty if the merge drew the frame it held last; otherwise it
    // must still hold the fresh frame. The frames are turned upside down so that each is drawn at
    // once by the general backend, which keeps every slot between its read and its emptying long
    // enough for stores to land there.
    auto model = PriselModelImpl::create();
    constexpr int rounds = 100;
    constexpr int side = 128;
    // Each frame is solid and turned upside down; one helper keeps the size and orientation the
    // same in all three slots.
    const auto frame = [](std::uint32_t colour) {
        return solidImage(side, side, colour).withOrientation(kit::Orientation::down);
    };
    // These counts are only printed, because timing decides how the channels split between the two
    // outcomes.
    int freshDrawn = 0;
    int keptStored = 0;
    for (int round = 0; round < rounds; ++round) {
        // round % 100 keeps the values within a byte: round 99 gives old 208 and fresh 209.
        const std::uint32_t old = 10 + static_cast<std::uint32_t>(round % 100) * 2;
        const std::uint32_t fresh = old + 1;
        model->setCyanImage(frame(rgb(old, 1, 1)));
        model->setMagentaImage(frame(rgb(1, old, 1)));
        model->setYellowImage(frame(rgb(1, 1, old)));
        MergeProbe probe;
        model->mergeImages(probe.completion());
        model->setCyanImage(frame(rgb(fresh, 1, 1)));
        model->setMagentaImage(frame(rgb(1, fresh, 1)));
        model->setYellowImage(frame(rgb(1, 1, fresh)));
        const auto merged = probe.wait();
        ASSERT_TRUE(merged) << "every slot held a frame throughout";
        // The frames are solid, so a single pixel stands for the whole channel a merge drew.
        const std::uint32_t pixel = merged->pixel(side - 1, side - 1);
        struct Pass {
            const char* name;
            int drawn;
            std::optional<kit::Image> stored;
            int (*channel)(std::uint32_t);
        };
        const Pass passes[] = {{"cyan", red(pixel), model->cyanImage(), red},
                               {"magenta", green(pixel), model->magentaImage(), green},
                               {"yellow", blue(pixel), model->yellowImage(), blue}};
        for (const Pass& pass : passes) {
            // A channel may hold only the old or the fresh value; anything else would be a mixed
            // or torn frame.
            ASSERT_TRUE(pass.drawn == static_cast<int>(old) ||
                        pass.drawn == static_cast<int>(fresh))
                << pass.name << " drew " << pass.drawn << " in round " << round;
            // If the fresh frame was drawn, it was also the slot's last frame, so the slot must
            // now be empty.
            if (pass.drawn == static_cast<int>(fresh)) {
                ++freshDrawn;
                EXPECT_FALSE(pass.stored) << pass.name << ": the frame drawn stays stored";
            } else {
                ++keptStored;
                // Otherwise the merge drew the old frame, and the slot must still hold the fresh
                // one. Its channel byte is compared through the pass's own channel reader.
                ASSERT_TRUE(pass.stored) << pass.name << ": a frame stored during the merge was "
                                         << "lost in round " << round;
                EXPECT_EQ(pass.channel(pass.stored->pixel(0, 0)), static_cast<int>(fresh));
            }
        }
    }
    std::cout << "of " << 3 * rounds << " channels, " << freshDrawn
              << " were drawn from frames stored after the merge was asked for and " << keptStored
              << " kept such a frame for the next merge\n";
}

namespace {

// A real photograph that a Debian package ships (python-matplotlib-data, from scripts/setup).
const kit::Image& photo() {
    // Decoded once, on first use, by a function-local static. Any failure to decode or to turn the
    // image upright yields an empty image, which the tests check before they use it.
    static const kit::Image image = [] {
        auto decoded =
            kit::decodeImageFile("/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg");
        if (!decoded)
            return kit::Image();
        auto upright = decoded.value().upright();
        return upright ? upright.value() : kit::Image();
    }();
    return image;
}

// A 360 x 270 piece of the photograph whose top-left corner is at `corner`: the same scene
// as seen by a camera moved by the difference of two corners.
kit::Image view(int x, int y) {
    // A crop that fails gives an empty image. Corners (60, 150) and (71, 142) show the same scene
    // moved by 11 pixels across and -8 down.
    return photo().cropped(kit::Rect(x, y, 360, 270)).value_or(kit::Image());
}

// How far, on average over the inner part of the picture, the channel `shift` of the merged
// picture lies from the same channel of `expected` (both at the merged picture's size).
double meanDifference(const kit::Image& merged, const kit::Image& expected, int shift) {
    // A 40-pixel border is skipped, where moved views share no content, and only every other pixel
    // in each direction is sampled.
    double sum = 0;
    int count = 0;
    for (int y = 40; y < merged.pixelSize().height - 40; y += 2)
        for (int x = 40; x < merged.pixelSize().width - 40; x += 2) {
            // The shift picks the channel: 16 for red, 8 for green, 0 for blue.
            sum += std::abs(static_cast<int>(merged.pixel(x, y) >> shift & 0xff) -
                            static_cast<int>(expected.pixel(x, y) >> shift & 0xff));
            ++count;
        }
    return sum / count;
}

// Collects the notices of a model, from whichever thread they come.
struct NoticeLog {
    // Shared pointers let every copy of the closure given to the model append to one list. The
    // mutex guards it, because notices can come from worker threads.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    [[nodiscard]] PriselModel::AlignmentNotice notice() const {
        return [mutex = mutex, lines = lines](std::string line) {
            std::lock_guard lock(*mutex);
            lines->push_back(std::move(line));
        };
    }
    [[nodiscard]] std::vector<std::string> read() const {
        std::lock_guard lock(*mutex);
        // Returns a copy taken under the lock, so the caller can compare it without holding the
        // lock.
        return *lines;
    }
};

} // namespace

TEST(PriselModel, AligningLinesTheMovedPassesUpWithTheCyanFrame) {
    ASSERT_FALSE(photo().isEmpty()) << "the sample photograph is missing: run scripts/setup";
    // The cyan view is the reference; green and blue of a lined-up merge match its own.
    const kit::Image cyan = view(60, 150);
    struct Case {
        const char* name;
        bool aligns;
        kit::Image magenta;
        kit::Image yellow;
        double atMost, atLeast;
        std::vector<std::string> notices;
        // What the green channel would be, lined up: the cyan view, at the magenta frame's
        // resolution where that is lower.
        kit::Image expectedGreen;
    };
    // The cyan view is scaled down to half and back up, losing the same detail a half-size magenta
    // frame lacks.
    const kit::Image cyanAtHalf =
        cyan.scaled({180, 135}).value_or(kit::Image()).scaled({360, 270}).value_or(kit::Image());
    const kit::Image plain = solidImage(360, 270, rgb(90, 100, 110));
    // The moved magenta view at 180 x 135. The merge is still 360 x 270, because the cyan frame
    // sets the size.
    const kit::Image halfSize = view(71, 142).scaled({180, 135}).value_or(kit::Image());
    // With alignment off, a difference of at least 8 proves the moved views really differ. With it
    // on, at most 2 (or 2.5 at half size) proves they were lined up. The plain frame has no detail
    // to match, so it is left unmoved and a notice is logged.
    const Case cases[] = {
        {"off: moved passes stay where they were",
         false,
         view(71, 142),
         view(52, 161),
         1e9,
         8,
         {},
         cyan},
        {"on: both passes lined up", true, view(71, 142), view(52, 161), 2, 0, {}, cyan},
        {"off: a half-size magenta frame", false, halfSize, view(52, 161), 1e9, 8, {}, cyanAtHalf},
        {"on: a half-size magenta frame", true, halfSize, view(52, 161), 2.5, 0, {}, cyanAtHalf},
        {"on: a plain yellow frame is used as it is",
         true,
         view(71, 142),
         plain,
         2,
         0,
         {"The yellow frame is used as it is: too little detail to line up."},
         cyan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = PriselModelImpl::create();
        NoticeLog log;
        // Alignment and its notice callback are set before any frame is stored.
        model->setAlignsPasses(c.aligns, log.notice());
        model->setCyanImage(cyan);
        model->setMagentaImage(c.magenta);
        model->setYellowImage(c.yellow);
        const auto merged = mergeAndWait(*model);
        ASSERT_TRUE(merged);
        EXPECT_EQ(merged->pixelSize(), cyan.pixelSize());
        // Red comes straight from the cyan frame, which is never moved, so it must match almost
        // exactly.
        EXPECT_LE(meanDifference(*merged, cyan, 16), 0.5) << "red is the cyan frame's own";
        const double green = meanDifference(*merged, c.expectedGreen, 8);
        EXPECT_LE(green, c.atMost);
        EXPECT_GE(green, c.atLeast);
        if (c.notices.empty()) {
            const double blue = meanDifference(*merged, cyan, 0);
            EXPECT_LE(blue, c.atMost);
            EXPECT_GE(blue, c.atLeast);
        } else {
            // The plain frame's blue is 110 everywhere, so an unmoved frame gives 110 at the
            // centre.
            EXPECT_EQ(blue(merged->pixel(180, 135)), 110) << "the plain frame, unmoved";
        }
        EXPECT_EQ(log.read(), c.notices);
        // Whether passes were lined up or not, a successful merge still empties every slot.
        EXPECT_FALSE(model->cyanImage()) << "a merge that succeeds empties the slots";
    }
}

TEST(PriselModel, AMagentaPassNoTurnOrTiltLinesUpIsMergedAsItIsWithANotice) {
    ASSERT_FALSE(photo().isEmpty()) << "the sample photograph is missing: run scripts/setup";
    // The magenta frame pieced together from two views 12 pixels apart, left half and right.
    const kit::Image left = view(66, 152);
    // The two views differ by 12 pixels across and 4 down, so no single movement fits both halves
    // of the pieced frame.
    const kit::Image right = view(54, 148);
    auto buffer = kit::PixelBuffer::allocate(left.pixelSize());
    ASSERT_TRUE(buffer);
    for (int y = 0; y < buffer->height(); ++y)
        for (int x = 0; x < buffer->width(); ++x)
            buffer->row(y)[x] = (x < buffer->width() / 2 ? left : right).pixel(x, y);
    const kit::Image pieced(std::move(*buffer));
    auto model = PriselModelImpl::create();
    NoticeLog log;
    model->setAlignsPasses(true, log.notice());
    model->setCyanImage(view(60, 150));
    model->setMagentaImage(pieced);
    model->setYellowImage(view(52, 161));
    const auto merged = mergeAndWait(*model);
    ASSERT_TRUE(merged);
    EXPECT_EQ(log.read(), std::vector<std::string>{"The magenta frame is used as it is: the frames "
                                                   "differ by more than the camera's turn or "
                                                   "tilt can explain."});
    // The pieced magenta frame is used unmoved, so green matches it rather than the cyan view.
    EXPECT_LE(meanDifference(*merged, pieced, 8), 0.5) << "green is the pieced frame's, unmoved";
    // Yellow is still lined up onto the cyan view, so a pass used as it is does not stop the
    // others being aligned.
    EXPECT_LE(meanDifference(*merged, view(60, 150), 0), 2) << "the yellow pass was lined up";
}

TEST(PriselModel, TurningAligningOffAgainMergesAsBefore) {
    ASSERT_FALSE(photo().isEmpty());
    auto model = PriselModelImpl::create();
    NoticeLog log;
    model->setAlignsPasses(true, log.notice());
    // Switching alignment off after on must restore plain merging; solid frames would otherwise
    // draw a notice for having too little detail.
    model->setAlignsPasses(false, log.notice());
    model->setCyanImage(view(60, 150));
    model->setMagentaImage(solidImage(360, 270, rgb(1, 2, 3)));
    model->setYellowImage(solidImage(360, 270, rgb(4, 5, 6)));
    const auto merged = mergeAndWait(*model);
    ASSERT_TRUE(merged);
    // The solid magenta frame's green, 2, appears unchanged in the merged picture.
    EXPECT_EQ(green(merged->pixel(10, 10)), 2);
    EXPECT_TRUE(log.read().empty()) << "nothing was lined up, so nothing was used as it is";
}
