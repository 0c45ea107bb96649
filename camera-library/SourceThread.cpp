/*
 * Runs and stops a source's capture thread, keeping its run state under the owner's mutex.
 */
#include "camera-library/SourceThread.h"

namespace camlib {

bool SourceThread::start(std::function<void(std::stop_token)> body) {
    {
        std::unique_lock lock(m_mutex);
        if (!m_ended)
            return false;
        // The lock is released before joining because the ending body takes it to call markEnded.
        // Joining while holding it would deadlock.
        lock.unlock();
        // A run that ended by itself leaves its thread to join.
        if (m_thread.joinable())
            m_thread.join();
        lock.lock();
        m_stopping = false;
        m_ended = false;
    }
    m_thread = std::jthread(std::move(body));
    return true;
}

void SourceThread::stop(const std::function<void()>& interrupt, const std::function<void()>& wake) {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Running interrupt under the lock lets the run see m_stopping and the interruption
        // together.
        if (interrupt)
            interrupt();
    }
    m_thread.request_stop();
    if (wake)
        wake();
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace camlib
