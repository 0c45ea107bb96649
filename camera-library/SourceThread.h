#pragma once

#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace camlib {

// The capture thread of a camera source, whose run ends when the source stops it or by itself
// (the device failed or went away). Its state shares the owner's lock, as the owner reads it
// with the rest of its own: a capture is taken only while a run takes work. start and stop are
// called on one thread (the main one); the accessors with the owner's lock held.
class SourceThread {
  public:
    explicit SourceThread(std::mutex& mutex) : m_mutex(mutex) {}
    SourceThread(const SourceThread&) = delete;
    SourceThread& operator=(const SourceThread&) = delete;

    // Starts a run of `body` unless one is under way, joining first a thread whose run ended by
    // itself. The body ends with markEnded, under the lock. True when a run started.
    bool start(std::function<void(std::stop_token)> body);
    // Marks the run stopping and asks its stop token to stop; `interrupt` runs under the lock
    // and `wake` after it, to rouse a run that waits. Returns once the thread is over.
    void stop(const std::function<void()>& interrupt, const std::function<void()>& wake);

    // A run is under way and not asked to stop.
    [[nodiscard]] bool isTakingWork() const { return !m_ended && !m_stopping; }
    [[nodiscard]] bool isStopping() const { return m_stopping; }
    // The run is over (or none ever started).
    [[nodiscard]] bool hasEnded() const { return m_ended; }
    void markEnded() { m_ended = true; }

  private:
    std::mutex& m_mutex;
    bool m_stopping = false;
    bool m_ended = true;
    std::jthread m_thread;
};

} // namespace camlib
