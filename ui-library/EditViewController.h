#pragma once

#include "kit/image/Image.h"
#include "kit/ui/ViewController.h"
#include "ui-library/StyleUpdatable.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kit {
class Button;
class ImageView;
} // namespace kit

namespace uilib {

// The editor: shows one picture (aspect fit) with Save and Close. Save writes the picture in
// the format the settings choose into Config::shared().saveFolder(), never replacing a file;
// the encoding and the write run on the global queue behind the HUD. A saved picture closes
// the editor after the HUD confirms the file's name; a failed save shows the HUD's error with
// the folder and the reason and keeps the picture here. Closing an unsaved picture from the
// camera asks first ("Discard this picture?"). Keys: Ctrl+S saves, Escape closes.
// Main thread only.
class EditViewController : public kit::ViewController, public StyleUpdatable {
  public:
    enum class SourceType { camera, library };
    using SaveObserver = std::function<void(const std::filesystem::path&)>;

    // `takenAt` is when the picture was taken; it names the file and dates the JPEG.
    EditViewController(
        kit::Image image, SourceType sourceType,
        std::chrono::system_clock::time_point takenAt = std::chrono::system_clock::now());
    [[nodiscard]] static std::shared_ptr<EditViewController>
    create(kit::Image image, SourceType sourceType,
           std::chrono::system_clock::time_point takenAt = std::chrono::system_clock::now());

    [[nodiscard]] const kit::Image& image() const { return m_image; }
    [[nodiscard]] SourceType sourceType() const { return m_sourceType; }
    [[nodiscard]] std::chrono::system_clock::time_point takenAt() const { return m_takenAt; }
    // The camera the picture was taken with, named in the saved file's metadata; empty (the
    // default) when it has no real name or the picture comes from the library.
    [[nodiscard]] const std::string& cameraName() const { return m_cameraName; }
    void setCameraName(std::string cameraName) { m_cameraName = std::move(cameraName); }

    // Starts a save; ignored while one runs.
    void save();
    // Dismisses the editor without saving; asks first while the picture is unsaved.
    void close();
    // A picture from the camera that no save has written yet.
    [[nodiscard]] bool hasUnsavedPicture() const;
    // Asks "Discard this picture?" over the editor when the picture is unsaved, then calls
    // `reply` once on the main thread: true for Discard (or at once when nothing is unsaved),
    // false for Keep Editing. While the question shows, further asks reply false at once.
    void confirmDiscard(std::function<void(bool discard)> reply);
    [[nodiscard]] bool isAskingToDiscard() const { return m_asking; }
    [[nodiscard]] bool isSaving() const { return m_saving; }
    // The file of the last successful save.
    [[nodiscard]] std::optional<std::filesystem::path> lastSavedPath() const {
        return m_lastSavedPath;
    }

    // Called on the main thread with the file of every successful save of this editor, also
    // when the editor is gone by the time the save ends. Empty removes it.
    void setSaveObserver(SaveObserver observer) { m_saveObserver = std::move(observer); }

    // Available once the view has loaded.
    [[nodiscard]] kit::ImageView* imageView() const { return m_imageView.get(); }
    [[nodiscard]] kit::Button* saveButton() const { return m_saveButton.get(); }
    [[nodiscard]] kit::Button* closeButton() const { return m_closeButton.get(); }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    // Ctrl+S saves, Escape closes; other keys are left to the application.
    bool keyPressed(const kit::KeyEvent& event) override;
    // The keys above, one per line, translated, for the application's shortcut help.
    [[nodiscard]] static std::string shortcutsText();
    // Follows the theme: background, bar and button colours from the palette.
    void updateStyle() override;

  private:
    void saveDidFinish(const std::filesystem::path& path);

    kit::Image m_image;
    SourceType m_sourceType;
    std::chrono::system_clock::time_point m_takenAt;
    std::string m_cameraName;
    bool m_saving = false;
    bool m_asking = false;
    std::optional<std::filesystem::path> m_lastSavedPath;
    SaveObserver m_saveObserver;
    std::shared_ptr<kit::ImageView> m_imageView;
    std::shared_ptr<kit::Button> m_saveButton;
    std::shared_ptr<kit::Button> m_closeButton;
    std::shared_ptr<kit::View> m_bar;
};

} // namespace uilib
