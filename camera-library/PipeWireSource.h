#pragma once

#include "camera-library/CameraSource.h"
#include "camera-library/PendingCaptures.h"
#include "camera-library/PipeWireCameras.h"
#include "camera-library/PipeWireRemote.h"
#include "camera-library/PixelLayout.h"
#include "camera-library/SourceThread.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

struct pw_loop;
struct spa_source;

namespace camlib {

class PreviewChannel;

// A camera node of a PipeWire daemon, as phones (libcamera underneath) and sandboxes offer
// cameras. A capture thread connects (in a sandbox, after the portal's permission), picks a
// camera, and consumes it through a stream: formats that turn into RGB cheaply are preferred
// (packed RGB, then YUV, then MJPEG). When a session manager runs, it links the stream to the
// camera; without one the thread links them itself. The capture thread only copies each frame
// out and gives the buffer straight back, so that the camera's cycles never wait; a converter
// thread turns the newest copy into RGB24 once and makes the preview frame from it (frames that
// arrive meanwhile replace the copy). A capture takes the next whole frame at the stream's size.
// When the camera node or the daemon goes away, the thread reports it, completes pending
// captures with none and ends; the next start connects afresh.
//
// A camera's side comes from its node's location property; cameras without one count as front
// cameras, as webcams do. Lenses: a digital 2x crop for telephoto, no ultra-wide, no torch.
class PipeWireSource final : public CameraSource {
  public:
    struct Settings {
        PipeWireRemote remote;
        // The node to stream (node.name or description); empty to choose one.
        std::string nodeName;
        std::chrono::milliseconds captureTimeout{3000};
        // How long the daemon may take to answer the connection before the start fails.
        std::chrono::milliseconds connectTimeout{5000};
    };

    // `cameras` as a listing found them, if one was made: they answer isFront before the
    // first start.
    PipeWireSource(std::shared_ptr<PreviewChannel> channel, Settings settings,
                   std::vector<PipeWireCamera> cameras = {});
    ~PipeWireSource() override;
    PipeWireSource(const PipeWireSource&) = delete;
    PipeWireSource& operator=(const PipeWireSource&) = delete;

    void start() override;
    void stop() override;
    void capture(std::shared_ptr<CaptureRequest> request, bool flash) override;
    void setPreviewSize(kit::PixelSize pixels, double scale) override;
    [[nodiscard]] bool hasUltraWideLens() const override { return false; }
    [[nodiscard]] bool hasTelephotoLens() const override { return true; }
    void setLens(Lens lens) override;
    [[nodiscard]] bool isFront() const override;
    [[nodiscard]] std::string name() const override;
    // Switches to another camera node (one of the other side first), if there is one.
    void flip() override;
    [[nodiscard]] bool hasTorch() const override { return false; }
    void focus(kit::Point) override {}

    // What streams, for tests and tools: the camera, and the format agreed with it.
    struct StreamInfo {
        PipeWireCamera camera;
        PixelLayout layout = PixelLayout::rgbx;
        kit::PixelSize size;
    };
    [[nodiscard]] std::optional<StreamInfo> streamInfo() const;
    // The cameras the last connection saw.
    [[nodiscard]] std::vector<PipeWireCamera> cameras() const;

  private:
    class Run;
    friend class Run;

    void run(std::stop_token stop);
    void wake();
    [[nodiscard]] bool isStopping() const;
    [[nodiscard]] std::optional<std::size_t> activeIndex() const;

    std::shared_ptr<PreviewChannel> m_channel;
    Settings m_settings;
    pw_loop* m_loop = nullptr;
    spa_source* m_wake = nullptr;

    mutable std::mutex m_mutex;
    SourceThread m_thread{m_mutex};
    PendingCaptures m_pending;
    kit::PixelSize m_previewSize;
    double m_scale = 1;
    Lens m_lens = Lens::wide;
    std::vector<PipeWireCamera> m_cameras;
    std::string m_activeName; // node.name of the camera to stream; empty to choose
    std::optional<StreamInfo> m_stream;

    Run* m_run = nullptr; // capture thread only: the connection being served
};

} // namespace camlib
