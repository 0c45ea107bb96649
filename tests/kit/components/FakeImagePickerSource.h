#pragma once

#include "kit/components/ImagePickerSource.h"
#include "kit/dispatch/DispatchQueue.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// A picker source of `count` made-up pictures. Item i's thumbnail is a 4 x 4 picture of
// `colourOf(i)`, its original a 3 x 2 picture of that colour stored turned (orientation
// `right`). Items in `unreadable` fail both; items in `unreadableOriginals` fail only at full
// size, saying unreadableReason(). Work runs on the global queue and completes on the main queue,
// as a real source does; in held mode it waits until `releaseHeld` so that tests can scroll while
// requests are open.
class FakeImagePickerSource final : public kit::ImagePickerSource {
  public:
    explicit FakeImagePickerSource(std::size_t count, std::set<std::size_t> unreadable = {},
                                   std::set<std::size_t> unreadableOriginals = {})
        : m_count(count), m_unreadable(std::move(unreadable)),
          m_unreadableOriginals(std::move(unreadableOriginals)) {}

    static constexpr std::uint32_t colourOf(std::size_t i) {
        return 0xff000000u | static_cast<std::uint32_t>((i * 40 + 20) % 256) << 16 |
               static_cast<std::uint32_t>((i * 7 + 60) % 256) << 8 |
               static_cast<std::uint32_t>((i / 6 * 50 + 10) % 256);
    }
    static kit::Image picture(int w, int h, std::uint32_t argb, kit::Orientation o) {
        auto buffer = kit::PixelBuffer::allocate({w, h});
        for (std::size_t p = 0; p < buffer->pixelCount(); ++p)
            buffer->data()[p] = argb;
        return kit::Image(std::move(*buffer), 1.0, o);
    }

    void setHeld(bool held) { m_held = held; }
    // Starts every held request.
    void releaseHeld() {
        auto held = std::move(m_heldWork);
        m_heldWork.clear();
        for (auto& work : held)
            kit::DispatchQueue::global().async(std::move(work));
    }

    void open(OpenCompletion completion) override {
        ++opens;
        run([count = m_count, completion = std::move(completion)]() mutable {
            kit::DispatchQueue::main().async(
                [count, completion = std::move(completion)] { completion(count); });
        });
    }
    void loadThumbnail(std::size_t index, kit::PixelSize, CancelFlag cancelled,
                       ImageCompletion completion) override {
        thumbnailRequests.push_back(index);
        flags.push_back(cancelled);
        const bool unreadable = m_unreadable.contains(index);
        run([index, unreadable, cancelled, completion = std::move(completion)]() mutable {
            std::optional<kit::Image> image;
            if (!unreadable && !cancelled->load())
                image = picture(4, 4, colourOf(index), kit::Orientation::up);
            kit::DispatchQueue::main().async(
                [image = std::move(image), completion = std::move(completion)]() mutable {
                    completion(std::move(image));
                });
        });
    }
    void loadOriginal(std::size_t index, OriginalCompletion completion) override {
        originalRequests.push_back(index);
        const bool unreadable =
            m_unreadable.contains(index) || m_unreadableOriginals.contains(index);
        run([index, unreadable, completion = std::move(completion)]() mutable {
            kit::Result<kit::Image> image =
                unreadable ? kit::Result<kit::Image>(kit::Error{unreadableReason(index)})
                           : kit::Result<kit::Image>(
                                 picture(3, 2, colourOf(index), kit::Orientation::right));
            kit::DispatchQueue::main().async(
                [image = std::move(image), completion = std::move(completion)]() mutable {
                    completion(std::move(image));
                });
        });
    }
    // Why item `index` cannot be read at full size, when it cannot.
    static std::string unreadableReason(std::size_t index) {
        return "picture " + std::to_string(index) + " ends early";
    }
    // What the picker says of it when it is not there.
    void setPlaceName(std::string name, bool exists) {
        m_placeName = std::move(name);
        m_placeExists = exists;
    }
    [[nodiscard]] std::string placeName() const override { return m_placeName; }
    [[nodiscard]] bool placeExists() const override { return m_placeExists; }

    // Work started and not yet delivered to the main queue's callers.
    [[nodiscard]] int pending() const { return m_pending.load(); }

    // Recorded on the main thread only.
    int opens = 0;
    std::vector<std::size_t> thumbnailRequests;
    std::vector<CancelFlag> flags;
    std::vector<std::size_t> originalRequests;

  private:
    void run(std::function<void()> work) {
        ++m_pending;
        auto counted = [this, work = std::move(work)] {
            work();
            // Counted down on the main queue, after the completion posted above has run.
            kit::DispatchQueue::main().async([this] { --m_pending; });
        };
        if (m_held)
            m_heldWork.push_back(std::move(counted));
        else
            kit::DispatchQueue::global().async(std::move(counted));
    }

    std::size_t m_count;
    std::set<std::size_t> m_unreadable;
    std::set<std::size_t> m_unreadableOriginals;
    std::string m_placeName;
    bool m_placeExists = true;
    bool m_held = false;
    std::deque<std::function<void()>> m_heldWork;
    std::atomic<int> m_pending{0};
};

} // namespace testsupport
