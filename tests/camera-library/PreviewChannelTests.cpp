/*
 * Checks that `PreviewChannel` merges frames and availability published from any thread into at
 * most one pending post on the main queue. Each post delivers only the newest frame and the latest
 * availability, on the main thread, and nothing arrives after `close`. Each test drains the main
 * queue first, so that `pendingCount` and the deliveries count only this channel's posts.
 */
#include "camera-library/PreviewChannel.h"
#include "kit/dispatch/DispatchQueue.h"
#include "tests/support/Pixels.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using camlib::PreviewChannel;

TEST(PreviewChannel, AMainThreadThatFallsBehindGetsOnlyTheNewestFrame) {
    kit::DispatchQueue::main().drain();
    std::vector<kit::Image> received;
    bool onMain = true;
    // `onMain` stays true only if every callback ran on the main thread.
    auto channel = PreviewChannel::create([&](PreviewChannel::Delivery delivery) {
        onMain = onMain && kit::isMainThread();
        if (delivery.frame)
            received.push_back(*delivery.frame);
    });
    // Fifty frames with red values 1 to 50 are published from another thread. `join` ensures all
    // of them are in before the queue is inspected.
    std::thread producer([&] {
        for (std::uint32_t i = 1; i <= 50; ++i)
            channel->publishFrame(testsupport::solidImage(1, 1, testsupport::rgb(i, 0, 0)));
    });
    producer.join();
    // Fifty frames, one post waiting.
    EXPECT_EQ(kit::DispatchQueue::main().pendingCount(), 1u);
    kit::DispatchQueue::main().drain();
    ASSERT_EQ(received.size(), 1u);
    // The value 50 is the last frame published, so each earlier frame was replaced while the post
    // was waiting.
    EXPECT_EQ(received[0].pixel(0, 0), testsupport::rgb(50, 0, 0));
    EXPECT_TRUE(onMain);
    // `publishedFrames` counts every publish and `deliveredFrames` only those handed to the
    // callback, here 50 against 1.
    EXPECT_EQ(channel->publishedFrames(), 50u);
    EXPECT_EQ(channel->deliveredFrames(), 1u);

    // Once delivered, the next frame posts again.
    channel->publishFrame(testsupport::solidImage(1, 1, testsupport::rgb(0, 9, 0)));
    EXPECT_EQ(kit::DispatchQueue::main().pendingCount(), 1u);
    kit::DispatchQueue::main().drain();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].pixel(0, 0), testsupport::rgb(0, 9, 0));
}

TEST(PreviewChannel, DeliversTheLatestAvailabilityWithTheFrameAndNothingOnceClosed) {
    kit::DispatchQueue::main().drain();
    std::vector<PreviewChannel::Delivery> deliveries;
    auto channel = PreviewChannel::create(
        [&](PreviewChannel::Delivery delivery) { deliveries.push_back(std::move(delivery)); });
    // Two availabilities around one frame end up in a single delivery, carrying only the later
    // value, `{false, "gone"}`.
    channel->publishAvailability({true, {}});
    channel->publishFrame(testsupport::solidImage(1, 1, testsupport::rgb(1, 2, 3)));
    channel->publishAvailability({false, "gone"});
    kit::DispatchQueue::main().drain();
    ASSERT_EQ(deliveries.size(), 1u);
    ASSERT_TRUE(deliveries[0].availability);
    EXPECT_EQ(*deliveries[0].availability, (camlib::Availability{false, "gone"}));
    EXPECT_TRUE(deliveries[0].frame);

    channel->publishFrame(testsupport::solidImage(1, 1, 0));
    // Closing after a publish but before the drain means the queued post delivers nothing, so the
    // count stays at 1.
    channel->close();
    kit::DispatchQueue::main().drain();
    EXPECT_EQ(deliveries.size(), 1u);
}

} // namespace
