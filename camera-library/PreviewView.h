#pragma once

#include "camera-library/PreviewChannel.h"
#include "kit/image/Image.h"
#include "kit/ui/View.h"

#include <memory>
#include <optional>
#include <string>

namespace kit {
class Label;
class VideoView;
} // namespace kit

namespace camlib {

// The live picture: the newest frame, aspect-filled, as a video layer (see kit::VideoView) that
// a new frame updates without drawing the interface again; over it a clear "no camera" state while
// the camera is unavailable, and a white layer that flashes for a front-camera flash. Touches
// pass through to the view it is installed in. Main thread only.
class PreviewView final : public kit::View {
  public:
    PreviewView();
    [[nodiscard]] static std::shared_ptr<PreviewView> create();

    void showFrame(kit::Image frame);
    // A front camera's preview is shown as a mirror, as the user sees themselves; the frames
    // themselves (and every capture) stay as the camera saw them.
    void setMirrored(bool mirrored);
    [[nodiscard]] bool isMirrored() const { return m_mirrored; }
    [[nodiscard]] const std::optional<kit::Image>& currentFrame() const;

    // Unavailable: the frame is dropped and the state view names the problem.
    void setAvailability(const Availability& availability);
    [[nodiscard]] const Availability& availability() const { return m_availability; }
    [[nodiscard]] bool isShowingUnavailable() const;

    // Shows what a capture thread published. A frame published before the camera went away
    // shows only until the state view covers it; one published after it came back shows.
    void apply(PreviewChannel::Delivery delivery);
    [[nodiscard]] std::string unavailableText() const;

    // Lights the white layer at once and fades it out over a short moment.
    void flash();
    [[nodiscard]] const kit::View& flashView() const { return *m_flashView; }

    void layoutSubviews() override;

    // How long a flash takes to fade, in seconds.
    static constexpr double flashDuration = 0.4;

  private:
    std::shared_ptr<kit::VideoView> m_videoView;
    std::shared_ptr<kit::View> m_unavailableView;
    std::shared_ptr<kit::Label> m_titleLabel;
    std::shared_ptr<kit::Label> m_detailLabel;
    std::shared_ptr<kit::View> m_flashView;
    Availability m_availability;
    bool m_mirrored = false;
};

} // namespace camlib
