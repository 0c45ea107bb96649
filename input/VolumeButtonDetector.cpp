/*
 * Turns the platform observer's volume-key callbacks into one onDetect call, true for up and false
 * for down. create builds the detector and only then connects the callbacks, and start and stop
 * forward to the observer only when m_isRunning changes.
 */
#include "input/VolumeButtonDetector.h"

#include "kit/platform/VolumeButtonObserver.h"

namespace prisel {

std::shared_ptr<VolumeButtonDetector> VolumeButtonDetector::create() {
    return create(kit::VolumeButtonObserver::create());
}

std::shared_ptr<VolumeButtonDetector>
VolumeButtonDetector::create(std::shared_ptr<kit::VolumeButtonObserver> handler) {
    std::shared_ptr<VolumeButtonDetector> detector(new VolumeButtonDetector(std::move(handler)));
    // Wired after construction because weak_from_this is empty inside the constructor, so
    // callbacks connected there could never reach the detector.
    detector->connectHandler();
    return detector;
}

VolumeButtonDetector::VolumeButtonDetector(std::shared_ptr<kit::VolumeButtonObserver> handler)
    : m_handler(std::move(handler)) {}

void VolumeButtonDetector::connectHandler() {
    std::weak_ptr<VolumeButtonDetector> weak = weak_from_this();
    m_handler->setVolumeDownCallback([weak] {
        if (auto self = weak.lock())
            self->onDetect(false);
    });
    m_handler->setVolumeUpCallback([weak] {
        if (auto self = weak.lock())
            self->onDetect(true);
    });
}

void VolumeButtonDetector::start() {
    if (m_isRunning)
        return;
    m_isRunning = true;
    m_handler->start(true);
}

void VolumeButtonDetector::stop() {
    if (!m_isRunning)
        return;
    m_isRunning = false;
    m_handler->stop();
}

} // namespace prisel
