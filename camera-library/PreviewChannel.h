#pragma once

#include "kit/image/Image.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace camlib {

// Whether the camera is there, and if not, what a user should know.
struct Availability {
    bool available = true;
    std::string detail; // for an unavailable camera: which device, and why
    friend bool operator==(const Availability&, const Availability&) = default;
};

// Carries preview frames and availability from a capture thread to the main thread with one
// "latest" slot and at most one main-queue post pending. What is published while a post is
// pending replaces what waits in the slot, so a main thread that falls behind skips to the
// newest frame instead of working through a backlog, and memory stays bounded.
class PreviewChannel : public std::enable_shared_from_this<PreviewChannel> {
  public:
    struct Delivery {
        std::optional<kit::Image> frame;
        std::optional<Availability> availability;
    };
    // Runs on the main thread with what was published since the last delivery.
    using Receiver = std::function<void(Delivery)>;

    [[nodiscard]] static std::shared_ptr<PreviewChannel> create(Receiver receiver);
    explicit PreviewChannel(Receiver receiver) : m_receiver(std::move(receiver)) {}

    // Any thread.
    void publishFrame(kit::Image frame);
    void publishAvailability(Availability availability);

    // Main thread: no delivery runs after this returns.
    void close();

    // Counts, for tests and measurements. Any thread.
    [[nodiscard]] std::uint64_t publishedFrames() const { return m_published.load(); }
    [[nodiscard]] std::uint64_t deliveredFrames() const { return m_delivered.load(); }

  private:
    void postIfIdle(std::unique_lock<std::mutex>& lock);
    void deliver();

    Receiver m_receiver;   // main thread only
    bool m_closed = false; // main thread only
    std::mutex m_mutex;
    Delivery m_slot;
    bool m_postPending = false;
    std::atomic<std::uint64_t> m_published{0};
    std::atomic<std::uint64_t> m_delivered{0};
};

} // namespace camlib
