/*
 * Publishers on any thread overwrite one slot under the mutex, and only the first publish after a
 * delivery posts a main-queue call. deliver takes the whole slot, clears the pending flag and
 * passes the slot's contents to the receiver unless close has run. The posted block holds a weak
 * reference, so it does nothing once the channel is gone.
 */
#include "camera-library/PreviewChannel.h"

#include "kit/dispatch/DispatchQueue.h"

namespace camlib {

std::shared_ptr<PreviewChannel> PreviewChannel::create(Receiver receiver) {
    return std::make_shared<PreviewChannel>(std::move(receiver));
}

void PreviewChannel::publishFrame(kit::Image frame) {
    std::unique_lock lock(m_mutex);
    m_slot.frame = std::move(frame);
    ++m_published;
    postIfIdle(lock);
}

void PreviewChannel::publishAvailability(Availability availability) {
    std::unique_lock lock(m_mutex);
    m_slot.availability = std::move(availability);
    postIfIdle(lock);
}

void PreviewChannel::postIfIdle(std::unique_lock<std::mutex>& lock) {
    if (m_postPending)
        return;
    m_postPending = true;
    lock.unlock();
    kit::DispatchQueue::main().async([weak = weak_from_this()] {
        if (auto channel = weak.lock())
            channel->deliver();
    });
}

void PreviewChannel::deliver() {
    Delivery delivery;
    {
        std::lock_guard lock(m_mutex);
        delivery = std::move(m_slot);
        // A moved-from optional stays engaged, so the slot is reset explicitly; otherwise the next
        // delivery would still carry a moved-from frame or availability.
        m_slot = {};
        m_postPending = false;
    }
    if (m_closed || !m_receiver)
        return;
    if (delivery.frame)
        ++m_delivered;
    // A copy: the receiver may close the channel while it runs.
    const Receiver receiver = m_receiver;
    receiver(std::move(delivery));
}

void PreviewChannel::close() {
    m_closed = true;
    m_receiver = nullptr;
}

} // namespace camlib
