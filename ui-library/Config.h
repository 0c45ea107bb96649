#pragma once

#include "ui-library/SaveFormat.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace uilib {

// Which variant of the library's look an application runs as. The cases keep their indices.
enum class AppVariant : std::uint8_t {
    standard,
    monochrome,
    duotone,
    pinhole,
    halftone,
    chrome,
    trichrome,
};

// The library's shared configuration: the theme, the save format and the capture tools (all
// persisted with the settings, read at first use), the application variant, and the editor's save
// folder. Main thread only.
class Config {
  public:
    // Posted on the default notification centre, on the main thread, when the theme or the
    // application variant changes.
    static constexpr std::string_view styleDidChangeNotification = "uilib.StyleDidChange";

    [[nodiscard]] static Config& shared();

    [[nodiscard]] bool isDarkTheme() const;
    // Persists the choice and, when it changed, posts styleDidChangeNotification so every
    // StyleUpdatable refreshes. Changes nothing while settingsChangeRefusal() says why.
    void setDarkTheme(bool dark);

    // The variant is part of the look: a change posts styleDidChangeNotification, so views made
    // before it (the progress overlay at launch) restyle.
    [[nodiscard]] AppVariant appVariant() const { return m_appVariant; }
    void setAppVariant(AppVariant variant);

    [[nodiscard]] SaveFormat saveFormat() const;
    void setSaveFormat(SaveFormat format);
    // Why the persisted settings cannot be changed (their file could not be read), or none.
    [[nodiscard]] std::optional<std::string> settingsChangeRefusal() const;
    // Why the last change of a setting could not be written to its file (it holds only for
    // this run), or none.
    [[nodiscard]] std::optional<std::string> settingsSaveFailure() const;

    // The capture tools, persisted with the settings; see SettingsStore for their meaning.
    [[nodiscard]] bool alignPasses() const;
    void setAlignPasses(bool align);
    [[nodiscard]] bool ghostOverlay() const;
    void setGhostOverlay(bool ghost);
    [[nodiscard]] int startDelay() const;
    void setStartDelay(int seconds);
    [[nodiscard]] double captureInterval() const;
    void setCaptureInterval(double seconds);

    // A folder that replaces the default save folder (the app's --save-dir); none restores it.
    void setSaveFolderOverride(std::optional<std::filesystem::path> folder);
    // Where the editor saves: the override, else "Prisel" in the user's pictures folder
    // (XDG_PICTURES_DIR from user-dirs.dirs, else ~/Pictures).
    [[nodiscard]] std::filesystem::path saveFolder() const;

  private:
    Config() = default;

    AppVariant m_appVariant = AppVariant::standard;
    std::optional<std::filesystem::path> m_saveFolderOverride;
};

} // namespace uilib
