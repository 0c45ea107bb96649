#pragma once

#include <functional>
#include <memory>

namespace kit {
class VolumeButtonObserver;
}

namespace prisel {

// The hardware volume keys as one callback: `onDetect(true)` for volume up, `onDetect(false)`
// for volume down. Starting twice or stopping a stopped detector does nothing, so the owner can
// pair start and stop with its appearance freely. The observer's callbacks hold the detector
// weakly. Made with make_shared. Main thread only.
class VolumeButtonDetector : public std::enable_shared_from_this<VolumeButtonDetector> {
  public:
    using OnDetect = std::function<void(bool isVolumeUp)>;

    [[nodiscard]] static std::shared_ptr<VolumeButtonDetector> create();
    // For tests: a detector over a given observer.
    [[nodiscard]] static std::shared_ptr<VolumeButtonDetector>
    create(std::shared_ptr<kit::VolumeButtonObserver> handler);

    OnDetect onDetect = [](bool) {};

    void start();
    void stop();
    [[nodiscard]] bool isRunning() const { return m_isRunning; }
    [[nodiscard]] const std::shared_ptr<kit::VolumeButtonObserver>& handler() const {
        return m_handler;
    }

  private:
    explicit VolumeButtonDetector(std::shared_ptr<kit::VolumeButtonObserver> handler);
    void connectHandler();

    std::shared_ptr<kit::VolumeButtonObserver> m_handler;
    bool m_isRunning = false;
};

} // namespace prisel
