#pragma once

#include "kit/components/ImagePickerSource.h"
#include "kit/ui/ViewController.h"

#include <any>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace kit {

class Button;
class ImagePickerControllerDelegate;
class ImagePickerGridView;
class Label;

// A modal screen for choosing one picture of the photo library: a scrolling grid of
// thumbnails, newest first (drag, mouse wheel, page, Home and End keys; the arrow keys move a
// selection that Return picks), and Cancel (or Escape). The screen opens at once however large the
// library: the list and every thumbnail are read off the main thread, only for the cells on screen.
// A tap on a cell loads the picture off the main thread and hands it to the delegate on the main
// thread; a picture that cannot be decoded shows as a placeholder, and a tap on it says why. The
// picker never dismisses itself while it has a delegate: the delegate decides. Main thread only.
class ImagePickerController : public ViewController {
  public:
    enum class SourceType { photoLibrary, camera, savedPhotosAlbum };
    using MediaInfo = std::map<std::string, std::any>;
    // The picked picture (a kit::Image, its orientation kept).
    static constexpr std::string_view originalImageKey = "ImagePickerControllerOriginalImage";
    // With editing allowed: the picture cropped by the user (a kit::Image, upright) and the
    // rectangle it was cut from (a kit::Rect, in pixels of the upright picture).
    static constexpr std::string_view editedImageKey = "ImagePickerControllerEditedImage";
    static constexpr std::string_view cropRectKey = "ImagePickerControllerCropRect";

    // A picker over the photo library's user library (PhotoLibrary::shared()).
    ImagePickerController();
    // A picker over another source (tests hand in a fake).
    explicit ImagePickerController(std::shared_ptr<ImagePickerSource> source);
    ~ImagePickerController() override;

    // The photo library and the saved-photos album are the same pictures here; there is no
    // camera source.
    [[nodiscard]] static bool isSourceTypeAvailable(SourceType type);
    [[nodiscard]] SourceType sourceType() const { return m_sourceType; }
    void setSourceType(SourceType type) { m_sourceType = type; }
    // When on, a picked picture is first offered for a square crop, and the delegate gets the
    // cropped picture as well.
    [[nodiscard]] bool allowsEditing() const { return m_allowsEditing; }
    void setAllowsEditing(bool allows) { m_allowsEditing = allows; }
    [[nodiscard]] std::shared_ptr<ImagePickerControllerDelegate> delegate() const {
        return m_delegate.lock();
    }
    void setDelegate(std::weak_ptr<ImagePickerControllerDelegate> delegate) {
        m_delegate = std::move(delegate);
    }

    // What the buttons and taps do.
    void pick(std::size_t index);
    void cancel();

    // The screen's parts, once the view is loaded.
    [[nodiscard]] ImagePickerGridView* gridView() const { return m_grid.get(); }
    [[nodiscard]] Button* cancelButton() const { return m_cancelButton.get(); }
    // Shown (not hidden) while the source has no pictures.
    [[nodiscard]] Label* emptyLabel() const { return m_emptyLabel.get(); }

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    bool keyPressed(const KeyEvent& event) override;
    [[nodiscard]] bool wantsKeyRepeat(const KeyEvent& event) const override;

  private:
    void deliver(const MediaInfo& info);
    void offerCrop(const Image& original);
    // Tells why the picture tapped cannot be picked, over the grid.
    void showUnreadable(const std::string& reason);

    std::shared_ptr<ImagePickerSource> m_source;
    SourceType m_sourceType = SourceType::photoLibrary;
    bool m_allowsEditing = false;
    std::weak_ptr<ImagePickerControllerDelegate> m_delegate;
    // Bumped by every tap, so that only the latest tap's picture is delivered.
    std::uint64_t m_pickGeneration = 0;

    std::shared_ptr<ImagePickerGridView> m_grid;
    std::shared_ptr<View> m_bar;
    std::shared_ptr<Label> m_titleLabel;
    // "No pictures in FOLDER" (or that the folder does not exist), over the grid while the
    // source has none.
    std::shared_ptr<Label> m_emptyLabel;
    std::shared_ptr<Button> m_cancelButton;
};

} // namespace kit
