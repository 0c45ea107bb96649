#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kit {

class MainQueue;
class GlobalQueue;

// A place to run work later. `async` is thread-safe on every queue and never runs the work
// inside the call that posted it.
class DispatchQueue {
  public:
    using Work = std::function<void()>;

    virtual ~DispatchQueue() = default;
    virtual void async(Work work) = 0;

    // The queue of the main thread, drained by the run loop (or by a test).
    static MainQueue& main();
    // The shared concurrent queue: a fixed pool of worker threads.
    static GlobalQueue& global();
};

// True on the thread that started the program.
[[nodiscard]] bool isMainThread();

class MainQueue final : public DispatchQueue {
  public:
    void async(Work work) override;

    // Runs the work that was queued before this call, in order, on the calling thread (which
    // must be the main thread). Work queued while draining runs on the next drain.
    // Returns how many items ran.
    std::size_t drain();

    // Blocks until work is queued or the deadline passes; true when work is waiting.
    bool waitForWork(std::chrono::steady_clock::time_point deadline);

    // Drains repeatedly until `done()` holds or the timeout passes; true when it holds.
    // For tests and command-line tools that wait on a completion posted to the main queue.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::steady_clock::duration timeout = std::chrono::seconds(60));

    // Called (on the posting thread) after each `async`, so that a run loop sleeping in its
    // own event wait can wake up. Set once by the run loop; empty by default.
    void setWakeup(std::function<void()> wakeup);

    [[nodiscard]] std::size_t pendingCount() const;

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Work> m_work;
    std::function<void()> m_wakeup;
};

class GlobalQueue final : public DispatchQueue {
  public:
    explicit GlobalQueue(unsigned threadCount);
    ~GlobalQueue() override;
    GlobalQueue(const GlobalQueue&) = delete;
    GlobalQueue& operator=(const GlobalQueue&) = delete;

    void async(Work work) override;
    [[nodiscard]] unsigned threadCount() const { return static_cast<unsigned>(m_threads.size()); }
    // No work queued or running at this moment; for tests that wait until background checks
    // have posted their answers.
    [[nodiscard]] bool isIdle() const;

  private:
    void workerLoop();

    mutable std::mutex m_mutex;
    std::size_t m_running = 0;
    std::condition_variable m_ready;
    std::deque<Work> m_work;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace kit
