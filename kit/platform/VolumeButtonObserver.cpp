/*
 * Holds one process-wide list of started volume-button observers. start adds an observer once,
 * stop removes it, and the destructor drops entries whose owners are gone. deliverPress gives a
 * press to every started observer in start order and reports whether any of them consumes presses.
 */
#include "kit/platform/VolumeButtonObserver.h"

#include <algorithm>
#include <vector>

namespace kit {

namespace {
// Started observers, in the order they started. Weak: an observer ends with its owner.
std::vector<std::weak_ptr<VolumeButtonObserver>>& started() {
    static std::vector<std::weak_ptr<VolumeButtonObserver>> list;
    return list;
}
} // namespace

std::shared_ptr<VolumeButtonObserver> VolumeButtonObserver::create() {
    // weak_from_this in start needs the observer to be owned by a shared_ptr, so observers are
    // made only here.
    return std::shared_ptr<VolumeButtonObserver>(new VolumeButtonObserver());
}

VolumeButtonObserver::~VolumeButtonObserver() {
    // By this point this observer's own entry has expired, so it goes along with any others.
    std::erase_if(started(), [](const auto& w) { return w.expired(); });
}

void VolumeButtonObserver::start(bool consumesPresses) {
    // A second start changes only whether presses are consumed; it adds no duplicate entry.
    m_consumes = consumesPresses;
    if (m_started)
        return;
    m_started = true;
    started().push_back(weak_from_this());
}

void VolumeButtonObserver::stop() {
    if (!m_started)
        return;
    m_started = false;
    std::erase_if(started(), [this](const auto& w) {
        const auto o = w.lock();
        return !o || o.get() == this;
    });
}

bool VolumeButtonObserver::deliverPress(bool volumeUp) {
    // Strong copies let callbacks start or stop observers, which changes the list, while this loop
    // runs.
    std::vector<std::shared_ptr<VolumeButtonObserver>> observers;
    for (const auto& w : started())
        if (auto o = w.lock())
            observers.push_back(std::move(o));
    bool consumed = false;
    for (const auto& o : observers) {
        if (!o->m_started)
            continue; // stopped by an earlier callback of this press
        // Every started observer's callback still runs; one consuming observer is enough to
        // consume the press.
        consumed = consumed || o->m_consumes;
        const auto callback = volumeUp ? o->m_up : o->m_down;
        if (callback)
            callback();
    }
    return consumed;
}

} // namespace kit
