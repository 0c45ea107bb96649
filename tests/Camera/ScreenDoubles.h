#pragma once

#include "Camera/CameraViewController.h"
#include "camera-library/Camera.h"
#include "composite/PriselModel.h"
#include "composite/PriselModelImpl.h"
#include "kit/dispatch/DispatchQueue.h"
#include "kit/image/PixelBuffer.h"
#include "kit/platform/OffscreenBackend.h"
#include "kit/ui/Button.h"
#include "kit/ui/View.h"
#include "kit/ui/Window.h"
#include "ui-library/Router.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A camera that records what the screen asks of it and answers captures when the test says.
class RecordingCamera final : public camlib::Camera {
  public:
    // Names of the calls in arrival order; count tallies them and tests can compare the whole
    // sequence.
    std::vector<std::string> calls;
    // Completions of captures not yet answered, oldest first; deliver takes from the front, so
    // answers come back in request order.
    std::deque<CaptureCompletion> pendingCaptures;
    std::optional<kit::Point> focusedAt;
    kit::View* previewHost = nullptr;
    std::optional<kit::Rect> previewFrame;
    bool front = false;
    bool flash = false;
    // Both optional lenses report present unless a test clears these flags.
    bool telephoto = true;
    bool ultraWide = true;
    kit::Size preview{375, 500};
    std::string name;

    [[nodiscard]] bool isFrontCamera() const override { return front; }
    [[nodiscard]] std::string cameraName() const override { return name; }
    void setFrontCamera(bool value) override { front = value; }
    [[nodiscard]] bool isFlashOn() const override { return flash; }
    void setFlashOn(bool value) override { flash = value; }
    [[nodiscard]] kit::Size previewSize() const override { return preview; }
    [[nodiscard]] bool hasTelephotoCamera() const override { return telephoto; }
    [[nodiscard]] bool hasUltraWideCamera() const override { return ultraWide; }
    void setupPreview(kit::View& view) override {
        previewHost = &view;
        calls.push_back("setupPreview");
    }
    void startCamera() override { calls.push_back("startCamera"); }
    void stopCamera() override { calls.push_back("stopCamera"); }
    void focus(kit::Point point) override {
        focusedAt = point;
        calls.push_back("focus");
    }
    void capture(CaptureCompletion completion) override {
        calls.push_back("capture");
        pendingCaptures.push_back(std::move(completion));
    }
    // Flips the facing itself, so isFrontCamera reflects the flip at once.
    void flipCamera() override {
        front = !front;
        calls.push_back("flipCamera");
    }
    void switchToTelephotoCamera() override { calls.push_back("telephoto"); }
    void switchToUltraWideCamera() override { calls.push_back("ultraWide"); }
    void switchToWideCamera() override { calls.push_back("wide"); }
    void toggleFlash() override {
        flash = !flash;
        calls.push_back("toggleFlash");
    }
    // Only the latest frame is kept, and it is not added to the calls log.
    void layoutPreview(kit::Rect frame) override { previewFrame = frame; }

    // Answers the oldest capture, as the camera library does: on the main thread.
    void deliver(std::optional<kit::Image> frame) {
        // Precondition: at least one capture is pending, since front on an empty deque is
        // undefined. The completion is moved out and popped before it runs, so a completion that
        // starts another capture appends to a queue that no longer holds it.
        auto completion = std::move(pendingCaptures.front());
        pendingCaptures.pop_front();
        completion(std::move(frame));
    }
    // A small frame for screens that need some picture.
    [[nodiscard]] static kit::Image blankFrame() {
        // A 3 by 4 buffer with every pixel set to one value, wrapped at scale 1 and upright.
        auto buffer = kit::PixelBuffer::allocate({3, 4});
        for (std::size_t i = 0; i < buffer->pixelCount(); ++i)
            buffer->data()[i] = 0xff808080u;
        return kit::Image(std::move(*buffer), 1.0, kit::Orientation::up);
    }
    // Counts exact matches only: after two captures and a focus, count("capture") is 2.
    [[nodiscard]] int count(const std::string& call) const {
        int n = 0;
        for (const auto& c : calls)
            n += c == call;
        return n;
    }
};

// The real model behind a recorder of the stores and merges; `failMerges` makes every merge
// answer none, from the global queue, as a failed merge does.
class RecordingModel final : public prisel::PriselModel {
  public:
    // One entry per store call, in order, for example cyan, magenta, yellow for a full run.
    std::vector<std::string> stores;
    std::optional<kit::Image> cyan, magenta, yellow;
    // Counts both merge kinds, failed ones included.
    std::atomic<int> merges{0};
    bool failMerges = false;
    bool aligns = false;

    void setCyanImage(kit::Image image) override {
        stores.push_back("cyan");
        // A copy is kept before the image is moved on to the real model, so the test can inspect
        // what the screen stored.
        cyan = image;
        m_model->setCyanImage(std::move(image));
    }
    void setMagentaImage(kit::Image image) override {
        stores.push_back("magenta");
        magenta = image;
        m_model->setMagentaImage(std::move(image));
    }
    void setYellowImage(kit::Image image) override {
        stores.push_back("yellow");
        yellow = image;
        m_model->setYellowImage(std::move(image));
    }
    void setAlignsPasses(bool value, AlignmentNotice notice) override {
        aligns = value;
        m_model->setAlignsPasses(value, std::move(notice));
    }
    void mergeImagesWithOutcome(MergeOutcomeCompletion completion) override {
        ++merges;
        // Returns before the real model is touched, so that model never starts a merge. The
        // failure, naming the magenta frame, reaches the completion later from the global queue
        // and never inside this call.
        if (failMerges) {
            kit::DispatchQueue::global().async([completion = std::move(completion)] {
                completion(prisel::MergeFailure{prisel::MergeFailure::Frame::magenta,
                                                "not enough memory to scale it"});
            });
            return;
        }
        m_model->mergeImagesWithOutcome(std::move(completion));
    }
    void mergeImages(MergeCompletion completion) override {
        ++merges;
        // The plain merge reports failure as an empty optional, also from the global queue.
        if (failMerges) {
            kit::DispatchQueue::global().async(
                [completion = std::move(completion)] { completion(std::nullopt); });
            return;
        }
        m_model->mergeImages(std::move(completion));
    }

  private:
    // Each recording model owns a fresh real model, so stored passes are never shared between
    // tests.
    std::shared_ptr<prisel::PriselModelImpl> m_model = prisel::PriselModelImpl::create();
};

} // namespace testsupport
