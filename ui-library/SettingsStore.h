#pragma once

#include "kit/core/Result.h"
#include "ui-library/SaveFormat.h"

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

namespace uilib {

// The persisted settings: a small JSON file read once when the store is made and written
// atomically (replacing the old file, or the target of a symbolic link, which stays a link) each
// time a setting changes. A missing file gives the
// defaults quietly; an unreadable or corrupt one gives the defaults with one warning line, and
// is never overwritten: changes are refused, saying why, for as long as the store lives.
// Thread-safe.
class SettingsStore {
  public:
    // Reads `file` now; warnings go to `warnings` (which must outlive the store).
    explicit SettingsStore(std::filesystem::path file, std::ostream& warnings);

    // The store of the running program, at defaultFile(), made at first use.
    [[nodiscard]] static SettingsStore& shared();
    // Makes the shared store afresh from defaultFile() (tests that point XDG_CONFIG_HOME at
    // a temporary folder). Main thread, while nothing else uses the store.
    static void reloadShared();
    // $XDG_CONFIG_HOME/prisel/settings.json, else ~/.config/prisel/settings.json.
    [[nodiscard]] static std::filesystem::path defaultFile();

    [[nodiscard]] const std::filesystem::path& file() const { return m_file; }

    // The values startDelay and captureInterval may take, in seconds, in the order the settings
    // screen steps through them.
    static constexpr std::array<int, 3> startDelays = {0, 3, 10};
    static constexpr std::array<double, 4> captureIntervals = {0, 0.5, 1, 2};

    [[nodiscard]] bool isDarkTheme() const;
    [[nodiscard]] SaveFormat saveFormat() const;
    // Whether a merge lines the magenta and yellow frames up with the cyan frame first.
    [[nodiscard]] bool alignPasses() const;
    // Whether the last frame taken is shown faintly over the live preview.
    [[nodiscard]] bool ghostOverlay() const;
    // Seconds from a press of the shutter to the first pass it takes.
    [[nodiscard]] int startDelay() const;
    // Seconds between the passes of one press; 0 means one press takes one pass.
    [[nodiscard]] double captureInterval() const;
    // Each setter writes the file when the value changes; the new value holds in memory even
    // when the write fails (the error is returned and warned about). Refused, changing nothing,
    // while changeRefusal() says why. A delay or interval that is not one of the values above
    // is refused with an error too.
    kit::Result<void> setDarkTheme(bool dark);
    kit::Result<void> setSaveFormat(SaveFormat format);
    kit::Result<void> setAlignPasses(bool align);
    kit::Result<void> setGhostOverlay(bool ghost);
    kit::Result<void> setStartDelay(int seconds);
    kit::Result<void> setCaptureInterval(double seconds);

    // Why settings cannot be changed (the file could not be read, so writing it would lose
    // what it holds), or none.
    [[nodiscard]] std::optional<std::string> changeRefusal() const;
    // Why the last change could not be written to the file (it holds only until the program
    // ends), or none: cleared by the next change that is written.
    [[nodiscard]] std::optional<std::string> saveFailure() const;

  private:
    void load();
    kit::Result<void> persist();
    template <typename T> kit::Result<void> change(T& stored, T value);
    void refuseChanges(const std::string& problem);

    std::filesystem::path m_file;
    std::ostream& m_warnings;
    mutable std::mutex m_mutex;
    bool m_darkTheme = true;
    SaveFormat m_saveFormat = SaveFormat::jpeg;
    bool m_alignPasses = false;
    bool m_ghostOverlay = false;
    int m_startDelay = 0;
    double m_captureInterval = 0;
    std::optional<std::string> m_refusal;
    std::optional<std::string> m_saveFailure;
};

} // namespace uilib
