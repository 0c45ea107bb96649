#pragma once

#include "kit/components/CropBox.h"
#include "kit/core/Geometry.h"
#include "kit/image/Image.h"
#include "kit/ui/ViewController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kit {

class Button;
class CropBoxView;
class View;

// The cropper's look; there is one today.
enum class CroppingStyle { defaultStyle };

// Ratios offered by the ratio picker. The fixed ones are landscape (3x2 is 3 wide, 2 high);
// `original` is the picture's own ratio and `custom` the one set by `setCustomAspectRatio`.
enum class AspectRatioPreset {
    original,
    square,
    ratio3x2,
    ratio5x3,
    ratio4x3,
    ratio5x4,
    ratio7x5,
    ratio16x9,
    custom
};

// A modal screen that crops one picture: the picture fitted on screen with a crop box over
// it (moved by dragging inside it, resized by dragging its corner handles, see CropBoxView),
// buttons to turn the picture a quarter left or right, to reset, to pick a ratio, and Cancel
// and Done. Keys: Return means Done and Escape means Cancel; the arrow keys move the box (a
// few points a press, ten times as far with Shift); + (or =) and - zoom the picture in and out.
//
// Settings may be changed in any order before or after the view loads; a change of the
// ratio settings places the box afresh. The callbacks run on the main thread, once per press
// of Done or Cancel; the controller does not dismiss itself when a callback is set (the
// callback decides), and dismisses itself when none is.
class ImageCropViewController : public ViewController {
  public:
    // Called with true when the user cancelled.
    using DidFinishCancelled = std::function<void(bool cancelled)>;

    // What Done chose, before any pixel is copied: the source, the part of its stored pixels,
    // the user's turns. `render` makes the cropped picture; `preview` a small copy of it for
    // showing while that is made. Both read the source only and may run on any thread, at the
    // same time, so that the receiver makes a large picture off the main thread.
    struct CropPlan {
        Image source;
        Rect storedRect;
        int quarterTurns = 0;
        // The rectangle cropped, in pixels of the source shown upright (orientation applied,
        // before the turns), and the turns in degrees clockwise (0, 90, 180 or 270).
        Rect rect;
        int angle = 0;

        // The cropped picture at the source's full resolution, with the source's orientation
        // and the user's turns applied to its pixels; none only for lack of memory.
        [[nodiscard]] std::optional<Image> render() const;
        // The same picture reduced by a whole factor to the smallest size that still covers
        // `bound` (in pixels, as shown), each pixel the average of the pixels it stands for;
        // full size when the crop is not larger than `bound`. Scale 1.
        [[nodiscard]] std::optional<Image> preview(PixelSize bound) const;
    };
    using DidChooseCrop = std::function<void(CropPlan plan)>;

    ImageCropViewController(CroppingStyle style, Image image);
    [[nodiscard]] static std::shared_ptr<ImageCropViewController> create(CroppingStyle style,
                                                                         Image image);

    [[nodiscard]] CroppingStyle croppingStyle() const { return m_style; }
    [[nodiscard]] const Image& image() const { return m_image; }

    // Reset also puts back the ratio given by `setAspectRatioPreset` (else the picked one stays).
    [[nodiscard]] bool resetAspectRatioEnabled() const { return m_resetAspectRatioEnabled; }
    void setResetAspectRatioEnabled(bool enabled);
    // Corner drags keep the box's ratio.
    [[nodiscard]] bool aspectRatioLockEnabled() const { return m_aspectRatioLockEnabled; }
    void setAspectRatioLockEnabled(bool enabled);
    [[nodiscard]] bool aspectRatioPickerButtonHidden() const { return m_pickerButtonHidden; }
    void setAspectRatioPickerButtonHidden(bool hidden);
    // When on, a locked ratio turns with the picture (a 3:4 box becomes 4:3 after a quarter
    // turn) and the fixed presets follow a portrait picture's shape; when off the ratio stays
    // as given and the box is placed afresh after a turn.
    [[nodiscard]] bool aspectRatioLockDimensionSwapEnabled() const { return m_swapEnabled; }
    void setAspectRatioLockDimensionSwapEnabled(bool enabled);
    [[nodiscard]] const std::string& cancelButtonTitle() const { return m_cancelTitle; }
    void setCancelButtonTitle(std::string title);
    [[nodiscard]] const std::string& doneButtonTitle() const { return m_doneTitle; }
    void setDoneButtonTitle(std::string title);
    [[nodiscard]] AspectRatioPreset aspectRatioPreset() const { return m_presetSetting; }
    void setAspectRatioPreset(AspectRatioPreset preset);
    // Used by the custom preset. A size with a zero, negative or non-finite side has no ratio
    // and leaves the box free.
    [[nodiscard]] Size customAspectRatio() const { return m_customRatio; }
    void setCustomAspectRatio(Size ratio);
    [[nodiscard]] bool resetButtonHidden() const { return m_resetButtonHidden; }
    void setResetButtonHidden(bool hidden);
    // Hides both turn buttons.
    [[nodiscard]] bool rotateButtonsHidden() const { return m_rotateButtonsHidden; }
    void setRotateButtonsHidden(bool hidden);
    // Hides the turn-right button alone.
    [[nodiscard]] bool rotateClockwiseButtonHidden() const { return m_rotateClockwiseHidden; }
    void setRotateClockwiseButtonHidden(bool hidden);

    // Done hands its plan here; Cancel (or a Done with nothing to crop) calls
    // onDidFinishCancelled.
    DidChooseCrop onDidChooseCrop;
    DidFinishCancelled onDidFinishCancelled;

    // The crop as it stands: the box in pixels of the picture as shown now (turns applied),
    // the ratio it keeps (none when free), and the turns in degrees clockwise.
    [[nodiscard]] Rect cropRect() const { return m_box->rect(); }
    void setCropRect(Rect rect);
    [[nodiscard]] std::optional<double> lockedAspectRatio() const { return m_box->lockedRatio(); }
    [[nodiscard]] Size displayedPictureSize() const { return m_box->extent(); }
    [[nodiscard]] int angle() const { return m_quarterTurns * 90; }
    // The preset in use (the picker may have changed it).
    [[nodiscard]] AspectRatioPreset currentAspectRatioPreset() const { return m_currentPreset; }

    // What the buttons do.
    void rotateClockwise();
    void rotateCounterclockwise();
    void reset();
    void pickAspectRatio(AspectRatioPreset preset);
    // Done and Cancel end the screen: whichever comes first runs its callback, once; later
    // presses of either do nothing.
    void done();
    void cancel();
    [[nodiscard]] bool isFinished() const { return m_finished; }

    // The crop as it stands, as Done would hand it over; none only for an empty source picture.
    [[nodiscard]] std::optional<CropPlan> cropPlan() const;

    // The screen's parts, once the view is loaded (for the layout and for tests).
    [[nodiscard]] Button* cancelButton() const { return m_cancelButton.get(); }
    [[nodiscard]] Button* doneButton() const { return m_doneButton.get(); }
    [[nodiscard]] Button* rotateCounterclockwiseButton() const { return m_rotateLeftButton.get(); }
    [[nodiscard]] Button* rotateClockwiseButton() const { return m_rotateRightButton.get(); }
    [[nodiscard]] Button* resetButton() const { return m_resetButton.get(); }
    [[nodiscard]] Button* aspectRatioPickerButton() const { return m_pickerButton.get(); }
    // The panel of ratio presets, shown by the picker button; its buttons carry the presets'
    // values (static_cast<int>) as tags.
    [[nodiscard]] View* aspectRatioPicker() const { return m_pickerPanel.get(); }
    [[nodiscard]] CropBoxView* cropBoxView() const { return m_cropView.get(); }

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    bool keyPressed(const KeyEvent& event) override;
    [[nodiscard]] bool wantsKeyRepeat(const KeyEvent& event) const override;

  private:
    [[nodiscard]] std::optional<double> ratioFor(AspectRatioPreset preset) const;
    void placeBox();
    void updateControls();
    void finish(bool cancelled);

    CroppingStyle m_style;
    Image m_image;
    Size m_uprightExtent;
    std::shared_ptr<CropBox> m_box;
    int m_quarterTurns = 0;

    bool m_resetAspectRatioEnabled = true;
    bool m_aspectRatioLockEnabled = false;
    bool m_pickerButtonHidden = false;
    bool m_swapEnabled = false;
    std::string m_cancelTitle;
    std::string m_doneTitle;
    AspectRatioPreset m_presetSetting = AspectRatioPreset::original;
    AspectRatioPreset m_currentPreset = AspectRatioPreset::original;
    Size m_customRatio;
    bool m_resetButtonHidden = false;
    bool m_rotateButtonsHidden = false;
    bool m_rotateClockwiseHidden = true;
    bool m_finished = false;

    std::shared_ptr<CropBoxView> m_cropView;
    std::shared_ptr<View> m_topBar;
    std::shared_ptr<View> m_bottomBar;
    std::shared_ptr<Button> m_cancelButton;
    std::shared_ptr<Button> m_doneButton;
    std::shared_ptr<Button> m_rotateLeftButton;
    std::shared_ptr<Button> m_rotateRightButton;
    std::shared_ptr<Button> m_resetButton;
    std::shared_ptr<Button> m_pickerButton;
    std::shared_ptr<View> m_pickerPanel;
};

} // namespace kit
