#pragma once

#include <functional>
#include <memory>

namespace kit {

// Reports presses of the hardware volume keys while started. Backends hand each press to
// `deliverPress`; every started observer gets it, on the main thread. Started with
// `consumesPresses` true, the press goes no further (the window's key handler never sees
// it); with false it also reaches the key handler. Main thread only.
class VolumeButtonObserver : public std::enable_shared_from_this<VolumeButtonObserver> {
  public:
    using Callback = std::function<void()>;

    [[nodiscard]] static std::shared_ptr<VolumeButtonObserver> create();
    ~VolumeButtonObserver();
    VolumeButtonObserver(const VolumeButtonObserver&) = delete;
    VolumeButtonObserver& operator=(const VolumeButtonObserver&) = delete;

    void setVolumeUpCallback(Callback callback) { m_up = std::move(callback); }
    void setVolumeDownCallback(Callback callback) { m_down = std::move(callback); }

    void start(bool consumesPresses);
    void stop();
    [[nodiscard]] bool isStarted() const { return m_started; }

    // Called by a backend for a key press. Returns true when a started observer consumed it.
    static bool deliverPress(bool volumeUp);

  private:
    VolumeButtonObserver() = default;

    Callback m_up;
    Callback m_down;
    bool m_started = false;
    bool m_consumes = false;
};

} // namespace kit
