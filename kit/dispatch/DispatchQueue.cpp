/*
 * Implements two shared queues. On the main queue, posted work waits until a drain on the main
 * thread runs it as a batch. On the global queue, a fixed pool of worker threads started by the
 * constructor takes items one at a time. Both shared queues are heap-allocated on first use and
 * never deleted. Posting takes the queue's mutex, appends to a deque and notifies a condition
 * variable; the main queue then also calls its wakeup hook.
 */
#include "kit/dispatch/DispatchQueue.h"

#include <algorithm>

namespace kit {

namespace {
// Initialised during static initialisation, which runs on the thread that starts the program.
const std::thread::id mainThreadId = std::this_thread::get_id();
} // namespace

bool isMainThread() {
    return std::this_thread::get_id() == mainThreadId;
}

MainQueue& DispatchQueue::main() {
    // Never destroyed: work may still be posted from pool threads while the program exits.
    static auto* queue = new MainQueue();
    return *queue;
}

GlobalQueue& DispatchQueue::global() {
    // There are at least two workers even when hardware_concurrency reports 0 or 1.
    static auto* queue = new GlobalQueue(std::max(2u, std::thread::hardware_concurrency()));
    return *queue;
}

void MainQueue::async(Work work) {
    std::function<void()> wakeup;
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
        // The hook is copied under the lock and called after the lock is released, so a hook that
        // posts again does not block on m_mutex.
        wakeup = m_wakeup;
    }
    m_ready.notify_all();
    if (wakeup)
        wakeup();
}

std::size_t MainQueue::drain() {
    std::deque<Work> batch;
    {
        std::lock_guard lock(m_mutex);
        // Swapping the deque out lets the batch run unlocked; items it posts land in m_work for
        // the next drain.
        batch.swap(m_work);
    }
    for (auto& work : batch)
        work();
    return batch.size();
}

bool MainQueue::waitForWork(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_mutex);
    return m_ready.wait_until(lock, deadline, [this] { return !m_work.empty(); });
}

bool MainQueue::runUntil(const std::function<bool()>& done,
                         std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        drain();
        if (done())
            return true;
        // The loop ends only when no work arrived before the deadline, after one last drain so
        // work posted at the end still runs.
        if (!waitForWork(deadline) && std::chrono::steady_clock::now() >= deadline) {
            drain();
            return done();
        }
    }
}

void MainQueue::setWakeup(std::function<void()> wakeup) {
    std::lock_guard lock(m_mutex);
    m_wakeup = std::move(wakeup);
}

std::size_t MainQueue::pendingCount() const {
    std::lock_guard lock(m_mutex);
    return m_work.size();
}

GlobalQueue::GlobalQueue(unsigned threadCount) {
    m_threads.reserve(threadCount);
    for (unsigned i = 0; i < threadCount; ++i)
        m_threads.emplace_back([this] { workerLoop(); });
}

GlobalQueue::~GlobalQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_ready.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void GlobalQueue::async(Work work) {
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    m_ready.notify_one();
}

void GlobalQueue::workerLoop() {
    while (true) {
        Work work;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [this] { return m_stopping || !m_work.empty(); });
            // Queued work still runs after stopping is set; a worker exits only once the deque is
            // empty.
            if (m_work.empty())
                return; // stopping, nothing left
            work = std::move(m_work.front());
            m_work.pop_front();
            // Counting taken items keeps isIdle from reporting idle between the pop and the end of
            // the work.
            ++m_running;
        }
        work();
        // The work's captures go before the queue counts it done.
        work = nullptr;
        std::lock_guard lock(m_mutex);
        --m_running;
    }
}

bool GlobalQueue::isIdle() const {
    std::lock_guard lock(m_mutex);
    return m_work.empty() && m_running == 0;
}

} // namespace kit
