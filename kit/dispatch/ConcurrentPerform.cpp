#include "kit/dispatch/ConcurrentPerform.h"

#include "kit/dispatch/DispatchQueue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace kit {

namespace {

// The parts of one call, handed out to whichever thread asks next. Shared with the pool
// tasks, which may start after the call has returned: they then find no part left and never
// touch `body`, which only lives as long as the call.
struct Parts {
    const std::function<void(std::size_t)>* body;
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;

    void work() {
        std::size_t ran = 0;
        for (std::size_t index = next++; index < count; index = next++) {
            (*body)(index);
            ++ran;
        }
        if (ran == 0)
            return;
        std::lock_guard lock(mutex);
        done += ran;
        if (done == count)
            finished.notify_all();
    }
};

} // namespace

void concurrentPerform(std::size_t count, const std::function<void(std::size_t index)>& body) {
    if (count == 0)
        return;
    if (count == 1) {
        body(0);
        return;
    }
    auto parts = std::make_shared<Parts>();
    parts->body = &body;
    parts->count = count;
    GlobalQueue& pool = DispatchQueue::global();
    // With the calling thread, as many threads as the pool has: one a core.
    const std::size_t helpers =
        std::min<std::size_t>(std::max(pool.threadCount(), 1u) - 1, count - 1);
    for (std::size_t i = 0; i < helpers; ++i)
        pool.async([parts] { parts->work(); });
    parts->work();
    std::unique_lock lock(parts->mutex);
    parts->finished.wait(lock, [&] { return parts->done == count; });
}

} // namespace kit
