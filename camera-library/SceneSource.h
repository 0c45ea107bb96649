#pragma once

#include "camera-library/CameraSource.h"
#include "camera-library/Scene.h"
#include "kit/image/Image.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kit {
class Clock;
}

namespace camlib {

class PreviewChannel;

// The built-in scene camera. Its thread draws preview frames at 30 a second at the preview's
// size (the backdrop is drawn once per size, side and lens and kept; each frame only adds the
// subjects) and the stills that captures ask for. A still shows the scene at the moment of the
// capture call, by the given clock, at 1536 x 2048 pixels. Both lenses exist: ultra-wide shows
// the whole world, telephoto a 2x crop of the wide view. The flash brightens the exposure.
// Told that the phone is held turned, it draws what a sensor fixed in the turned phone sees:
// a view of the world in the turned shape (landscape for a quarter turn), its sky toward the
// phone's upper edge, in frames that keep the portrait shape.
class SceneSource final : public CameraSource {
  public:
    static constexpr kit::PixelSize stillSize{1536, 2048};
    static constexpr double flashExposure = 1.35;
    static constexpr double frameRate = 30;

    // `previewFrameRate` below 30 suits a caller that only looks now and then (the off-screen
    // demo); a rate that is not a positive number means 30.
    SceneSource(std::shared_ptr<PreviewChannel> channel, std::shared_ptr<const kit::Clock> clock,
                double previewFrameRate = frameRate);
    ~SceneSource() override;
    SceneSource(const SceneSource&) = delete;
    SceneSource& operator=(const SceneSource&) = delete;

    void start() override;
    void stop() override;
    void capture(std::shared_ptr<CaptureRequest> request, bool flash) override;
    void setPreviewSize(kit::PixelSize pixels, double scale) override;
    [[nodiscard]] bool hasUltraWideLens() const override { return true; }
    [[nodiscard]] bool hasTelephotoLens() const override { return true; }
    void setLens(Lens lens) override;
    [[nodiscard]] bool isFront() const override;
    void flip() override;
    [[nodiscard]] bool hasTorch() const override { return false; }
    void focus(kit::Point) override {}
    void setDeviceOrientation(kit::DeviceOrientation orientation) override;

  private:
    struct Still {
        std::shared_ptr<CaptureRequest> request;
        double seconds = 0;
        bool flash = false;
        bool front = false;
        Lens lens = Lens::wide;
        kit::DeviceOrientation held = kit::DeviceOrientation::normal;
    };
    struct Backdrop {
        bool front = false;
        Lens lens = Lens::wide;
        kit::PixelSize size;
        kit::Rect viewport;
        kit::Image image;
    };

    void run();
    // The backdrop for the view, from `cache` when it matches, else drawn into it.
    const Backdrop* backdrop(std::optional<Backdrop>& cache, bool front, Lens lens,
                             kit::PixelSize size);
    // A frame of `size` pixels as the phone held so sees the world.
    [[nodiscard]] std::optional<kit::Image> render(std::optional<Backdrop>& cache, bool front,
                                                   Lens lens, kit::DeviceOrientation held,
                                                   kit::PixelSize size, double seconds,
                                                   double exposure,
                                                   std::optional<kit::PixelBuffer> buffer = {});
    // Between preview frames, one step towards a quick still: the still backdrop for the
    // side, lens and hold in use, then a still buffer already touched. False when both are
    // ready.
    bool prepareStill(bool front, Lens lens, kit::DeviceOrientation held);

    std::shared_ptr<PreviewChannel> m_channel;
    std::shared_ptr<const kit::Clock> m_clock;
    double m_frameRate = frameRate;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::vector<Still> m_stills;
    kit::PixelSize m_previewSize;
    double m_scale = 1;
    Lens m_lens = Lens::wide;
    bool m_front = false;
    kit::DeviceOrientation m_held = kit::DeviceOrientation::normal;

    // Capture thread only.
    std::optional<Backdrop> m_previewBackdrop;
    std::optional<Backdrop> m_stillBackdrop;
    std::optional<kit::PixelBuffer> m_spareStill;
};

} // namespace camlib
